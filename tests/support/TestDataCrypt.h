#pragma once
// A value-protection object for message tests: AES-256-ECB with PKCS#7
// padding under one random key per test process, through OpenSSL's EVP
// interface. A protected value is the plain length (32-bit, host order)
// followed by the cipher text. Only the operations the message base uses are
// implemented, with the narrow-string forms of the "Alloc" operations; the
// others answer DATACRYPT_ERROR_NOT_IMPLEMENTED.
#include <atomic>

#include "IDataCrypt.h"

namespace testsupport {

class TestDataCrypt : public IDataCrypt {
public:
    // The factory messages take.
    static long Create(IDataCrypt*& rpDataCrypt);
    // A factory that fails with DATACRYPT_ERROR_UNEXPECTED, counting its calls.
    static long CreateFailing(IDataCrypt*& rpDataCrypt);
    static std::atomic<int> sm_failingCalls;
    // Objects made and not yet destroyed.
    static std::atomic<int> sm_live;

    long EncryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override;
    long EncryptDataAlloc(const unsigned char* pData, unsigned int length, unsigned char*& rpOut,
                          unsigned int& rOutLength) override;
    long EncryptString(const char*, unsigned char*, unsigned int&) override;
    long EncryptString(const wchar_t*, unsigned char*, unsigned int&) override;
    long EncryptStringAlloc(const char*, unsigned char*&, unsigned int&) override;
    long EncryptStringAlloc(const wchar_t*, unsigned char*&, unsigned int&) override;
    long DecryptData(const unsigned char*, unsigned int, unsigned char*, unsigned int&) override;
    long DecryptDataAlloc(const unsigned char* pData, unsigned int length, unsigned char*& rpOut,
                          unsigned int& rOutLength) override;
    long DecryptString(const unsigned char*, unsigned int, char*, unsigned int&) override;
    long DecryptString(const unsigned char*, unsigned int, wchar_t*, unsigned int&) override;
    long DecryptStringAlloc(const unsigned char*, unsigned int, char*&, unsigned int&) override;
    long DecryptStringAlloc(const unsigned char*, unsigned int, wchar_t*&, unsigned int&) override;
    long CryptMemFree(void* pBlock, bool bZero) override;
    long DestroyDataCrypt() override;

private:
    TestDataCrypt();
    ~TestDataCrypt() override;
};

}  // namespace testsupport
