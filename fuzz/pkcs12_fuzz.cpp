// A PKCS#12 container as a user or a gateway hands it over, opened with the
// password "fuzz": any bytes parsed, checked against the password, cracked,
// stripped of roots and written back. Wrong passwords, broken containers and
// containers without a key give a status, never a crash.
#include <cstdint>
#include <list>
#include <openssl/crypto.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    long rc = 0;
    CCertPKCS12OpenSSL container(rc, std::vector<unsigned char>(data, data + size), "fuzz", nullptr);
    if (rc != 0) {
        std::vector<unsigned char> der;
        check(container.GetPKCS12Der(der) == CERTPKCS12_ERROR_NOT_INITIALIZED);
        return 0;
    }
    std::vector<unsigned char> leaf;
    std::vector<unsigned char> key;
    std::list<std::vector<unsigned char>> cas;
    std::list<std::vector<unsigned char>> roots;
    if (container.GetPKCS12Cracked(leaf, key, cas, roots) == 0) {
        check(!leaf.empty() && !key.empty());
    }
    OPENSSL_cleanse(key.data(), key.size());
    container.StripRoot();
    std::vector<unsigned char> der;
    container.GetPKCS12Der(der);
    return 0;
}
