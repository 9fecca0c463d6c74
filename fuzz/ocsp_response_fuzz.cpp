// An OCSP response comes from a responder named in a certificate, so anyone
// on the path can shape it: the input is checked as the answer about a fixed
// certificate, against a fixed anchor. Every outcome is a status; only a
// response signed by the anchor's key could say "good", and the fuzzer
// cannot make one.
//
// Input: the DER response.
#include <cstdint>
#include <openssl/x509.h>

#include "CommonCrypt/Certificates/COpenSSLOCSPClient.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"
#include "FuzzTestCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("ocsp_response_fuzz");
    static X509* pCert = [] {
        X509* p = fuzzCertificate(NID_undef, nullptr, 0);
        X509_sign(p, fuzzKey(), EVP_sha256());
        return p;
    }();
    STACK_OF(X509)* pAnchors = sk_X509_new_null();
    sk_X509_push(pAnchors, pCert);
    long rc = 0;
    COpenSSLOCSPClient client(rc, pAnchors);
    sk_X509_free(pAnchors);
    check(rc == 0);
    const FuzzInput input(data, size);
    const long status = client.CheckResponse(input.bytes(), input.size(), pCert, pCert);
    check(status != 0);
    return 0;
}
