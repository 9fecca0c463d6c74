/*
 * Turns plain bytes and strings into serialized protected values and back, leaving the cipher work
 * to the shared key store. Encryption runs through EncryptDataAlloc, which protects and then
 * serializes; EncryptData calls it and copies the result into the caller's buffer. Decryption is
 * built the other way round: DecryptData does the work, and DecryptDataAlloc calls it twice, first
 * for the size and then for the bytes. The string methods reduce to these. Results of the Alloc
 * methods must go back through CryptMemFree, because the returned pointer is not the start of the
 * heap block.
 */
#include "CommonCrypt/CDataCrypt.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <openssl/crypto.h>

#include "Common/Logging/CAppLog.h"
#include "DataCryptFactory.h"

namespace {

// Offered as soon as this library is part of the program: the code below it
// then makes its protection objects here from the start, each failing (and
// logging) as the object does while no key store exists.
[[maybe_unused]] const bool g_offeredBelow = (DataCryptFactory::Set(&CDataCrypt::CreateDataCryptUnlogged), true);

// The length word in front of every allocated result.
const size_t BLOCK_HEADER = sizeof(uint32_t);

size_t textLength(const char* text) { return strlen(text); }
size_t textLength(const wchar_t* text) { return wcslen(text); }

// The bytes of a string with its terminator; false for a null string or one
// too long to protect.
template <class Char>
bool textBytes(const Char* text, const unsigned char*& rpBytes, unsigned int& ruiSize)
{
    if (text == nullptr) {
        return false;
    }
    // Widened to 64 bits so that a huge length is refused by the next test instead of being cut.
    // "abc" gives (3 + 1) * 1 = 4 bytes, or 16 as wide text with a 4-byte wchar_t. An empty string
    // still has its terminator, so it passes the zero-length test of the encryption.
    const uint64_t bytes = (static_cast<uint64_t>(textLength(text)) + 1) * sizeof(Char);
    if (bytes > OBFUSCATED_DATA_MAX_PLAIN_LENGTH) {
        return false;
    }
    rpBytes = reinterpret_cast<const unsigned char*>(text);
    ruiSize = static_cast<unsigned int>(bytes);
    return true;
}

// Runs protect(bytes, size) over a string's bytes with its terminator.
template <class Char, class Protect>
long protectText(const Char* text, Protect protect)
{
    const unsigned char* bytes = nullptr;
    unsigned int size = 0;
    // The outputs are not touched on this path: a null string given to EncryptStringAlloc leaves
    // its pointer and length as they were, and only the status tells.
    if (!textBytes(text, bytes, size)) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    return protect(bytes, size);
}

}  // namespace

// The nothrow allocation turns lack of memory into a status. The constructor reports through
// status as well, so an object built without a key store is destroyed here and the caller gets
// null.
long CDataCrypt::CreateDataCrypt(IDataCrypt*& rpDataCrypt)
{
    rpDataCrypt = nullptr;
    long status = 0;
    CDataCrypt* created = new (std::nothrow) CDataCrypt(status);
    if (created == nullptr) {
        CAPPLOG_ERROR_RC("CDataCrypt", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDataCrypt", status);
        created->DestroyDataCrypt();
        return status;
    }
    rpDataCrypt = created;
    return 0;
}

long CDataCrypt::CreateDataCryptUnlogged(IDataCrypt*& rpDataCrypt)
{
    rpDataCrypt = nullptr;
    long status = 0;
    std::unique_ptr<CDataCrypt> created(new CDataCrypt(status));
    if (status != 0) {
        return status;
    }
    // Until this release the unique_ptr owns the object and deletes it on the failure return;
    // afterwards the caller ends it with DestroyDataCrypt.
    rpDataCrypt = created.release();
    return 0;
}

CDataCrypt::CDataCrypt(long& rStatus) : m_ispObfuscationMgr(CSingletonObfuscationMgr::acquireInstance())
{
    rStatus = 0;
    if (!m_ispObfuscationMgr) {
        CAPPLOG_DEBUG(DBG_Error, "CSingletonObfuscationMgr::acquireInstance returned NULL");
        rStatus = OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
}

// For length 5 this takes 9 bytes from malloc, writes 5 into the first four and returns the
// address four bytes in. That address must not go to free() directly. Null when memory runs out.
unsigned char* CDataCrypt::allocBlock(unsigned int length)
{
    unsigned char* block = static_cast<unsigned char*>(malloc(BLOCK_HEADER + length));
    if (block == nullptr) {
        return nullptr;
    }
    const uint32_t stored = length;
    memcpy(block, &stored, BLOCK_HEADER);
    return block + BLOCK_HEADER;
}

// Null is accepted, so failure paths need no test. The pointer must come from allocBlock, since
// the four bytes in front of it are read as the length and freed with it.
long CDataCrypt::CryptMemFree(void* pBlobToFree, bool bSecureZeroMemory)
{
    if (pBlobToFree == nullptr) {
        return 0;
    }
    unsigned char* block = static_cast<unsigned char*>(pBlobToFree) - BLOCK_HEADER;
    if (bSecureZeroMemory) {
        uint32_t length = 0;
        memcpy(&length, block, BLOCK_HEADER);
        // The wiped range comes from the length word, so that word must still describe the block
        // here. OPENSSL_cleanse is used because a plain memset before free may be optimised away.
        OPENSSL_cleanse(pBlobToFree, length);
    }
    free(block);
    return 0;
}

long CDataCrypt::DestroyDataCrypt()
{
    delete this;
    return 0;
}

long CDataCrypt::EncryptDataAlloc(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen,
                                  unsigned char*& rpEncryptedData, unsigned int& rcbOutArrayLen)
{
    // Cleared first, so a failure below leaves the caller with null and 0.
    rpEncryptedData = nullptr;
    rcbOutArrayLen = 0;
    if (pDataToEncrypt == nullptr || cbInArrayLen == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    if (!m_ispObfuscationMgr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    ObfuscatedData* protectedValue = nullptr;
    long status = m_ispObfuscationMgr->SymmetricEncrypt(pDataToEncrypt, cbInArrayLen, protectedValue);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::SymmetricEncrypt", status);
        // SymmetricEncrypt hands out its block before it encrypts, so even a failure can leave one
        // to free.
        CObfuscationMgr::FreeObfuscatedData(protectedValue);
        return status;
    }
    unsigned int size = 0;
    // Without a buffer the serializer answers "insufficient buffer" and gives the size. That is
    // the expected answer; plain success would mean that no bytes were written, so it is turned
    // into an error below.
    status = CObfuscationMgr::SerializeObfuscatedData(protectedValue, size, nullptr);
    unsigned char* bytes = nullptr;
    if (status == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        bytes = allocBlock(size);
        status = bytes == nullptr ? DATACRYPT_ERROR_MEMALLOC_FAILED
                                  : CObfuscationMgr::SerializeObfuscatedData(protectedValue, size, bytes);
    } else if (status == 0) {
        status = OBFUSCATIONMGR_ERROR_UNEXPECTED;
    }
    CObfuscationMgr::FreeObfuscatedData(protectedValue);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::SerializeObfuscatedData", status);
        CryptMemFree(bytes, false);
        return status;
    }
    rpEncryptedData = bytes;
    rcbOutArrayLen = size;
    return 0;
}

long CDataCrypt::EncryptData(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen,
                             unsigned char* pEncryptedData, unsigned int& rcbOutArrayLen)
{
    if (pDataToEncrypt == nullptr || cbInArrayLen == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    // Read before the length is overwritten. A null buffer counts as capacity 0, which is less
    // than the length of a result, so it ends in the insufficient-buffer answer and not in the
    // copy. A size query therefore costs a full encryption.
    const unsigned int capacity = pEncryptedData == nullptr ? 0 : rcbOutArrayLen;
    unsigned char* result = nullptr;
    unsigned int resultLength = 0;
    long status = EncryptDataAlloc(pDataToEncrypt, cbInArrayLen, result, resultLength);
    if (status != 0) {
        rcbOutArrayLen = 0;
        return status;
    }
    if (capacity < resultLength) {
        status = DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    } else {
        memcpy(pEncryptedData, result, resultLength);
    }
    rcbOutArrayLen = resultLength;
    // Cipher text needs no wiping.
    CryptMemFree(result, false);
    return status;
}

long CDataCrypt::DecryptData(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                             unsigned char* pDecryptedData, unsigned int& rcbOutArrayLen)
{
    if (pDataToDecrypt == nullptr || cbInArrayLen == 0) {
        return DATACRYPT_ERROR_BAD_PARAMETER;
    }
    if (!m_ispObfuscationMgr) {
        return OBFUSCATIONMGR_ERROR_NULL_POINTER;
    }
    // A value that does not deserialize leaves no structure, which the
    // decryption refuses as a bad parameter: one failure, one log line.
    ObfuscatedData* protectedValue = nullptr;
    if (CObfuscationMgr::DeserializeToObfuscatedData(pDataToDecrypt, cbInArrayLen, protectedValue) != 0) {
        CObfuscationMgr::FreeObfuscatedData(protectedValue);
        protectedValue = nullptr;
    }
    // With a null or too small buffer this puts the needed size into rcbOutArrayLen. That size
    // includes room for padding, so it is larger than the final length.
    long status = m_ispObfuscationMgr->SymmetricDecrypt(protectedValue, pDecryptedData, rcbOutArrayLen);
    CObfuscationMgr::FreeObfuscatedData(protectedValue);
    // Translated to this interface's own code and not logged, because every size query from
    // DecryptDataAlloc ends here.
    if (status == OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER) {
        return DATACRYPT_ERROR_INSUFFICIENT_BUFFER;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSingletonObfuscationMgr::SymmetricDecrypt", status);
    }
    return status;
}

long CDataCrypt::DecryptDataAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                  unsigned char*& rpDecryptedData, unsigned int& rcbOutArrayLen)
{
    unsigned int needed = 0;
    // The first pass has no buffer and only learns the size, so even success counts as a failure.
    // The caller's outputs are written at the very end: unlike in EncryptDataAlloc, a failure
    // leaves them unchanged.
    long status = DecryptData(pDataToDecrypt, cbInArrayLen, nullptr, needed);
    if (status != DATACRYPT_ERROR_INSUFFICIENT_BUFFER) {
        status = status == 0 ? DATACRYPT_ERROR_UNEXPECTED : status;
        CAPPLOG_ERROR_RC("CDataCrypt::DecryptData", status);
        return status;
    }
    unsigned char* bytes = allocBlock(needed);
    if (bytes == nullptr) {
        CAPPLOG_ERROR_RC("CDataCrypt::DecryptData", DATACRYPT_ERROR_MEMALLOC_FAILED);
        return DATACRYPT_ERROR_MEMALLOC_FAILED;
    }
    unsigned int plainLength = needed;
    status = DecryptData(pDataToDecrypt, cbInArrayLen, bytes, plainLength);
    if (status != 0) {
        // Wiped because decryption may have written into it; the length word still holds the full
        // size, so the whole buffer is covered.
        CryptMemFree(bytes, true);
        CAPPLOG_ERROR_RC("CDataCrypt::DecryptData", status);
        return status;
    }
    // The length word has to shrink to the text: a 5-byte value is decrypted into a larger block,
    // whose header then says 5.
    const uint32_t stored = plainLength;
    memcpy(bytes - BLOCK_HEADER, &stored, BLOCK_HEADER);
    // The block was sized for the padded text; the decryption never writes
    // past the plain text.
    rpDecryptedData = bytes;
    rcbOutArrayLen = plainLength;
    return 0;
}

long CDataCrypt::EncryptString(const char* pszToEncrypt, unsigned char* pEncryptedData, unsigned int& rcbOutArrayLen)
{
    return protectText(pszToEncrypt, [&](const unsigned char* bytes, unsigned int size) {
        return EncryptData(bytes, size, pEncryptedData, rcbOutArrayLen);
    });
}

long CDataCrypt::EncryptString(const wchar_t* pwszToEncrypt, unsigned char* pEncryptedData,
                               unsigned int& rcbOutArrayLen)
{
    return protectText(pwszToEncrypt, [&](const unsigned char* bytes, unsigned int size) {
        return EncryptData(bytes, size, pEncryptedData, rcbOutArrayLen);
    });
}

long CDataCrypt::EncryptStringAlloc(const char* pszToEncrypt, unsigned char*& rpEncryptedData,
                                    unsigned int& rcbOutArrayLen)
{
    return protectText(pszToEncrypt, [&](const unsigned char* bytes, unsigned int size) {
        return EncryptDataAlloc(bytes, size, rpEncryptedData, rcbOutArrayLen);
    });
}

long CDataCrypt::EncryptStringAlloc(const wchar_t* pwszToEncrypt, unsigned char*& rpEncryptedData,
                                    unsigned int& rcbOutArrayLen)
{
    return protectText(pwszToEncrypt, [&](const unsigned char* bytes, unsigned int size) {
        return EncryptDataAlloc(bytes, size, rpEncryptedData, rcbOutArrayLen);
    });
}

long CDataCrypt::DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen, char* pszDecrypted,
                               unsigned int& rcbOutArrayLen)
{
    return DecryptData(pDataToDecrypt, cbInArrayLen, reinterpret_cast<unsigned char*>(pszDecrypted),
                       rcbOutArrayLen);
}

// Lengths are in bytes for wide text too: L"abc" comes back as 16 with a 4-byte wchar_t. The
// terminator is included because EncryptString protected it; a value protected with EncryptData
// has one only if its bytes did.
long CDataCrypt::DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                               wchar_t* pwszDecrypted, unsigned int& rcbOutArrayLen)
{
    return DecryptData(pDataToDecrypt, cbInArrayLen, reinterpret_cast<unsigned char*>(pwszDecrypted),
                       rcbOutArrayLen);
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                    char*& rpszDecrypted, unsigned int& rcbOutArrayLen)
{
    unsigned char* bytes = nullptr;
    const long status = DecryptDataAlloc(pDataToDecrypt, cbInArrayLen, bytes, rcbOutArrayLen);
    if (status == 0) {
        rpszDecrypted = reinterpret_cast<char*>(bytes);
    }
    return status;
}

long CDataCrypt::DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                    wchar_t*& rpwszDecrypted, unsigned int& rcbOutArrayLen)
{
    unsigned char* bytes = nullptr;
    const long status = DecryptDataAlloc(pDataToDecrypt, cbInArrayLen, bytes, rcbOutArrayLen);
    if (status == 0) {
        // The bytes start four past a malloc address, which still suits a wchar_t of up to four
        // bytes.
        rpwszDecrypted = reinterpret_cast<wchar_t*>(bytes);
    }
    return status;
}
