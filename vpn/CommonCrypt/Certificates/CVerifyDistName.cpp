/*
 * Turns a distinguished-name filter into heap-allocated rule objects and tests a certificate's
 * subject or issuer name against them. Verify drives it: parseDNFilter cuts the text at commas and
 * builds the list, checkFilters asks the rules in turn, and clearFilters frees them. A rule holds
 * the index of an attribute row, an operator and a list of values, so the filter text is no longer
 * needed once parsed. The list must be freed after a failed parse as well as after a check.
 */
#include "CommonCrypt/Certificates/CVerifyDistName.h"

#include <cctype>
#include <new>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>
#include <strings.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

// Indexed by eDNTestConditional, so both orders must change together. parseRule takes the first
// operator of this array that occurs anywhere in the text: "!*" has to precede "!" and "*", or
// "O!*test" would be read as "not equal" to "*test". With "=" before "*", the star in "CN=a*b"
// stays part of the value.
const char* const CVerifyDNRuleContext::sm_sFilterConditions[] = {"!*", "!", "=", "*"};

// parseRule stores the index of a row; testRule takes from that row the NID and whether to read
// the issuer or the subject. "SP" and "ST" are two spellings of one attribute.
const CVerifyDNRuleContext::NameToNID CVerifyDNRuleContext::sm_NameToNIDTable[] = {
    {"CN", NID_commonName, false},
    {"SN", NID_surname, false},
    {"GN", NID_givenName, false},
    {"N", NID_pkcs9_unstructuredName, false},
    {"I", NID_initials, false},
    {"GENQ", NID_generationQualifier, false},
    {"DNQ", NID_dnQualifier, false},
    {"C", NID_countryName, false},
    {"L", NID_localityName, false},
    {"SP", NID_stateOrProvinceName, false},
    {"ST", NID_stateOrProvinceName, false},
    {"O", NID_organizationName, false},
    {"OU", NID_organizationalUnitName, false},
    {"T", NID_title, false},
    {"EA", NID_pkcs9_emailAddress, false},
    {"DC", NID_domainComponent, false},
    {"ISSUER-CN", NID_commonName, true},
    {"ISSUER-SN", NID_surname, true},
    {"ISSUER-GN", NID_givenName, true},
    {"ISSUER-N", NID_pkcs9_unstructuredName, true},
    {"ISSUER-I", NID_initials, true},
    {"ISSUER-GENQ", NID_generationQualifier, true},
    {"ISSUER-DNQ", NID_dnQualifier, true},
    {"ISSUER-C", NID_countryName, true},
    {"ISSUER-L", NID_localityName, true},
    {"ISSUER-SP", NID_stateOrProvinceName, true},
    {"ISSUER-ST", NID_stateOrProvinceName, true},
    {"ISSUER-O", NID_organizationName, true},
    {"ISSUER-OU", NID_organizationalUnitName, true},
    {"ISSUER-T", NID_title, true},
    {"ISSUER-EA", NID_pkcs9_emailAddress, true},
    {"ISSUER-DC", NID_domainComponent, true},
};
// The header declares the table without a size, so the code relies on sm_nNameToNID: with a count
// too low the last rows would never be found, with one too high the search could read past the
// end.
static_assert(sizeof(CVerifyDNRuleContext::sm_NameToNIDTable) / sizeof(CVerifyDNRuleContext::sm_NameToNIDTable[0]) ==
                  CVerifyDNRuleContext::sm_nNameToNID,
              "attribute table");

namespace {

std::string lowered(std::string text)
{
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

// The outcome goes to rStatus because a constructor returns nothing. After a failure the value
// list is empty, so CheckRule would refuse the certificate.
CVerifyDNRuleContext::CVerifyDNRuleContext(long& rStatus, const std::string& tstrFilterRule)
{
    if (tstrFilterRule.empty()) {
        rStatus = CERTIFICATE_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = parseRule(tstrFilterRule);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CVerifyDNRuleContext::parseRule", rStatus);
    }
}

// The operator may stand anywhere in the text, so a further value cannot contain "!", "=" or "*":
// in "CN=alpha,a*b" the second piece is taken for a rule on an attribute "a", and the filter
// fails.
bool CVerifyDNRuleContext::HasConditional(const std::string& tstrFilterRule)
{
    for (int i = 0; i < sm_nFilterConditions; ++i) {
        if (tstrFilterRule.find(sm_sFilterConditions[i]) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The new value shares the rule's attribute and operator, but a "^" prefix is stored with the text
// and counts for this value alone.
long CVerifyDNRuleContext::AddRuleValue(const std::string& tstrFilterRule)
{
    if (tstrFilterRule.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    m_tstrFilterValueList.push_back(tstrFilterRule);
    return 0;
}

long CVerifyDNRuleContext::parseRule(const std::string& rtstrFilterRule)
{
    if (rtstrFilterRule.empty()) {
        return CERTIFICATE_ERROR_NULL_POINTER;
    }
    for (int op = 0; op < sm_nFilterConditions; ++op) {
        const size_t at = rtstrFilterRule.find(sm_sFilterConditions[op]);
        if (at == std::string::npos) {
            continue;
        }
        // Nothing is trimmed: in "CN=alpha, O=test" the second name is " O" with its space, which
        // matches no row.
        const std::string name = rtstrFilterRule.substr(0, at);
        const std::string value = rtstrFilterRule.substr(at + std::string(sm_sFilterConditions[op]).size());
        int row = -1;
        for (int i = 0; i < sm_nNameToNID && row < 0; ++i) {
            // strcasecmp stops at a NUL, so the sizes are compared too; otherwise "CN" followed by
            // a NUL and more text would pass for "CN".
            if (name.size() == std::string(sm_NameToNIDTable[i].pszName).size() &&
                strcasecmp(name.c_str(), sm_NameToNIDTable[i].pszName) == 0) {
                row = i;
            }
        }
        if (row < 0) {
            CAPPLOG_RC(DBG_Error, "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED,
                       "Failed to parse: %s", name.c_str());
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        m_nFilterIndex = row;
        m_filterConditional = static_cast<eDNTestConditional>(op);
        const long rc = AddRuleValue(value);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Warning, "CVerifyDNRuleContext::AddRuleValue", rc, nullptr);
        }
        return rc;
    }
    CAPPLOG_RC(DBG_Error, "CTokenParser::NextToken", CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED, "Failed to parse: %s",
               rtstrFilterRule.c_str());
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}

// A name can hold several entries of one attribute, such as two OUs. A positive operator passes at
// the first match; a negative one fails at the first match and passes only once the entries have
// run out.
bool CVerifyDNRuleContext::testRule(const X509* pCert, const std::string& tstrFilterValue) const
{
    if (pCert == nullptr || tstrFilterValue.empty() || m_nFilterIndex < 0 || m_nFilterIndex >= sm_nNameToNID) {
        return false;
    }
    const NameToNID& row = sm_NameToNIDTable[m_nFilterIndex];
    const X509_NAME* pName = row.bIssuer ? X509_get_issuer_name(pCert) : X509_get_subject_name(pCert);
    if (pName == nullptr) {
        CAPPLOG_ERROR_RC("X509_get_some_name", CERTIFICATE_ERROR_NULL_POINTER);
        return false;
    }
    const bool bNoCase = tstrFilterValue[0] == '^';
    // The value is lowered once here and the entries as they are read: "^Alpha" becomes "alpha"
    // and equals an entry "ALPHA".
    const std::string value = bNoCase ? lowered(tstrFilterValue.substr(1)) : tstrFilterValue;
    const bool bNegative = m_filterConditional == DNTEST_NOTCONTAINS || m_filterConditional == DNTEST_NOTEQUAL;
    int position = -1;
    std::string entry;
    long rc = 0;
    while ((rc = COpenSSLCertUtils::GetDistNameStringByNID(pName, row.nid, entry, position)) == 0) {
        if (bNoCase) {
            entry = lowered(entry);
        }
        switch (m_filterConditional) {
        case DNTEST_EQUAL:
            if (entry == value) {
                return true;
            }
            break;
        case DNTEST_CONTAINS:
            if (entry.find(value) != std::string::npos) {
                return true;
            }
            break;
        case DNTEST_NOTEQUAL:
            if (entry == value) {
                return false;
            }
            break;
        case DNTEST_NOTCONTAINS:
            if (entry.find(value) != std::string::npos) {
                return false;
            }
            break;
        default:
            return false;
        }
    }
    // A value that cannot be read (a NUL inside) fails the rule, negative
    // rules included: it was not shown to be absent.
    return rc == CERTIFICATE_ERROR_NO_SUCH_ENTRY && bNegative;
}

long CVerifyDNRuleContext::CheckRule(const X509* pCert) const
{
    if (pCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const std::string& value : m_tstrFilterValueList) {
        if (testRule(pCert, value)) {
            return 0;
        }
    }
    return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
}

// The caller owns the rules put in the list, even when an error is returned.
// "CN=alpha,beta,ISSUER-O=Example" yields two: CN with the values alpha and beta, and ISSUER-O
// with Example.
long CVerifyDistName::parseDNFilter(const char* pDistNameFilter, std::list<CVerifyDNRuleContext*>& rVerifyContextList)
{
    if (pDistNameFilter == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    const std::string filter(pDistNameFilter);
    CVerifyDNRuleContext* pLatest = nullptr;
    long result = 0;  // the last piece's
    size_t start = 0;
    while (true) {
        size_t comma = filter.find(',', start);
        const bool bLast = comma == std::string::npos;
        if (bLast) {
            comma = filter.size();
        }
        const std::string piece = filter.substr(start, comma - start);
        // This also catches a trailing comma: for "CN=a," start becomes 5, the length of the text,
        // and the last piece is empty.
        if (piece.empty()) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
        if (CVerifyDNRuleContext::HasConditional(piece)) {
            long rc = 0;
            CVerifyDNRuleContext* pRule = new (std::nothrow) CVerifyDNRuleContext(rc, piece);
            if (pRule == nullptr) {
                return CERTIFICATE_ERROR_MEMALLOC_FAILED;
            }
            if (rc != 0) {
                // The rule is not in the list yet, so the caller's clearFilters would not reach
                // it.
                delete pRule;
                CAPPLOG_ERROR_RC("CVerifyDNRuleContext::CVerifyDNRuleContext", rc);
                return rc;
            }
            rVerifyContextList.push_back(pRule);
            pLatest = pRule;
            result = 0;
        } else if (pLatest == nullptr) {
            // A value before any rule belongs to none: it is dropped, and the
            // filter fails unless a rule follows.
            CAPPLOG_RC(DBG_Warning, "CVerifyDistName::parseDNFilter", CERTIFICATE_ERROR_NULL_POINTER,
                       "Value without a rule in the distinguished-name filter dropped");
            result = CERTIFICATE_ERROR_NULL_POINTER;
        } else {
            result = pLatest->AddRuleValue(piece);
            if (result != 0) {
                return result;
            }
        }
        if (bLast) {
            return result;
        }
        start = comma + 1;
    }
}

long CVerifyDistName::checkFilters(std::list<CVerifyDNRuleContext*>& rVerifyContextList, const X509* pCert)
{
    // An empty list is an error rather than a pass, since no rule would have been checked.
    if (pCert == nullptr || rVerifyContextList.empty()) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    for (const CVerifyDNRuleContext* pRule : rVerifyContextList) {
        if (pRule == nullptr) {
            return CERTIFICATE_ERROR_NULL_POINTER;
        }
        if (pRule->CheckRule(pCert) != 0) {
            return CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED;
        }
    }
    return 0;
}

void CVerifyDistName::clearFilters(std::list<CVerifyDNRuleContext*>& rVerifyContextList)
{
    for (CVerifyDNRuleContext* pRule : rVerifyContextList) {
        delete pRule;
    }
    rVerifyContextList.clear();
}

long CVerifyDistName::Verify(const char* pDistNameFilter, const X509* pCert)
{
    if (pDistNameFilter == nullptr || pCert == nullptr) {
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::list<CVerifyDNRuleContext*> rules;
    long rc = parseDNFilter(pDistNameFilter, rules);
    if (rc != 0) {
        if (rc != CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED) {
            CAPPLOG_ERROR_RC("CVerifyDistName::parseDNFilter", rc);
        } else {
            CAPPLOG_DEBUG(DBG_Error, "The distinguished-name filter does not parse");
        }
        clearFilters(rules);
        return rc;
    }
    rc = checkFilters(rules, pCert);
    // A certificate that merely fails a rule is an ordinary answer; only a wrong argument or a
    // null rule is logged here.
    if (rc == CERTIFICATE_ERROR_BAD_PARAMETER || rc == CERTIFICATE_ERROR_NULL_POINTER) {
        CAPPLOG_ERROR_RC("CVerifyDistName::checkFilters", rc);
    }
    clearFilters(rules);
    return rc;
}
