#pragma once
// The crypto library's FIPS mode, the process-wide strict-FIPS flag and the
// user-facing texts of FIPS failures.
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "StatusCode.h"
#include "errors/FIPSVERIFIERErrors.h"

class CFipsVerifier {
public:
    CFipsVerifier() = default;
    virtual ~CFipsVerifier() = default;

    // Nothing to verify on this platform.
    virtual long VerifyOSEnvironment();
    // Loads the FIPS provider and makes FIPS implementations the default;
    // FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED when the provider is
    // missing or refuses, with the library's error logged.
    virtual long EnableFips();
    virtual long DisableFips();
    virtual bool IsFipsEnabled();

    static void SetStrict(bool strict) { COpensslUtility::SetStrictFips(strict); }
    static bool IsStrict() { return COpensslUtility::IsStrictFips(); }
    // English text for a status, a message-catalogue key the caller translates.
    static const char* MapStatusToString(long status);
};
