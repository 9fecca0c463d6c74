// Files of a PEM store come from whoever could write the user's home: the
// input is placed as a client certificate (with a key file beside it), a
// server certificate and a trust-anchor file, and the store lists them and
// verifies a fixed certificate against them. Every outcome is a status.
//
// Input: the bytes of all three files.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CommonCrypt/Certificates/CCertificate.h"
#include "CommonCrypt/Certificates/CFileCertStore.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"
#include "FuzzTestCert.h"
#include "TestSeams.h"

namespace {

// Creates the private home on the first call and returns its path. The static initializer runs
// once, so later inputs reuse the same directories and only the files in them change.
const std::string& homeDir()
{
    static const std::string dir = [] {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/pem_store_fuzz.XXXXXX";
        std::string made = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        // Parents come before children, because mkdir creates only one level at a time.
        for (const char* sub : {"/.tavik", "/.tavik/certificates", "/.tavik/certificates/client",
                                "/.tavik/certificates/client/private", "/.tavik/certificates/server",
                                "/.tavik/certificates/ca"}) {
            ::mkdir((made + sub).c_str(), 0700);
        }
        ::setenv("QUILLON_TEST_HOME", made.c_str(), 1);
        ::setenv("QUILLON_TEST_OPT_ROOT", made.c_str(), 1);
        ::setenv("QUILLON_TEST_ETC_ROOT", made.c_str(), 1);
        // Reloading comes after the setenv calls so that it can see the new roots.
        TestSeams::Reload();
        return made;
    }();
    return dir;
}

// Unlinking first makes each write create a new file rather than reuse what an earlier input left
// at that path.
void put(const std::string& path, const std::string& bytes)
{
    ::unlink(path.c_str());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("pem_store_fuzz");
    // Calling homeDir() here sets up the environment before the store below is constructed.
    const std::string root = homeDir() + "/.tavik/certificates/";
    static std::string leafDer = [] {
        X509* pCert = fuzzCertificate(NID_undef, nullptr, 0);
        X509_sign(pCert, fuzzKey(), EVP_sha256());
        unsigned char* pDER = nullptr;
        const int length = i2d_X509(pCert, &pDER);
        // i2d_X509 returns a negative length on failure; clamping it to 0 gives an empty string
        // instead of a huge size_t.
        std::string der(reinterpret_cast<char*>(pDER), static_cast<size_t>(length > 0 ? length : 0));
        OPENSSL_free(pDER);
        X509_free(pCert);
        return der;
    }();
    const FuzzInput input(data, size);
    const std::string bytes(input.chars(), input.size());
    put(root + "client/f.pem", bytes);
    put(root + "client/private/f.key", bytes);
    put(root + "server/f.crt", bytes);
    put(root + "ca/f.pem", bytes);

    long rc = 0;
    CFileCertStore store(rc, "", CERT_STORE_PEM_USER);
    check(rc == 0);
    for (eCertType type : {CERT_TYPE_ENDENTITY, CERT_TYPE_SERVER, CERT_TYPE_CA}) {
        std::list<CCertificate*> certs;
        const long status = store.Enumerate(type, certs);
        check(status == 0 || status == CERTSTORE_ERROR_CERT_NOT_FOUND);
        // For client and server certificates, success must mean a non-empty list and not-found an
        // empty one. The CA type is exempt from this match.
        check(type == CERT_TYPE_CA || (status == 0) == !certs.empty());
        for (CCertificate* pCert : certs) {
            eCertType kind = CERT_TYPE_INVALID;
            pCert->GetCertType(kind);
            uint32_t length = 0;
            uint8_t buffer[64];
            pCert->SignHash(buffer, 32, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1);
        }
        // The listed pointers go back to the store in each round, so none may be used after this
        // call.
        store.FreeCertList(certs);
    }
    // Status and reasons are ignored: the call only has to return, whatever the planted server and
    // anchor files hold.
    unsigned int reasons = 0;
    store.VerifyServerCertificate(static_cast<unsigned int>(leafDer.size()),
                                  reinterpret_cast<const unsigned char*>(leafDer.data()), CERT_CONTEXT_SSL,
                                  "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE, false);
    return 0;
}
