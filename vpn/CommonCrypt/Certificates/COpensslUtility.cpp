#include "CommonCrypt/Certificates/COpensslUtility.h"

#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "Common/Utility/CBinHex.h"

CManualLock COpensslUtility::sm_OpenSSLLock(500);
std::atomic<bool> COpensslUtility::sm_bStrictFips{false};

void COpensslUtility::InitOpenSSL(bool bCryptoAlgsOnly)
{
    CAutoLock guard(sm_OpenSSLLock);
    const uint64_t options = OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_LOAD_CONFIG;
    if (bCryptoAlgsOnly) {
        OPENSSL_init_crypto(options, nullptr);
    } else {
        OPENSSL_init_ssl(options | OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr);
    }
    // The process's random generator is the hash DRBG over SHA-256, of the
    // same 256-bit strength as the library's default AES counter DRBG: the
    // default fetches and builds the library's whole cipher table on first
    // use, which made the agent attach of every short command (`state`,
    // `disconnect`) cost a third more than starting the program. Only the
    // first call can choose: later ones find the generator in use and the
    // library keeps it.
    static const bool hashDrbg = [] {
        return RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256") == 1;
    }();
    (void)hashDrbg;
}

long COpensslUtility::GetLastOpenSSLError(unsigned long& code, char* text, unsigned long ulBufferLen)
{
    if (text == nullptr || ulBufferLen == 0) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }
    snprintf(text, ulBufferLen, "%s", "unknown");
    code = 0;
    unsigned long error = 0;
    while ((error = ERR_get_error()) != 0) {
        ERR_error_string_n(error, text, ulBufferLen);
        code = error;
    }
    text[ulBufferLen - 1] = '\0';
    return 0;
}

std::string COpensslUtility::GetLastOpenSSLError()
{
    char text[256] = {0};
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    return text;
}

long COpensslUtility::GenerateKey(char* out, unsigned int uiOutBufLen, unsigned int uiKeyLen)
{
    if (out == nullptr || uiKeyLen > (~0u - 1) / 2 || uiOutBufLen < 2 * uiKeyLen + 1) {
        return OPENSSLUTILITY_ERROR_BAD_PARAMETER;
    }
    std::vector<unsigned char> random(uiKeyLen);
    long rc = 0;
    if (RAND_bytes(random.data(), static_cast<int>(uiKeyLen)) <= 0) {
        unsigned long code = 0;
        char text[512];
        GetLastOpenSSLError(code, text, sizeof text);
        // The record carries the library's own code and text.
        CAPPLOG_RC(DBG_Error, "RAND_bytes", static_cast<long>(code), "%s", text);
        rc = OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY;
    } else {
        unsigned outLen = uiOutBufLen;
        rc = CBinHex::bin2hex(random.data(), uiKeyLen, out, outLen);
    }
    OPENSSL_cleanse(random.data(), random.size());
    return rc;
}
