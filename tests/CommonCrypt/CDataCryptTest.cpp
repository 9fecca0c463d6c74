// Value protection as the client runs it: the process-wide key store does the
// key exchange with an agent side written directly with OpenSSL, and every
// value a data-crypt object protects is read back by that agent side.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/AgentCrypto.h"
#include "support/CaptureLogger.h"
#include "support/ReleaseWatch.h"

using testsupport::AgentRsaKey;
using testsupport::Bytes;
using testsupport::le32;

namespace {

class DataCrypt : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_agent.reset(new AgentRsaKey(2048)); }
    static void TearDownTestSuite() { s_agent.reset(); }

    // The key exchange: the store takes the agent's public key, makes a key
    // and hands over its record, which the agent decrypts.
    void SetUp() override
    {
        ASSERT_TRUE(s_agent->ok());
        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_store, nullptr, 0, false));
        const Bytes der = s_agent->publicDer();
        ASSERT_EQ(0, m_store->SetPublicKey(der.data(), static_cast<unsigned int>(der.size())));
        ASSERT_EQ(0, m_store->GenerateSymmetricKey(m_ref));
        unsigned char wrapped[256];
        unsigned int length = sizeof wrapped;
        ASSERT_EQ(0, m_store->GetEncrKeyData(wrapped, length, 0xFFFFFFFF));
        const Bytes record = s_agent->decrypt(Bytes(wrapped, wrapped + length));
        ASSERT_EQ(36u, record.size());
        ASSERT_EQ(m_ref, le32(record.data()));
        memcpy(m_key, record.data() + 4, 32);
        ASSERT_EQ(0, CDataCrypt::CreateDataCrypt(m_crypt));
        ASSERT_NE(nullptr, m_crypt);
    }

    void TearDown() override
    {
        if (m_crypt != nullptr) {
            m_crypt->DestroyDataCrypt();
        }
        if (m_store != nullptr) {
            m_store->releaseInstance();
        }
        EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    }

    // What the agent reads out of a protected value.
    Bytes agentReads(const unsigned char* sealed, unsigned int length)
    {
        EXPECT_GE(length, 28u);
        EXPECT_EQ(m_ref, le32(sealed));
        EXPECT_EQ(length - 28, le32(sealed + 4));
        return testsupport::aesDecrypt(m_key, sealed + 28, le32(sealed + 8));
    }

    static std::unique_ptr<AgentRsaKey> s_agent;
    CSingletonObfuscationMgr* m_store = nullptr;
    unsigned int m_ref = 0;
    uint8_t m_key[32] = {};
    IDataCrypt* m_crypt = nullptr;
};
std::unique_ptr<AgentRsaKey> DataCrypt::s_agent;

}  // namespace

TEST_F(DataCrypt, ProtectedStringsAreReadByTheAgent)
{
    // Narrow "abc" travels with its NUL: 4 plain bytes, 48 in all.
    unsigned int length = 0;
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER, m_crypt->EncryptString("abc", nullptr, length));
    EXPECT_EQ(48u, length);
    unsigned char sealed[64];
    length = sizeof sealed;
    ASSERT_EQ(0, m_crypt->EncryptString("abc", sealed, length));
    ASSERT_EQ(48u, length);
    EXPECT_EQ(Bytes({'a', 'b', 'c', 0}), agentReads(sealed, length));

    char text[32];
    unsigned int textLength = sizeof text;
    ASSERT_EQ(0, m_crypt->DecryptString(sealed, length, text, textLength));
    EXPECT_EQ(4u, textLength);
    EXPECT_STREQ("abc", text);

    // Wide "abc": four 32-bit characters, 60 bytes in all.
    unsigned char* wide = nullptr;
    unsigned int wideLength = 0;
    ASSERT_EQ(0, m_crypt->EncryptStringAlloc(L"abc", wide, wideLength));
    ASSERT_EQ(60u, wideLength);
    const Bytes plain = agentReads(wide, wideLength);
    ASSERT_EQ(16u, plain.size());
    EXPECT_EQ('b', le32(&plain[4]));
    EXPECT_EQ(0u, le32(&plain[12]));
    wchar_t* back = nullptr;
    unsigned int backLength = 0;
    ASSERT_EQ(0, m_crypt->DecryptStringAlloc(wide, wideLength, back, backLength));
    EXPECT_EQ(16u, backLength);
    EXPECT_EQ(std::wstring(L"abc"), std::wstring(back));
    EXPECT_EQ(0, m_crypt->CryptMemFree(back, true));
    EXPECT_EQ(0, m_crypt->CryptMemFree(wide, false));
    EXPECT_EQ(0, m_crypt->CryptMemFree(nullptr, true));
}

// A value the agent protects with the exchanged key, laid out by hand.
TEST_F(DataCrypt, AgentProtectedValueIsRestored)
{
    const Bytes secret = {'p', 'w', 0};
    const Bytes cipher = testsupport::aesEncrypt(m_key, secret);
    ASSERT_EQ(16u, cipher.size());
    Bytes sealed;
    testsupport::putLe32(sealed, m_ref);
    testsupport::putLe32(sealed, 3 + 16);
    testsupport::putLe32(sealed, 16);
    sealed.insert(sealed.end(), 16, 0);
    sealed.insert(sealed.end(), cipher.begin(), cipher.end());
    sealed.insert(sealed.end(), 3, 0);

    unsigned int length = 0;
    EXPECT_EQ(DATACRYPT_ERROR_INSUFFICIENT_BUFFER,
              m_crypt->DecryptData(sealed.data(), static_cast<unsigned int>(sealed.size()), nullptr, length));
    EXPECT_EQ(32u, length);
    unsigned char out[32];
    ASSERT_EQ(0, m_crypt->DecryptData(sealed.data(), static_cast<unsigned int>(sealed.size()), out, length));
    EXPECT_EQ(secret, Bytes(out, out + length));

    unsigned char* alloc = nullptr;
    unsigned int allocLength = 0;
    ASSERT_EQ(0, m_crypt->DecryptDataAlloc(sealed.data(), static_cast<unsigned int>(sealed.size()), alloc,
                                           allocLength));
    EXPECT_EQ(secret, Bytes(alloc, alloc + allocLength));
    m_crypt->CryptMemFree(alloc, true);
}

// A decrypted block asked to be wiped goes back to the heap wiped, and
// decrypting leaves no released copy of the plain text behind (watched on the
// release itself).
TEST_F(DataCrypt, DecryptedBlockIsWipedBeforeRelease)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    const std::string secret = "a-password-long-enough-to-span-three-cipher-blocks!";
    unsigned char* sealed = nullptr;
    unsigned int sealedLength = 0;
    ASSERT_EQ(0, m_crypt->EncryptDataAlloc(reinterpret_cast<const unsigned char*>(secret.data()),
                                           static_cast<unsigned int>(secret.size()), sealed, sealedLength));
    {
        testsupport::ReleaseWatch watch(secret.substr(2, 40));
        unsigned char* plain = nullptr;
        unsigned int plainLength = 0;
        ASSERT_EQ(0, m_crypt->DecryptDataAlloc(sealed, sealedLength, plain, plainLength));
        ASSERT_EQ(secret.size(), plainLength);
        EXPECT_EQ(0, memcmp(secret.data(), plain, plainLength));  // no copy of our own
        EXPECT_EQ(0, m_crypt->CryptMemFree(plain, true));
        EXPECT_EQ(0, watch.copies());
    }
    {
        // The watch does see a block released without the wipe.
        testsupport::ReleaseWatch watch(secret.substr(2, 40));
        unsigned char* plain = nullptr;
        unsigned int plainLength = 0;
        ASSERT_EQ(0, m_crypt->DecryptDataAlloc(sealed, sealedLength, plain, plainLength));
        EXPECT_EQ(0, m_crypt->CryptMemFree(plain, false));
        EXPECT_EQ(1, watch.copies());
    }
    m_crypt->CryptMemFree(sealed, false);
}

TEST_F(DataCrypt, FailuresKeepOutputsClean)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    unsigned char* out = reinterpret_cast<unsigned char*>(1);
    unsigned int length = 7;
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptDataAlloc(nullptr, 4, out, length));
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ(0u, length);
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, m_crypt->EncryptString(static_cast<const char*>(nullptr), nullptr, length));

    // Input shorter than a header, or announcing more than it holds.
    const unsigned char shortInput[10] = {};
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, m_crypt->DecryptDataAlloc(shortInput, 10, out, length));
    unsigned char sealed[64];
    length = sizeof sealed;
    ASSERT_EQ(0, m_crypt->EncryptData(reinterpret_cast<const unsigned char*>("abcd"), 4, sealed, length));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, m_crypt->DecryptDataAlloc(sealed, length - 1, out, length));
    // Each refusal is logged by the decryption and again by the allocating form.
    EXPECT_EQ(2u, store->count("CSingletonObfuscationMgr::SymmetricDecrypt"));
    EXPECT_EQ(2u, store->count("CDataCrypt::DecryptData"));

    // A value whose key has been removed.
    length = sizeof sealed;
    ASSERT_EQ(0, m_crypt->EncryptData(reinterpret_cast<const unsigned char*>("abcd"), 4, sealed, length));
    ASSERT_EQ(0, m_store->RemoveSymmetricKey(m_ref));
    unsigned char plain[32];
    unsigned int plainLength = sizeof plain;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, m_crypt->DecryptData(sealed, 48, plain, plainLength));
    out = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, m_crypt->DecryptDataAlloc(sealed, 48, out, length));
    EXPECT_EQ(nullptr, out);
    length = sizeof sealed;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND,
              m_crypt->EncryptData(reinterpret_cast<const unsigned char*>("abcd"), 4, sealed, length));
    EXPECT_EQ(0u, length);
}

TEST(DataCryptWithoutKeyStore, FactoryFails)
{
    ASSERT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    IDataCrypt* crypt = reinterpret_cast<IDataCrypt*>(1);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NULL_POINTER, CDataCrypt::CreateDataCrypt(crypt));
    EXPECT_EQ(nullptr, crypt);
}
