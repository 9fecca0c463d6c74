#pragma once
// Whether a server certificate names the host the client meant to reach.
// Names compare without regard to ASCII case, with one trailing dot dropped
// on either side; exact names are tried before wildcard names. A wildcard
// stands only as the whole left-most label of a name with at least two
// labels after it and matches exactly one non-empty label. An address
// identity matches only IP alternative names, as bytes of the same family.
// A host name is matched against the DNS alternative names, and against the
// common names only when there are none: address entries cannot name a
// host, so a certificate holding only those is judged by its common names.
//
//   long rc = CVerifyServerName::VerifyCertName("vpn.example.com", san, commonNames);
#include <list>
#include <string>

#include "CommonCrypt/Certificates/CSubjectAltName.h"
#include "StatusCode.h"
#include "errors/CERTIFICATEErrors.h"

class CVerifyServerName {
public:
    CVerifyServerName() = delete;

    // 0 on a match, CERTIFICATE_ERROR_VERIFY_NAME_FAILED (logged with the
    // names compared) otherwise; CERTIFICATE_ERROR_BAD_PARAMETER for an empty
    // identity or a certificate without any name.
    static long VerifyCertName(const std::string& rtstrServerIDStr, const CSubjectAltName& rSubjectAltNames,
                               const std::list<std::string>& rltstrCommonNames);
    // 0 when the server name matches the wildcard name,
    // CERTIFICATE_ERROR_VERIFY_NAME_FAILED when it does not or the pattern is
    // not acceptable, CERTIFICATE_ERROR_BAD_PARAMETER without a "*".
    static long compareWildcardCertName(const std::string& rtstrServerName, const std::string& rtstrCertHostName);
};
