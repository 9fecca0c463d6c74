// The key store against an agent side written directly with OpenSSL: the key
// record the client hands over, protected values in both directions, their
// serialized form byte by byte, and the refusals.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <cstring>
#include <memory>
#include <string>

#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/CObfuscationMgr.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/AgentCrypto.h"
#include "support/CaptureLogger.h"

using testsupport::AgentRsaKey;
using testsupport::Bytes;
using testsupport::le32;
using testsupport::putLe32;

namespace {

// A 36-byte key record: reference number, then 32 key bytes.
Bytes keyRecord(uint32_t ref, uint8_t fill)
{
    Bytes record;
    putLe32(record, ref);
    for (uint8_t i = 0; i < 32; ++i) {
        record.push_back(static_cast<uint8_t>(fill + i));
    }
    return record;
}

// A serialized protected value laid out by hand.
Bytes protectedValue(uint32_t ref, uint32_t bufLen, const Bytes& cipher, size_t filler)
{
    Bytes out;
    putLe32(out, ref);
    putLe32(out, bufLen);
    putLe32(out, static_cast<uint32_t>(cipher.size()));
    out.insert(out.end(), 16, 0);
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), filler, 0xEE);
    return out;
}

Bytes serialize(const ObfuscatedData* value)
{
    unsigned int size = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, CObfuscationMgr::SerializeObfuscatedData(value, size, nullptr));
    Bytes out(size);
    EXPECT_EQ(0, CObfuscationMgr::SerializeObfuscatedData(value, size, out.data()));
    return out;
}

// Protects text with the manager's active key and serializes it.
Bytes protect(CObfuscationMgr& mgr, const std::string& text)
{
    ObfuscatedData* value = nullptr;
    EXPECT_EQ(0, mgr.SymmetricEncrypt(reinterpret_cast<const unsigned char*>(text.data()),
                                      static_cast<unsigned int>(text.size()), value));
    Bytes out = value != nullptr ? serialize(value) : Bytes();
    CObfuscationMgr::FreeObfuscatedData(value);
    return out;
}

// Deserializes and restores; the status, and the text on success.
long restore(CObfuscationMgr& mgr, const Bytes& serialized, std::string& text)
{
    ObfuscatedData* value = nullptr;
    long rc = CObfuscationMgr::DeserializeToObfuscatedData(serialized.data(),
                                                           static_cast<unsigned int>(serialized.size()), value);
    if (rc != 0) {
        return rc;
    }
    unsigned int length = value->uiDataLen + 16;
    std::string out(length, '\0');
    rc = mgr.SymmetricDecrypt(value, reinterpret_cast<unsigned char*>(&out[0]), length);
    CObfuscationMgr::FreeObfuscatedData(value);
    if (rc == 0) {
        text = out.substr(0, length);
    }
    return rc;
}

class ObfuscationMgr : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_agent.reset(new AgentRsaKey(2048)); }
    static void TearDownTestSuite() { s_agent.reset(); }
    static std::unique_ptr<AgentRsaKey> s_agent;
};
std::unique_ptr<AgentRsaKey> ObfuscationMgr::s_agent;

}  // namespace

// The client's side of the key exchange: the key record it sends decrypts
// with the agent's private key, and values protected with that key decrypt
// with plain AES-256-ECB; values the agent protects decrypt in the client.
TEST_F(ObfuscationMgr, KeyHandOverAndValuesInteroperateWithTheAgentSide)
{
    ASSERT_TRUE(s_agent->ok());
    const Bytes agentPublic = s_agent->publicDer();
    long status = -1;
    CObfuscationMgr mgr(status, agentPublic.data(), static_cast<unsigned int>(agentPublic.size()), false);
    ASSERT_EQ(0, status);

    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    EXPECT_NE(0xFFFFFFFFu, ref);
    unsigned char encrypted[256];
    unsigned int encryptedLength = sizeof encrypted;
    ASSERT_EQ(0, mgr.GetEncrKeyData(encrypted, encryptedLength, 0xFFFFFFFF));
    ASSERT_EQ(256u, encryptedLength);

    const Bytes record = s_agent->decrypt(Bytes(encrypted, encrypted + encryptedLength));
    ASSERT_EQ(36u, record.size());
    EXPECT_EQ(ref, le32(record.data()));
    const uint8_t* key = record.data() + 4;

    // "hello": header, 21-byte data area, 16 cipher bytes, 5 filler bytes.
    const Bytes sealed = protect(mgr, "hello");
    ASSERT_EQ(49u, sealed.size());
    EXPECT_EQ(ref, le32(&sealed[0]));
    EXPECT_EQ(21u, le32(&sealed[4]));
    EXPECT_EQ(16u, le32(&sealed[8]));
    EXPECT_EQ(Bytes(16, 0), Bytes(sealed.begin() + 12, sealed.begin() + 28));
    const Bytes plain = testsupport::aesDecrypt(key, &sealed[28], 16);
    EXPECT_EQ("hello", std::string(plain.begin(), plain.end()));

    // The agent's own protected value of 16 bytes: 32 cipher bytes, 60 in all.
    const std::string text = "0123456789abcdef";
    const Bytes cipher = testsupport::aesEncrypt(key, Bytes(text.begin(), text.end()));
    ASSERT_EQ(32u, cipher.size());
    const Bytes fromAgent = protectedValue(ref, 32, cipher, 0);
    ASSERT_EQ(60u, fromAgent.size());
    std::string restored;
    EXPECT_EQ(0, restore(mgr, fromAgent, restored));
    EXPECT_EQ(text, restored);

    // This manager holds only the agent's public key.
    unsigned char out[256];
    unsigned int outLength = 256;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY, mgr.PrivateDecrypt(encrypted, 256, out, outLength));
}

// The receiving side: the public key is a 2048-bit RSAPublicKey with exponent
// 65537, and a key record encrypted to it is installed under its reference.
TEST_F(ObfuscationMgr, OwnKeyPairReceivesKeyRecords)
{
    long status = -1;
    CObfuscationMgr mgr(status, false);
    ASSERT_EQ(0, status);
    unsigned int size = 0;
    ASSERT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetPublicKey(nullptr, size));
    Bytes der(size);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), size));
    unsigned long exponent = 0;
    EXPECT_EQ(2048u, testsupport::rsaBits(der, &exponent));
    EXPECT_EQ(65537ul, exponent);

    const Bytes record = keyRecord(0x01020304, 0x40);
    Bytes wrapped = testsupport::rsaEncrypt(der, record);
    ASSERT_EQ(256u, wrapped.size());
    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.AddEncrSymmetricKey(wrapped.data(), 256, ref));
    EXPECT_EQ(0x01020304u, ref);

    const Bytes sealed = protect(mgr, "secret");
    ASSERT_EQ(50u, sealed.size());
    EXPECT_EQ(0x01020304u, le32(&sealed[0]));
    const Bytes plain = testsupport::aesDecrypt(&record[4], &sealed[28], le32(&sealed[8]));
    EXPECT_EQ("secret", std::string(plain.begin(), plain.end()));

    // The same reference again is refused and adds nothing.
    wrapped = testsupport::rsaEncrypt(der, keyRecord(0x01020304, 0x90));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_DUPLICATE_SYMMETRIC_KEY, mgr.AddEncrSymmetricKey(wrapped.data(), 256, ref));
    EXPECT_EQ(0xFFFFFFFFu, ref);
    EXPECT_EQ(0x01020304u, le32(&protect(mgr, "x")[0]));
    // Too short to be a key record.
    wrapped = testsupport::rsaEncrypt(der, Bytes(20, 1));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.AddEncrSymmetricKey(wrapped.data(), 256, ref));
}

// Key data given to an instance that has not made its key pair yet makes the
// pair and is decrypted with it: data that is no record for that pair fails
// with the decryption's own status, logged.
TEST_F(ObfuscationMgr, KeyDataForAFreshInstanceIsDecrypted)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    long status = -1;
    CObfuscationMgr fresh(status, false);
    ASSERT_EQ(0, status);
    Bytes junk(256, 0x5A);
    unsigned int ref = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, fresh.AddEncrSymmetricKey(junk.data(), 256, ref));
    EXPECT_EQ(0xFFFFFFFFu, ref);
    EXPECT_TRUE(store->has("CObfuscationMgr::PrivateDecrypt"));

    // The pair made then is the one a record must be encrypted to.
    unsigned int size = 600;
    Bytes der(size);
    ASSERT_EQ(0, fresh.GetPublicKey(der.data(), size));
    der.resize(size);
    Bytes wrapped = testsupport::rsaEncrypt(der, keyRecord(0x0A0B0C0D, 0x11));
    ASSERT_EQ(0, fresh.AddEncrSymmetricKey(wrapped.data(), 256, ref));
    EXPECT_EQ(0x0A0B0C0Du, ref);

    // An instance that holds a peer's public key has no private half.
    const Bytes agentPublic = s_agent->publicDer();
    CObfuscationMgr peer(status, agentPublic.data(), static_cast<unsigned int>(agentPublic.size()), false);
    ASSERT_EQ(0, status);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NO_PRIVATE_KEY, peer.AddEncrSymmetricKey(junk.data(), 256, ref));
}

TEST_F(ObfuscationMgr, PeerKeysBelow2048BitsOrMalformedAreRefused)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    AgentRsaKey weak(1024);
    ASSERT_TRUE(weak.ok());
    const Bytes weakDer = weak.publicDer();
    long status = -1;
    CObfuscationMgr mgr(status, false);
    ASSERT_EQ(0, status);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
              mgr.SetPublicKey(weakDer.data(), static_cast<unsigned int>(weakDer.size())));
    unsigned int size = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, mgr.GetPublicKey(nullptr, size));
    bool logged = false;
    for (const std::string& text : store->texts()) {
        logged |= text.find("1024 bits refused") != std::string::npos;
    }
    EXPECT_TRUE(logged);

    const unsigned char garbage[] = {0x30, 0x82, 0x01, 0x0A, 0x02};
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, mgr.SetPublicKey(garbage, sizeof garbage));

    long weakStatus = -1;
    CObfuscationMgr weakMgr(weakStatus, weakDer.data(), static_cast<unsigned int>(weakDer.size()), false);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, weakStatus);
}

// An odd number of the given bits with no prime factor below 1000, as
// big-endian bytes: the shape of a modulus the cheap checks let through.
Bytes oddWithoutSmallFactors(int bits)
{
    BIGNUM* k = BN_new();
    bool found = false;
    while (!found && BN_rand(k, bits, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ODD) == 1) {
        found = true;
        for (BN_ULONG p = 3; found && p < 1000; p += 2) {
            found = BN_mod_word(k, p) != 0;
        }
    }
    Bytes out(static_cast<size_t>(BN_num_bytes(k)));
    BN_bn2bin(k, out.data());
    BN_free(k);
    return out;
}

// A 2048-bit key can still seal nothing: exponent 1 sends the value in
// clear; an even exponent or modulus, or a modulus with a small factor, is
// no RSA key at all; sizes past the bounds only make each seal costly. The
// keys are written byte by byte around a real modulus.
TEST_F(ObfuscationMgr, DegenerateRsaKeysAreRefused)
{
    auto store = std::make_shared<testsupport::CaptureStore>();
    long logStatus = -1;
    CAppLog log(logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(store));

    AgentRsaKey real(2048);
    ASSERT_TRUE(real.ok());
    const Bytes n = testsupport::rsaModulus2048(real.publicDer());
    ASSERT_EQ(256u, n.size());
    Bytes even = n;
    even.back() &= 0xFE;
    // Three times an odd 2046-bit number: 2048 bits with a factor of 3.
    BIGNUM* k = BN_new();
    ASSERT_EQ(1, BN_rand(k, 2046, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    ASSERT_EQ(1, BN_mul_word(k, 3));
    Bytes smallFactor(256);
    ASSERT_EQ(256, BN_bn2binpad(k, smallFactor.data(), 256));
    // The largest prime the small-factor test knows, times a 2038-bit number.
    ASSERT_EQ(1, BN_rand(k, 2038, BN_RAND_TOP_TWO, BN_RAND_BOTTOM_ODD));
    ASSERT_EQ(1, BN_mul_word(k, 997));
    Bytes factor997(256);
    ASSERT_EQ(256, BN_bn2binpad(k, factor997.data(), 256));
    BN_free(k);
    const Bytes largest = oddWithoutSmallFactors(16384);
    const Bytes tooLarge = oddWithoutSmallFactors(16385);
    // 2^63 + 1 and 2^64 + 1: odd exponents of 64 and 65 bits.
    const Bytes exponent64 = {0x80, 0, 0, 0, 0, 0, 0, 0x01};
    const Bytes exponent65 = {0x01, 0, 0, 0, 0, 0, 0, 0, 0x01};

    const struct {
        const char* what;
        Bytes modulus;
        Bytes exponent;
        bool accepted;
    } cases[] = {
        {"exponent 65537", n, {0x01, 0x00, 0x01}, true},
        {"exponent 3", n, {0x03}, true},
        {"exponent 1", n, {0x01}, false},
        {"exponent 1, long form", n, {0x00, 0x00, 0x01}, false},
        {"exponent 0", n, {0x00}, false},
        {"exponent 2", n, {0x02}, false},
        {"exponent 65536", n, {0x01, 0x00, 0x00}, false},
        {"even modulus", even, {0x01, 0x00, 0x01}, false},
        {"modulus with a factor of 3", smallFactor, {0x01, 0x00, 0x01}, false},
        {"modulus with a factor of 997", factor997, {0x01, 0x00, 0x01}, false},
        {"exponent of 64 bits", n, exponent64, true},
        {"exponent of 65 bits", n, exponent65, false},
        {"modulus of 16384 bits", largest, {0x01, 0x00, 0x01}, true},
        {"modulus of 16385 bits", tooLarge, {0x01, 0x00, 0x01}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes der = testsupport::rsaPublicDerOf(c.modulus, c.exponent);
        long status = -1;
        CObfuscationMgr mgr(status, false);
        ASSERT_EQ(0, status);
        store->clear();
        const long rc = mgr.SetPublicKey(der.data(), static_cast<unsigned int>(der.size()));
        unsigned int size = 0;
        if (c.accepted) {
            EXPECT_EQ(0, rc);
            EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetPublicKey(nullptr, size));
        } else {
            EXPECT_NE(0, rc);
            EXPECT_EQ(OBFUSCATIONMGR_ERROR_NOT_INITIALIZED, mgr.GetPublicKey(nullptr, size));
        }
    }
}

TEST_F(ObfuscationMgr, RsaBufferRules)
{
    const Bytes agentPublic = s_agent->publicDer();
    long status = -1;
    CObfuscationMgr mgr(status, agentPublic.data(), static_cast<unsigned int>(agentPublic.size()), false);
    ASSERT_EQ(0, status);
    unsigned char out[300];
    const unsigned char data[] = {1, 2, 3};
    for (unsigned int wrong : {255u, 257u, 0u}) {
        unsigned int length = wrong;
        EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.PublicEncrypt(data, 3, out, length));
        EXPECT_EQ(256u, length);
    }
    unsigned int length = 256;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.PublicEncrypt(nullptr, 0, out, length));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.GetEncrKeyData(out, length, 0xFFFFFFFF));
}

// Key choice: the newest key by default, an explicitly active one, and the
// newest remaining one after the active key is removed; earlier values keep
// decrypting with the key they name.
TEST_F(ObfuscationMgr, KeySelectionAndRotation)
{
    long status = -1;
    CObfuscationMgr mgr(status, false);
    ASSERT_EQ(0, status);
    unsigned int size = 0;
    mgr.GetPublicKey(nullptr, size);
    Bytes der(size);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), size));

    ObfuscatedData* value = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND,
              mgr.SymmetricEncrypt(reinterpret_cast<const unsigned char*>("a"), 1, value));
    CObfuscationMgr::FreeObfuscatedData(value);
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SetActiveSymmetricKey(0xFFFFFFFF));

    // Known keys, so that decrypting with the wrong one fails the same way on
    // every run.
    unsigned int first = 0;
    unsigned int second = 0;
    Bytes wrapped = testsupport::rsaEncrypt(der, keyRecord(11, 0x00));
    ASSERT_EQ(0, mgr.AddEncrSymmetricKey(wrapped.data(), 256, first));
    const Bytes byFirst = protect(mgr, "old value");
    wrapped = testsupport::rsaEncrypt(der, keyRecord(22, 0x80));
    ASSERT_EQ(0, mgr.AddEncrSymmetricKey(wrapped.data(), 256, second));
    EXPECT_EQ(22u, le32(&protect(mgr, "new")[0]));

    std::string text;
    EXPECT_EQ(0, restore(mgr, byFirst, text));
    EXPECT_EQ("old value", text);
    Bytes misnamed = byFirst;
    misnamed[0] = 22;  // names the other key
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_OPENSSL_LIB, restore(mgr, misnamed, text));
    misnamed[0] = 33;  // names no key
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, restore(mgr, misnamed, text));

    EXPECT_EQ(0, mgr.SetActiveSymmetricKey(first));
    EXPECT_EQ(11u, le32(&protect(mgr, "x")[0]));
    EXPECT_EQ(0, mgr.RemoveSymmetricKey(first));
    EXPECT_EQ(22u, le32(&protect(mgr, "x")[0]));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, restore(mgr, byFirst, text));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.RemoveSymmetricKey(first));

    mgr.DeleteSymmetricKeys();
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_SYMMETRIC_KEY_NOT_FOUND, mgr.SetActiveSymmetricKey(0xFFFFFFFF));
}

// Lengths of protected values: data area plain + 16, cipher text the next
// multiple of 16 above the plain length, plain + 44 bytes in all.
TEST_F(ObfuscationMgr, ProtectedValueSizes)
{
    long status = -1;
    CObfuscationMgr mgr(status, false);
    ASSERT_EQ(0, status);
    unsigned int ref = 0;
    ASSERT_EQ(0, mgr.GenerateSymmetricKey(ref));
    for (size_t n : {1u, 5u, 15u, 16u, 17u, 100u}) {
        SCOPED_TRACE(n);
        const std::string text(n, 'q');
        const Bytes sealed = protect(mgr, text);
        ASSERT_EQ(n + 44, sealed.size());
        EXPECT_EQ(n + 16, le32(&sealed[4]));
        EXPECT_EQ(16 * (n / 16 + 1), le32(&sealed[8]));
        std::string back;
        EXPECT_EQ(0, restore(mgr, sealed, back));
        EXPECT_EQ(text, back);
    }
    ObfuscatedData* value = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, mgr.SymmetricEncrypt(nullptr, 3, value));
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
              mgr.SymmetricEncrypt(reinterpret_cast<const unsigned char*>("x"), 0, value));
    EXPECT_EQ(nullptr, value);

    // The size query of a decryption names the cipher length + 16.
    const Bytes sealed = protect(mgr, "abcd");
    ObfuscatedData* parsed = nullptr;
    ASSERT_EQ(0, CObfuscationMgr::DeserializeToObfuscatedData(sealed.data(), 48, parsed));
    unsigned int length = 0;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.SymmetricDecrypt(parsed, nullptr, length));
    EXPECT_EQ(32u, length);
    CObfuscationMgr::FreeObfuscatedData(parsed);
}

// Outside bytes: the header is read with 64-bit sums and bounded, so no
// announced length can make the reader go past the input.
TEST_F(ObfuscationMgr, MalformedSerializedValuesAreRefused)
{
    const Bytes cipher(16, 0xAB);
    const struct {
        const char* name;
        Bytes bytes;
        long status;
    } cases[] = {
        {"shorter than the header", Bytes(27, 0), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"data area past the input", protectedValue(1, 21, cipher, 4), OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER},
        {"data area wraps 32 bits", protectedValue(1, 0xFFFFFFF0, cipher, 0), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"data area too large", protectedValue(1, (1u << 20) + 17, cipher, 0), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"cipher past the data area", protectedValue(1, 8, cipher, 0), OBFUSCATIONMGR_ERROR_BAD_PARAMETER},
        {"exact", protectedValue(1, 21, cipher, 5), 0},
        {"trailing bytes ignored", protectedValue(1, 16, cipher, 9), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ObfuscatedData* value = nullptr;
        EXPECT_EQ(c.status, CObfuscationMgr::DeserializeToObfuscatedData(
                                c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), value));
        EXPECT_EQ(c.status == 0, value != nullptr);
        CObfuscationMgr::FreeObfuscatedData(value);
    }
    ObfuscatedData* value = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER, CObfuscationMgr::DeserializeToObfuscatedData(nullptr, 60, value));
}

TEST(SingletonObfuscationMgr, OneInstanceCountedAcquisitions)
{
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
    CSingletonObfuscationMgr* instance = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(instance, nullptr, 0, false));
    ASSERT_NE(nullptr, instance);
    CSingletonObfuscationMgr* second = nullptr;
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_ALREADY_INITIALIZED,
              CSingletonObfuscationMgr::createSingletonInstance(second, nullptr, 0, false));
    EXPECT_EQ(nullptr, second);

    CSingletonObfuscationMgr* acquired = CSingletonObfuscationMgr::acquireInstance();
    EXPECT_EQ(instance, acquired);
    unsigned int ref = 0;
    EXPECT_EQ(0, acquired->GenerateSymmetricKey(ref));
    acquired->releaseInstance();
    EXPECT_EQ(instance, CSingletonObfuscationMgr::acquireInstance());
    instance->releaseInstance();
    instance->releaseInstance();
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());

    // A failed construction registers nothing.
    AgentRsaKey weak(1024);
    const Bytes weakDer = weak.publicDer();
    EXPECT_EQ(OBFUSCATIONMGR_ERROR_BAD_PARAMETER,
              CSingletonObfuscationMgr::createSingletonInstance(
                  instance, weakDer.data(), static_cast<unsigned int>(weakDer.size()), false));
    EXPECT_EQ(nullptr, instance);
    EXPECT_EQ(nullptr, CSingletonObfuscationMgr::acquireInstance());
}
