// A server chain as the agent hands it over for verification: any bytes go
// through the certificate helper's PKCS#7 form (parse, split into leaf and
// intermediates, verify against an empty home's stores), then its thumbprint
// and chain readers. Every outcome is a status and a log line, never a crash.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/CCertHelper.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

namespace {

void useEmptyHome()
{
    static const bool done = [] {
        char pattern[] = "/tmp/pkcs7_verify_fuzz.XXXXXX";
        const std::string made = ::mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        ::setenv("QUILLON_TEST_HOME", made.c_str(), 1);
        ::setenv("QUILLON_TEST_OPT_ROOT", made.c_str(), 1);
        ::setenv("QUILLON_TEST_ETC_ROOT", made.c_str(), 1);
        TestSeams::Reload();
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("pkcs7_verify_fuzz");
    useEmptyHome();
    const std::vector<unsigned char> chain(data, data + size);
    long rc = 0;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    unsigned int reasons = 0;
    helper.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "gateway.test", reasons, CERT_VERIFY_REVOCATION_FALSE,
                                   true, 0xFFFFFFFF);
    std::string thumbprint;
    if (helper.GetCertThumbprintPKCS7(chain, thumbprint, HASH_SHA1) == 0) {
        check(thumbprint.size() == 40);
    }
    std::list<std::vector<unsigned char>> certs;
    if (CCertHelper::GetCertificateChain(chain, certs) == 0) {
        std::vector<unsigned char> server;
        check((CCertHelper::GetServerCertificate(chain, server) == 0) == !certs.empty());
    }
    return 0;
}
