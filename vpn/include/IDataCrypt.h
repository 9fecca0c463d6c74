#pragma once
// Protection of single values (bytes, narrow and wide strings) with the key
// agreed with the agent. Every operation returns a status. The "Alloc" forms
// hand out a buffer that only CryptMemFree of the same object releases; the
// others copy into the caller's buffer and answer a size query (a null or
// short output) with DATACRYPT_ERROR_INSUFFICIENT_BUFFER and the needed size.
// An object is ended with DestroyDataCrypt, never deleted directly.
#include "StatusCode.h"
#include "errors/DATACRYPTErrors.h"

class IDataCrypt {
public:
    // Makes a new protection object into the argument; 0 or a failure with a
    // null object.
    typedef long (*PFDataCryptCreate)(IDataCrypt*& rpDataCrypt);

    virtual ~IDataCrypt() = default;

    virtual long EncryptData(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen,
                             unsigned char* pEncryptedData, unsigned int& rcbOutArrayLen) = 0;
    virtual long EncryptDataAlloc(const unsigned char* pDataToEncrypt, unsigned int cbInArrayLen,
                                  unsigned char*& rpEncryptedData, unsigned int& rcbOutArrayLen) = 0;
    virtual long EncryptString(const char* pszToEncrypt, unsigned char* pEncryptedData,
                               unsigned int& rcbOutArrayLen) = 0;
    virtual long EncryptString(const wchar_t* pwszToEncrypt, unsigned char* pEncryptedData,
                               unsigned int& rcbOutArrayLen) = 0;
    virtual long EncryptStringAlloc(const char* pszToEncrypt, unsigned char*& rpEncryptedData,
                                    unsigned int& rcbOutArrayLen) = 0;
    virtual long EncryptStringAlloc(const wchar_t* pwszToEncrypt, unsigned char*& rpEncryptedData,
                                    unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptData(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                             unsigned char* pDecryptedData, unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptDataAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                  unsigned char*& rpDecryptedData, unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                               char* pszDecrypted, unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptString(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                               wchar_t* pwszDecrypted, unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                    char*& rpszDecrypted, unsigned int& rcbOutArrayLen) = 0;
    virtual long DecryptStringAlloc(const unsigned char* pDataToDecrypt, unsigned int cbInArrayLen,
                                    wchar_t*& rpwszDecrypted, unsigned int& rcbOutArrayLen) = 0;
    // Releases a block from an "Alloc" operation, zeroing it first when asked;
    // a null block is accepted. Returns 0.
    virtual long CryptMemFree(void* pBlobToFree, bool bSecureZeroMemory) = 0;
    // Ends the object.
    virtual long DestroyDataCrypt() = 0;
};
