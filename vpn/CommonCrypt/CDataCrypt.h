#pragma once
// The one value-protection object: each value becomes the serialized
// protected form of the process-wide key store (CSingletonObfuscationMgr) and
// back. Bytes protected through one object are readable through any other,
// since the keys belong to the store. One thread at a time uses an object.
//
// Allocated results are DATACRYPT_MEM blocks: a 32-bit length in host order
// followed by that many bytes; the caller gets a pointer to the bytes.
#include "Common/Base/CInstanceSmartPtr.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "IDataCrypt.h"

class CDataCrypt : public IDataCrypt {
public:
    // The factory the IPC message base takes: a new object in rpDataCrypt, or
    // null and the failure (no key store yet: OBFUSCATIONMGR_ERROR_NULL_POINTER).
    static long CreateDataCrypt(IDataCrypt*& rpDataCrypt);
    // The same without a log line of its own, for a caller that reports the
    // failure in its own words (the maker offered through DataCryptFactory).
    static long CreateDataCryptUnlogged(IDataCrypt*& rpDataCrypt);

    // Acquires the key store; without one rStatus is
    // OBFUSCATIONMGR_ERROR_NULL_POINTER and every operation fails with it.
    explicit CDataCrypt(long& rStatus);
    ~CDataCrypt() override = default;

    CDataCrypt(const CDataCrypt&) = delete;
    CDataCrypt& operator=(const CDataCrypt&) = delete;

    long EncryptData(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen, unsigned char* pEncryptedData,
                     unsigned int& rcbOutArrayLen) override;
    long EncryptDataAlloc(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen,
                          unsigned char*& rpEncryptedData, unsigned int& rcbOutArrayLen) override;
    long EncryptString(const char* pszToEncrypt, unsigned char* pEncryptedData, unsigned int& rcbOutArrayLen) override;
    long EncryptString(const wchar_t* pwszToEncrypt, unsigned char* pEncryptedData,
                       unsigned int& rcbOutArrayLen) override;
    long EncryptStringAlloc(const char* pszToEncrypt, unsigned char*& rpEncryptedData,
                            unsigned int& rcbOutArrayLen) override;
    long EncryptStringAlloc(const wchar_t* pwszToEncrypt, unsigned char*& rpEncryptedData,
                            unsigned int& rcbOutArrayLen) override;
    long DecryptData(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen, unsigned char* pDecryptedData,
                     unsigned int& rcbOutArrayLen) override;
    long DecryptDataAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                          unsigned char*& rpDecryptedData, unsigned int& rcbOutArrayLen) override;
    long DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen, char* pszDecrypted,
                       unsigned int& rcbOutArrayLen) override;
    long DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen, wchar_t* pwszDecrypted,
                       unsigned int& rcbOutArrayLen) override;
    long DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen, char*& rpszDecrypted,
                            unsigned int& rcbOutArrayLen) override;
    long DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                            wchar_t*& rpwszDecrypted, unsigned int& rcbOutArrayLen) override;
    long CryptMemFree(void* pBlobToFree, bool bSecureZeroMemory) override;
    long DestroyDataCrypt() override;

private:
    // A DATACRYPT_MEM block of length bytes; the pointer to its bytes.
    static unsigned char* allocBlock(unsigned int length);

    CInstanceSmartPtr<CSingletonObfuscationMgr> m_ispObfuscationMgr;
};
