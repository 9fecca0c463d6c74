// A PKCS#7 bundle as the agent or a gateway hands it over: any bytes parsed,
// listed, copied and written back. Bytes that are no bundle, bundles of other
// types and bundles without certificates give a status, never a crash.
#include <cstdint>
#include <list>
#include <openssl/x509.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    long rc = 0;
    CCertPKCS7 bundle(rc, std::vector<unsigned char>(data, data + size));
    if (rc != 0) {
        return 0;
    }
    std::list<std::vector<unsigned char>> certs;
    const long listed = bundle.GetDERCertList(certs);
    STACK_OF(X509)* pCopies = nullptr;
    const long copied = bundle.GetX509StackAlloc(pCopies);
    check((copied == 0) == (pCopies != nullptr));
    if (listed == 0 && copied == 0) {
        check(static_cast<size_t>(sk_X509_num(pCopies)) == certs.size());
    }
    sk_X509_pop_free(pCopies, X509_free);
    std::vector<unsigned char> der;
    bundle.GetPKCS7(der);
    return 0;
}
