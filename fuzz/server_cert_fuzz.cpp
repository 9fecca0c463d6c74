// A server certificate as the peer sends it: bytes that do not parse are
// refused with a status, and a certificate that parses is verified for a TLS
// name without a crash, its thumbprint is 40 hexadecimal digits, and an
// untrusted one is never reported as trusted.
#include <cstdint>
#include <list>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    std::vector<unsigned char> der(data, data + size);  // exact size
    long status = 0;
    CCertHelper helper(status, CERT_STORE_PEM_USER, "");
    check(status == 0);

    CCertificate* pCert = nullptr;
    const long opened = helper.OpenCertificate(static_cast<unsigned int>(der.size()), der.data(), pCert);
    check((opened == 0) == (pCert != nullptr));
    delete pCert;

    const unsigned char* p = der.data();
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (pX509 == nullptr) {
        return 0;
    }
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    check(X509_STORE_CTX_init(pCtx, pStore, pX509, nullptr) == 1);
    helper.SetCertificatePinList({std::string(128, 'A')});
    std::string thumbprint;
    unsigned int reasons = 0;
    const long rc = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint, reasons,
                                                   CERT_VERIFY_REVOCATION_SYSTEM, true, 0xFFFFFFFF);
    // No trust anchor exists here and the pin matches no key.
    check(rc != 0);
    check(thumbprint.size() == 40 && thumbprint.find_first_not_of("0123456789ABCDEF") == std::string::npos);
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
    X509_free(pX509);
    return 0;
}
