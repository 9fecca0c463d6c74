#pragma once
// Reads the subject-alternative-name extension of a certificate into a
// CSubjectAltName: DNS names, e-mail addresses and IP addresses (as CIPAddr
// text), in certificate order. It is the one reader of that extension, so
// the names a server is matched against are the names its properties show.
//
//   CSubjectAltName san;
//   long rc = CSubjectAltNameParser<x509_st>::ParseContext(san, pX509);
#include "CommonCrypt/Certificates/CSubjectAltName.h"
#include "StatusCode.h"
#include "errors/SUBJECTALTNAMEErrors.h"

typedef struct x509_st X509;

template <class CertContext>
class CSubjectAltNameParser;

template <>
class CSubjectAltNameParser<x509_st> {
public:
    CSubjectAltNameParser() = delete;

    // Empties the record and fills it; 0 with empty lists when the extension
    // is absent, SUBJECTALTNAME_ERROR_BAD_PARAMETER for a null certificate.
    // Entries that cannot be read as written are skipped with a log line: an
    // IP entry of another length than 4 or 16 bytes, and a DNS or e-mail
    // entry whose bytes hold a NUL (reading it up to the NUL would make a
    // different name of it).
    static long ParseContext(CSubjectAltName& rSubjectAltName, const X509* pCertContext);
};
