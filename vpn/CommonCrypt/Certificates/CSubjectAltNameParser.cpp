/*
 * Decodes the alternative name extension with OpenSSL and copies its DNS, e-mail and IP entries
 * into the caller's record. Text entries pass through entryText, while IP entries are checked for
 * length and turned into text by CIPAddr. An entry that fails its check is left out and the loop
 * goes on, so a result of 0 does not mean that every entry was taken.
 */
#include "CommonCrypt/Certificates/CSubjectAltNameParser.h"

#include <cstring>
#include <openssl/x509v3.h>
#include <string>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CIPAddr.h"

namespace {

// The text of a name entry, or false when its length and its text length
// differ (a NUL inside).
bool entryText(const ASN1_STRING* pString, std::string& rText)
{
    const unsigned char* pData = ASN1_STRING_get0_data(pString);
    const int length = ASN1_STRING_length(pString);
    // Tested before the cast to size_t below. An empty entry is dropped here without a log line,
    // and rText keeps its old value on each false return.
    if (pData == nullptr || length <= 0) {
        return false;
    }
    if (std::memchr(pData, 0, static_cast<size_t>(length)) != nullptr) {
        CAPPLOG_DEBUG(DBG_Warning, "Alternative name with an embedded NUL skipped (%d bytes)", length);
        return false;
    }
    rText.assign(reinterpret_cast<const char*>(pData), static_cast<size_t>(length));
    return true;
}

}  // namespace

long CSubjectAltNameParser<x509_st>::ParseContext(CSubjectAltName& rSubjectAltName, const X509* pCertContext)
{
    if (pCertContext == nullptr) {
        return SUBJECTALTNAME_ERROR_BAD_PARAMETER;
    }
    // Cleared only after the null check, so a null certificate leaves the record as it was.
    rSubjectAltName.Clear();
    int critical = 0;
    GENERAL_NAMES* pNames = static_cast<GENERAL_NAMES*>(
        X509_get_ext_d2i(pCertContext, NID_subject_alt_name, &critical, nullptr));
    // A null result covers an absent extension (critical is -1), a repeated one (-2) and one that
    // does not decode; all three return 0 with an empty record.
    if (pNames == nullptr) {
        if (critical == -2) {
            // More than one extension: which one a peer reads is undefined.
            CAPPLOG_DEBUG(DBG_Warning, "Certificate has more than one subject alternative name extension");
        }
        return 0;
    }
    std::string text;
    for (int i = 0; i < sk_GENERAL_NAME_num(pNames); ++i) {
        const GENERAL_NAME* pName = sk_GENERAL_NAME_value(pNames, i);
        if (pName == nullptr) {
            continue;
        }
        switch (pName->type) {
        case GEN_DNS:
            if (entryText(pName->d.dNSName, text)) {
                rSubjectAltName.AddDnsName(text);
            }
            break;
        case GEN_EMAIL:
            if (entryText(pName->d.rfc822Name, text)) {
                rSubjectAltName.AddEmail(text);
            }
            break;
        case GEN_IPADD: {
            const int length = ASN1_STRING_length(pName->d.iPAddress);
            if (length != 4 && length != 16) {
                CAPPLOG_DEBUG(DBG_Error, "Unexpected size for IP address");
                // Leaves the switch, not the loop: after an 8-byte entry, for example, the next
                // name is still read.
                break;
            }
            long rc = 0;
            CIPAddr address(rc, ASN1_STRING_get0_data(pName->d.iPAddress), static_cast<unsigned int>(length));
            if (rc != 0) {
                CAPPLOG_RC(DBG_Warning, "CIPAddr", rc, nullptr);
                break;
            }
            rSubjectAltName.AddIpAddress(address.getIPAddrStr());
            break;
        }
        default:
            // Other kinds name nothing a server or a user is matched against.
            CAPPLOG_DEBUG(DBG_Informational, "Alternative name of kind %d not read", pName->type);
            break;
        }
    }
    // The record holds its own string copies, so the decoded names can be freed here.
    GENERAL_NAMES_free(pNames);
    return 0;
}
