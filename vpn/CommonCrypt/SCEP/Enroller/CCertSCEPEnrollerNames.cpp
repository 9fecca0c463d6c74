// The parts of a request that are plain text: the subject name, the key
// usage and the subject alternative names.
#include <strings.h>

#include <cstring>

#include <openssl/objects.h>

#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertDistName.h"
#include "CommonCrypt/SCEP/Enroller/CCertSCEPEnroller.h"

namespace {

// Turns plain text settings into the parts of a certificate request. A subject goes from a
// comma-separated list to single name=value elements, through the attribute table to an entry on
// m_subjName, which is created on first use and grows until ClearDistName. GetDistNameDER and
// SetDistNameDER carry the same name in and out as DER by way of CCertDistName. Key usage bits and
// alternative names end up as comma-joined texts in m_tstrUsage and m_tstrSAN, the latter stored
// only after its check.
struct AttrToNID {
    const char* name;
    int nid;
};

// SN is the surname here, not a serial number, and N is the PKCS#9 unstructured name. ST and SP
// both give the state or province.
const AttrToNID sm_AttrToNIDTable[] = {
    {"CN", NID_commonName},
    {"O", NID_organizationName},
    {"OU", NID_organizationalUnitName},
    {"C", NID_countryName},
    {"L", NID_localityName},
    {"DNQ", NID_dnQualifier},
    {"DC", NID_domainComponent},
    {"ST", NID_stateOrProvinceName},
    {"EA", NID_pkcs9_emailAddress},
    {"N", NID_pkcs9_unstructuredName},
    {"SN", NID_surname},
    {"GN", NID_givenName},
    {"I", NID_initials},
    {"GENQ", NID_generationQualifier},
    {"T", NID_title},
    {"SP", NID_stateOrProvinceName},
};
const size_t sm_nAttrToNID = sizeof(sm_AttrToNIDTable) / sizeof(sm_AttrToNIDTable[0]);

// Compared with case: "email:" is accepted, "Email:" is not.
const char* const sm_ValidSubjectAltNameSchemes[] = {"email", "URI", "DNS", "RID", "IP", "dirName", "otherName"};

// Case is ignored, so "cn" finds the common name. The length is compared as well because
// strcasecmp stops at a NUL: a four-character "CN", NUL, "x" would otherwise pass for CN.
int nidOf(const std::string& name)
{
    for (size_t i = 0; i < sm_nAttrToNID; ++i) {
        if (name.length() == strlen(sm_AttrToNIDTable[i].name) &&
            strcasecmp(name.c_str(), sm_AttrToNIDTable[i].name) == 0) {
            return sm_AttrToNIDTable[i].nid;
        }
    }
    return NID_undef;
}

}  // namespace

// The reset to null lets the next AddDistNameAttribute start a new name instead of using a freed
// one.
void CCertSCEPEnroller::ClearDistName()
{
    X509_NAME_free(m_subjName);
    m_subjName = nullptr;
}

// The name object is created before the attribute is looked up, so a refused first attribute
// leaves an empty name behind; GetDistNameDER allows for that. Each accepted entry is appended at
// the end as its own component, so the order of calls is the order in the subject.
long CCertSCEPEnroller::AddDistNameAttribute(const std::string& tstrName, const std::string& tstrValue)
{
    if (m_subjName == nullptr) {
        m_subjName = X509_NAME_new();
        if (m_subjName == nullptr) {
            CAPPLOG_RC(DBG_Error, "X509_NAME_new", CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED, "X509_NAME_new failed");
            return CERTSCEPENROLLER_ERROR_MEMALLOC_FAILED;
        }
    }
    const int nid = nidOf(tstrName);
    if (nid == NID_undef) {
        CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::AddDistNameAttribute", CERTSCEPENROLLER_ERROR_UNKNOWN,
                   "Unknown distinguished name attribute: \"%s\"", tstrName.c_str());
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    // The value's length is given, so a NUL inside it cannot cut it short.
    const int rc = X509_NAME_add_entry_by_NID(m_subjName, nid, MBSTRING_ASC,
                                              reinterpret_cast<const unsigned char*>(tstrValue.data()),
                                              static_cast<int>(tstrValue.length()), -1, 0);
    // The library also enforces size limits for known attributes: a country has exactly two
    // characters, so "C=USA" ends here.
    if (rc != 1) {
        CAPPLOG_RC(DBG_Error, "X509_NAME_add_entry_by_NID", CERTSCEPENROLLER_ERROR_UNKNOWN,
                   "X509_NAME_add_entry_by_NID failed: %d", rc);
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return 0;
}

long CCertSCEPEnroller::AddDistNameAttribute(const std::string& tstrElement)
{
    // Later equals signs belong to the value: "CN=a=b" gives the name "CN" and the value "a=b".
    const size_t equals = tstrElement.find('=');
    if (equals == std::string::npos) {
        CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::AddDistNameAttribute", CERTSCEPENROLLER_ERROR_UNKNOWN,
                   "Distinguished name element without \"=\"");
        return CERTSCEPENROLLER_ERROR_UNKNOWN;
    }
    return AddDistNameAttribute(tstrElement.substr(0, equals), tstrElement.substr(equals + 1));
}

// A comma always separates, as there is no escape for one inside a value. Attributes added before
// a failing element stay in m_subjName; a caller that wants to start over calls ClearDistName.
long CCertSCEPEnroller::AddDistNameAttributes(const std::string& tstrElements)
{
    if (tstrElements.find(',') == std::string::npos) {
        return AddDistNameAttribute(tstrElements);
    }
    size_t start = 0;
    // The comparison includes the length so that a trailing comma is noticed. For "CN=a," the
    // second round starts at 5, equal to the length, and its empty element fails for lack of "=".
    // Without a trailing comma, start ends at length + 1 and the loop stops.
    while (start <= tstrElements.length()) {
        size_t comma = tstrElements.find(',', start);
        if (comma == std::string::npos) {
            comma = tstrElements.length();
        }
        const std::string element =
            CStringUtils::removeLeadingAndTrailingWhitespaces(tstrElements.substr(start, comma - start));
        CAPPLOG_RETURN_IF_FAILED("AddDistNameAttribute", AddDistNameAttribute(element));
        start = comma + 1;
    }
    return 0;
}

long CCertSCEPEnroller::GetDistNameDER(std::vector<unsigned char>& vDER) const
{
    // A name whose every attribute was refused is no name: it would make a
    // request for an empty subject.
    if (m_subjName == nullptr || X509_NAME_entry_count(m_subjName) == 0) {
        return CERTSCEPENROLLER_ERROR_NULL_POINTER;
    }
    long status = 0;
    // The constructor reports through status, which must be checked before the object is used.
    CCertDistName name(status, m_subjName);
    CAPPLOG_RETURN_IF_FAILED("CCertDistName", status);
    CAPPLOG_RETURN_IF_FAILED("CCertDistName::GetDER", name.GetDER(vDER));
    return 0;
}

// Empty input is refused before anything changes. After that the old name is gone, even when the
// new DER turns out to be unreadable.
long CCertSCEPEnroller::SetDistNameDER(const std::vector<unsigned char>& vDER)
{
    if (vDER.empty()) {
        return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
    }
    ClearDistName();
    long status = 0;
    std::vector<unsigned char> copy(vDER);
    CCertDistName name(status, copy);
    CAPPLOG_RETURN_IF_FAILED("CCertDistName", status);
    CAPPLOG_RETURN_IF_FAILED("CCertDistName::GetName", name.GetName(m_subjName));
    return 0;
}

void CCertSCEPEnroller::SetKeyUsage(unsigned int uiKeyUsage)
{
    // The order of the table is the order of the words, and "critical" has to lead because
    // OpenSSL's extension syntax recognizes it only at the start. For example 0x7 gives
    // "critical,digitalSignature,keyEncipherment". Other bits are ignored, and 0 gives an empty
    // text.
    static const struct {
        unsigned int bit;
        const char* word;
    } words[] = {{0x2, "critical"},
                 {0x1, "digitalSignature"},
                 {0x8, "nonRepudiation"},
                 {0x4, "keyEncipherment"},
                 {0x10, "dataEncipherment"}};
    m_tstrUsage.clear();
    for (const auto& w : words) {
        if ((uiKeyUsage & w.bit) != 0) {
            if (!m_tstrUsage.empty()) {
                m_tstrUsage += ",";
            }
            m_tstrUsage += w.word;
        }
    }
}

// Checks the scheme in front of each entry, not the value after the colon. Nothing is trimmed:
// "DNS:a,URI:b" passes, while "DNS:a, URI:b" fails on the space before URI. Empty text, a doubled
// comma and a trailing comma all yield an empty piece and are refused.
long CCertSCEPEnroller::validateSubjectAltName(const std::string& tstrSAN)
{
    size_t start = 0;
    for (;;) {
        size_t comma = tstrSAN.find(',', start);
        const bool last = comma == std::string::npos;
        if (last) {
            comma = tstrSAN.length();
        }
        const std::string piece = tstrSAN.substr(start, comma - start);
        if (piece.empty()) {
            CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::validateSubjectAltName", CERTSCEPENROLLER_ERROR_BAD_PARAMETER,
                       "Malformed Subject Alt Name: \"%s\"", tstrSAN.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        bool known = false;
        for (const char* scheme : sm_ValidSubjectAltNameSchemes) {
            const size_t length = strlen(scheme);
            // The colon must follow the scheme directly, so "DNSx:a" is not taken for DNS.
            if (piece.compare(0, length, scheme) == 0 && piece.length() > length && piece[length] == ':') {
                known = true;
                break;
            }
        }
        if (!known) {
            CAPPLOG_RC(DBG_Error, "CCertSCEPEnroller::validateSubjectAltName", CERTSCEPENROLLER_ERROR_BAD_PARAMETER,
                       "Invalid Subject Alt Name: \"%s\"", tstrSAN.c_str());
            return CERTSCEPENROLLER_ERROR_BAD_PARAMETER;
        }
        if (last) {
            return 0;
        }
        start = comma + 1;
    }
}

// On failure the earlier value is kept. Since empty text is refused, this cannot be used to clear
// the names.
long CCertSCEPEnroller::SetSubjectAltName(const std::string& tstrSAN)
{
    const long status = validateSubjectAltName(tstrSAN);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertSCEPEnroller::validateSubjectAltName", status);
        return status;
    }
    m_tstrSAN = tstrSAN;
    return 0;
}
