#pragma once
// Distinguished-name rules a client certificate must meet. A filter is a
// comma-separated list of rules, each an attribute name (CN, O, OU, ...,
// ISSUER-CN, ...; any case), an operator ("=" equal, "!" not equal, "*"
// contains, "!*" does not contain) and a value; a value prefixed with "^"
// compares without case. A piece without an operator is one more value of
// the rule before it: a rule passes when one of its values passes, and the
// filter passes when every rule does. A comma can therefore never stand
// inside a value.
//
//   long rc = CVerifyDistName::Verify("CN=alpha,beta,ISSUER-O=Example", pX509);
#include <list>
#include <string>

#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

typedef struct x509_st X509;

enum eDNTestConditional {
    DNTEST_NOTCONTAINS = 0,
    DNTEST_NOTEQUAL = 1,
    DNTEST_EQUAL = 2,
    DNTEST_CONTAINS = 3,
    DNTEST_LAST = 4,
};

// One rule of a filter.
class CVerifyDNRuleContext {
public:
    // Parses one rule; CERTIFICATE_ERROR_BAD_PARAMETER for an empty text or
    // value, CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED for a text that is no rule.
    CVerifyDNRuleContext(long& rStatus, const std::string& tstrFilterRule);

    long AddRuleValue(const std::string& tstrFilterRule);
    // Whether the text holds one of the operators.
    static bool HasConditional(const std::string& tstrFilterRule);
    // 0 when one of the values passes, else CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED.
    long CheckRule(const X509* pCert) const;

    struct NameToNID {
        const char* pszName;
        int nid;
        bool bIssuer;
    };
    static const char* const sm_sFilterConditions[];
    static const int sm_nFilterConditions = 4;
    static const NameToNID sm_NameToNIDTable[];
    static const int sm_nNameToNID = 32;

private:
    long parseRule(const std::string& rtstrFilterRule);
    bool testRule(const X509* pCert, const std::string& tstrFilterValue) const;

    int m_nFilterIndex = -1;
    std::list<std::string> m_tstrFilterValueList;
    eDNTestConditional m_filterConditional = DNTEST_LAST;
};

class CVerifyDistName {
public:
    CVerifyDistName() = delete;

    // 0 when the certificate meets every rule;
    // CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED when a rule fails or the filter
    // does not parse (an empty filter or piece, an unknown attribute);
    // CERTIFICATE_ERROR_NULL_POINTER for a value that no rule precedes;
    // CERTIFICATE_ERROR_BAD_PARAMETER for a missing argument or empty value.
    static long Verify(const char* pDistNameFilter, const X509* pCert);

    static long parseDNFilter(const char* pDistNameFilter, std::list<CVerifyDNRuleContext*>& rVerifyContextList);
    static long checkFilters(std::list<CVerifyDNRuleContext*>& rVerifyContextList, const X509* pCert);
    static void clearFilters(std::list<CVerifyDNRuleContext*>& rVerifyContextList);
};
