/*
 * Protects and restores values in memory: an encrypting call allocates the block it hands out, a
 * decrypting call checks such a block and allocates the plain value, and the caller gives both
 * back through CryptMemFree. The string forms are thin layers over the byte forms that add, and
 * later demand, a closing NUL. The key belongs to the process and not to an object, so a value
 * protected through one object can be read through another. Objects are made on the heap by Create
 * and end through DestroyDataCrypt.
 */
#include "support/TestDataCrypt.h"

#include <malloc.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string.h>

namespace testsupport {

std::atomic<int> TestDataCrypt::sm_failingCalls{0};
std::atomic<int> TestDataCrypt::sm_live{0};

namespace {

const unsigned int BLOCK = 16;
const unsigned int LENGTH_PREFIX = 4;

// The first caller fills the key, even with several threads at once, and later callers get the
// same bytes. A failing random source ends the process, because this function has no way to report
// it.
const unsigned char* processKey()
{
    static unsigned char key[32];
    static std::once_flag once;
    std::call_once(once, [] {
        if (RAND_bytes(key, sizeof key) != 1) {
            abort();
        }
    });
    return key;
}

// Runs the cipher over in; out must hold inLength + BLOCK bytes.
bool runCipher(bool encrypt, const unsigned char* in, int inLength, unsigned char* out, int& outLength)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) {
        return false;
    }
    int first = 0;
    int last = 0;
    // Encrypting pads to the next whole block, adding 1 to 16 bytes: 5 bytes become 16, and 16
    // become 32. The final call writes what is left behind the first bytes; when decrypting, it
    // fails on malformed padding. ECB uses no initialization vector, so equal plain values give
    // equal cipher text within a process.
    const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_256_ecb(), nullptr, processKey(), nullptr, encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out, &first, in, inLength) == 1 &&
                    EVP_CipherFinal_ex(ctx, out + first, &last) == 1;
    EVP_CIPHER_CTX_free(ctx);
    outLength = first + last;
    return ok;
}

}  // namespace

TestDataCrypt::TestDataCrypt() { ++sm_live; }
TestDataCrypt::~TestDataCrypt() { --sm_live; }

long TestDataCrypt::Create(IDataCrypt*& rpDataCrypt)
{
    rpDataCrypt = new TestDataCrypt();
    return 0;
}

long TestDataCrypt::CreateFailing(IDataCrypt*& rpDataCrypt)
{
    ++sm_failingCalls;
    rpDataCrypt = nullptr;
    return DATACRYPT_ERROR_UNEXPECTED;
}

long TestDataCrypt::EncryptDataAlloc(const unsigned char* pData, unsigned int length, unsigned char*& rpOut,
                                     unsigned int& rOutLength)
{
    // Cleared before the checks, so a failure leaves a null pointer and a zero length.
    rpOut = nullptr;
    rOutLength = 0;
    if (pData == nullptr || length == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // Room for the prefix, the plain bytes and a full block of padding: 5 plain bytes reserve 25
    // and fill 20.
    unsigned char* block = static_cast<unsigned char*>(malloc(LENGTH_PREFIX + length + BLOCK));
    if (block == nullptr) {
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    const uint32_t plainLength = length;
    memcpy(block, &plainLength, LENGTH_PREFIX);
    int cipherLength = 0;
    if (!runCipher(true, pData, static_cast<int>(length), block + LENGTH_PREFIX, cipherLength)) {
        free(block);
        return DATACRYPT_ERROR_ENCRYPTING;
    }
    rpOut = block;
    rOutLength = LENGTH_PREFIX + static_cast<unsigned int>(cipherLength);
    return 0;
}

long TestDataCrypt::DecryptDataAlloc(const unsigned char* pData, unsigned int length, unsigned char*& rpOut,
                                     unsigned int& rOutLength)
{
    // At least one whole cipher block must follow the prefix: 20 bytes pass, 4 hold no cipher
    // text, and 21 leave 17, which is no multiple of 16. Failures here leave both outputs as they
    // were.
    if (pData == nullptr || length <= LENGTH_PREFIX || (length - LENGTH_PREFIX) % BLOCK != 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    uint32_t plainLength = 0;
    memcpy(&plainLength, pData, LENGTH_PREFIX);
    unsigned char* block = static_cast<unsigned char*>(malloc(length));
    if (block == nullptr) {
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    int decrypted = 0;
    // The decrypted size must equal the stored prefix, so a changed prefix is refused even when
    // the padding is good. Whatever plain text was produced is wiped before the block is released.
    if (!runCipher(false, pData + LENGTH_PREFIX, static_cast<int>(length - LENGTH_PREFIX), block, decrypted) ||
        static_cast<uint32_t>(decrypted) != plainLength) {
        explicit_bzero(block, length);
        free(block);
        return DATACRYPT_ERROR_DECRYPTING;
    }
    rpOut = block;
    rOutLength = plainLength;
    return 0;
}

long TestDataCrypt::CryptMemFree(void* pBlock, bool bZero)
{
    // Plain values are asked to be wiped; a caller that forgets to ask leaves
    // its plain text in the released block, where a test can find it.
    if (bZero && pBlock != nullptr) {
        // The caller passes no size, so the allocator is asked; its answer covers at least the
        // size requested.
        explicit_bzero(pBlock, malloc_usable_size(pBlock));
    }
    free(pBlock);
    return 0;
}

long TestDataCrypt::DestroyDataCrypt()
{
    // The destructor is private, so callers end an object this way and must not touch it
    // afterwards.
    delete this;
    return 0;
}

long TestDataCrypt::EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::EncryptString(const char*, unsigned char*, unsigned int&) { return DATACRYPT_ERROR_NOT_IMPLEMENTED; }
long TestDataCrypt::EncryptString(const wchar_t*, unsigned char*, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::EncryptStringAlloc(const char* pszText, unsigned char*& rpOut, unsigned int& rOutLength)
{
    if (pszText == nullptr) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // The text with its NUL, as the library's own protection keeps it.
    return EncryptDataAlloc(reinterpret_cast<const unsigned char*>(pszText),
                            static_cast<unsigned int>(strlen(pszText) + 1), rpOut, rOutLength);
}
long TestDataCrypt::EncryptStringAlloc(const wchar_t*, unsigned char*&, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::DecryptString(const unsigned char*, unsigned int, char*, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}
long TestDataCrypt::DecryptStringAlloc(const unsigned char* pData, unsigned int length, char*& rpszOut,
                                       unsigned int& rOutLength)
{
    unsigned char* pPlain = nullptr;
    const long rc = DecryptDataAlloc(pData, length, pPlain, rOutLength);
    // The result code is tested first, because pPlain is still null after a failed decryption. A
    // value without a closing NUL, such as raw bytes from EncryptDataAlloc, is refused, since
    // reading it as a C string would run past its end. The length reported on success counts the
    // NUL: "abc" gives 4.
    if (rc == 0 && (rOutLength == 0 || pPlain[rOutLength - 1] != '\0')) {
        CryptMemFree(pPlain, true);
        return DATACRYPT_ERROR_DECRYPTING;
    }
    rpszOut = reinterpret_cast<char*>(pPlain);
    return rc;
}
long TestDataCrypt::DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*&, unsigned int&)
{
    return DATACRYPT_ERROR_NOT_IMPLEMENTED;
}

}  // namespace testsupport
