// A distinguished-name filter as a profile may hold it: any text parsed into
// rules and checked against a certificate with two OU values. Every filter
// ends with a status (0 only when it parsed and held), never a crash.
#include <cstdint>
#include <string>

#include "CommonCrypt/Certificates/CVerifyDistName.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "FuzzTestCert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("fuzz");
    static X509* pCert = fuzzCertificate(NID_undef, nullptr, 0);
    const std::string filter(reinterpret_cast<const char*>(data), size);  // read up to its first NUL
    const long rc = CVerifyDistName::Verify(filter.c_str(), pCert);
    check(rc == 0 || rc == CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED || rc == CERTIFICATE_ERROR_NULL_POINTER ||
          rc == CERTIFICATE_ERROR_BAD_PARAMETER);
    if (filter.c_str()[0] == '\0') {
        check(rc == CERTIFICATE_ERROR_VERIFY_DISTNAME_FAILED);
    }
    return 0;
}
