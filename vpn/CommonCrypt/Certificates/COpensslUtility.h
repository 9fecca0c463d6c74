#pragma once
// The one place where the crypto library is initialised, plus reading its
// error queue and making random hexadecimal keys.
#include <atomic>
#include <string>

#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/OPENSSLUTILITYErrors.h"

class COpensslUtility {
public:
    COpensslUtility() = delete;

    // Initialises libcrypto (bCryptoAlgsOnly) or libssl, with their error
    // texts and without reading a configuration file. Repeated calls are
    // harmless; every user of the library calls this first.
    static void InitOpenSSL(bool bCryptoAlgsOnly);

    // Empties the error queue; code and text describe the most recent error
    // ("unknown" and 0 when there was none).
    static long GetLastOpenSSLError(unsigned long& code, char* text, unsigned long ulBufferLen);
    // Text of the oldest queued error, which is removed from the queue.
    static std::string GetLastOpenSSLError();

    // uiKeyLen random bytes as upper-case hexadecimal text with its NUL; out
    // must hold 2 * uiKeyLen + 1 characters.
    static long GenerateKey(char* out, unsigned int uiOutBufLen, unsigned int uiKeyLen);

    // The process-wide strict-FIPS flag. It lives here, below the FIPS
    // switch, so that the certificate checks read the same flag the switch
    // sets (CFipsVerifier::SetStrict).
    static void SetStrictFips(bool bStrict) { sm_bStrictFips = bStrict; }
    static bool IsStrictFips() { return sm_bStrictFips; }

    static CManualLock sm_OpenSSLLock;

private:
    static std::atomic<bool> sm_bStrictFips;
};
