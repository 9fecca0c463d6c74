// The subject-alternative-name extension as a peer writes it: any bytes as
// the extension's value, read by the one reader of the extension, matched
// against host names and addresses and analysed for hidden NULs. Names of
// unknown kinds, wrong lengths and broken encodings give a status, never a
// crash, and no name read holds a NUL.
#include <cstdint>
#include <cstring>
#include <string>

#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/CSubjectAltNameParser.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "FuzzTestCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    X509* pCert = fuzzCertificate(NID_subject_alt_name, data, static_cast<int>(size));
    CSubjectAltName san;
    check(CSubjectAltNameParser<x509_st>::ParseContext(san, pCert) == 0);
    for (const std::string& name : san.GetDnsName()) {
        check(!name.empty() && std::memchr(name.data(), 0, name.size()) == nullptr);
    }
    for (const char* identity : {"gateway.test", "a.example.com", "127.0.0.1", "2001:db8::1"}) {
        COpenSSLCertUtils::VerifyCertName(pCert, identity);
    }
    long rc = 0;
    COpenSSLCertificate cert(pCert, rc);
    check(rc == 0);
    cert.AnalyzeForSecurityThreat();
    CERT_PROPERTIES* pProps = nullptr;
    cert.GetProperties(pProps);
    if (pProps != nullptr) {
        cert.FreeProperties(pProps);
    }
    X509_free(pCert);
    return 0;
}
