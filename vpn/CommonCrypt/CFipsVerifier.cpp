#include "CommonCrypt/CFipsVerifier.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"

namespace {

// The FIPS provider stays loaded for as long as FIPS mode is on. The switch is
// set while the client attaches, from one thread.
OSSL_PROVIDER* g_fipsProvider = nullptr;

// Logs the next queued library error under the given operation text.
void logLibraryError(const char* operation)
{
    const unsigned long code = ERR_get_error();
    char text[512];
    ERR_error_string_n(code, text, sizeof text);
    CAPPLOG_DEBUG(DBG_Error, "%s failed with error %lXh, '%s'", operation, code, text);
}

}  // namespace

long CFipsVerifier::VerifyOSEnvironment() { return 0; }

bool CFipsVerifier::IsFipsEnabled() { return EVP_default_properties_is_fips_enabled(nullptr) != 0; }

long CFipsVerifier::EnableFips()
{
    long rc = VerifyOSEnvironment();
    CAPPLOG_RETURN_IF_FAILED("FipsVerifier::VerifyOSEnvironment", rc);
    if (IsFipsEnabled()) {
        CAPPLOG_DEBUG(DBG_Informational, "FIPS mode already enabled");
        return 0;
    }
    COpensslUtility::InitOpenSSL(true);
    if (g_fipsProvider == nullptr) {
        // Keep the automatically loaded default provider: a plain load would
        // switch it off, and with it every algorithm, if the FIPS provider is
        // missing.
        g_fipsProvider = OSSL_PROVIDER_try_load(nullptr, "fips", 1);
    }
    if (g_fipsProvider == nullptr || EVP_default_properties_enable_fips(nullptr, 1) != 1) {
        logLibraryError("FIPS_mode_set(1)");
        ERR_clear_error();
        if (g_fipsProvider != nullptr) {
            OSSL_PROVIDER_unload(g_fipsProvider);
            g_fipsProvider = nullptr;
        }
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    return 0;
}

long CFipsVerifier::DisableFips()
{
    long rc = VerifyOSEnvironment();
    CAPPLOG_RETURN_IF_FAILED("FipsVerifier::VerifyOSEnvironment", rc);
    if (!IsFipsEnabled()) {
        CAPPLOG_DEBUG(DBG_Error, "FIPS mode already disabled");
        return 0;
    }
    if (EVP_default_properties_enable_fips(nullptr, 0) != 1) {
        logLibraryError("FIPS_mode_set(0)");
        ERR_clear_error();
        return FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED;
    }
    if (g_fipsProvider != nullptr) {
        OSSL_PROVIDER_unload(g_fipsProvider);
        g_fipsProvider = nullptr;
    }
    return 0;
}

const char* CFipsVerifier::MapStatusToString(long status)
{
    switch (status) {
    case FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM:
        return "FIPS is not currently supported on this platform.";
    case FIPSVERIFIER_ERROR_REGISTRY_ACCESS:
        return "Unable to verify the necessary registry keys for FIPS.";
    case FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY:
        return "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system.";
    case FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED:
        return "The FIPS verification of the OpenSSL libraries have failed. Reinstalling Tavik Quillon might fix this "
               "issue.";
    default:
        return "Failed to verify FIPS mode.";
    }
}
