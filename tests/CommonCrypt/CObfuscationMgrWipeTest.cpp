// The symmetric keys agreed with the agent go back to the heap only wiped,
// whichever way they leave the key store (watched on the release itself).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CommonCrypt/CObfuscationMgr.h"
#include "support/AgentCrypto.h"
#include "support/ReleaseWatch.h"

using testsupport::Bytes;
using testsupport::putLe32;

namespace {

const uint8_t KEY_FILL = 0xA0;

// A 36-byte key record: reference number, then the 32 key bytes.
Bytes keyRecord(uint32_t ref)
{
    Bytes record;
    putLe32(record, ref);
    for (uint8_t i = 0; i < 32; ++i) {
        record.push_back(static_cast<uint8_t>(KEY_FILL + i));
    }
    return record;
}

std::string keyBytes()
{
    std::string key;
    for (uint8_t i = 0; i < 32; ++i) {
        key.push_back(static_cast<char>(KEY_FILL + i));
    }
    return key;
}

// Hands the manager the key as the agent does.
void addKey(CObfuscationMgr& mgr, uint32_t ref)
{
    unsigned int size = 0;
    ASSERT_EQ(OBFUSCATIONMGR_ERROR_INSUFFICIENT_BUFFER, mgr.GetPublicKey(nullptr, size));
    Bytes der(size);
    ASSERT_EQ(0, mgr.GetPublicKey(der.data(), size));
    Bytes wrapped = testsupport::rsaEncrypt(der, keyRecord(ref));
    ASSERT_EQ(256u, wrapped.size());
    unsigned int added = 0;
    ASSERT_EQ(0, mgr.AddEncrSymmetricKey(wrapped.data(), 256, added));
    ASSERT_EQ(ref, added);
}

TEST(ObfuscationMgrWipe, ReleasedSymmetricKeysAreWipedFirst)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    long status = -1;
    CObfuscationMgr mgr(status, false);
    ASSERT_EQ(0, status);

    addKey(mgr, 7);
    {
        testsupport::ReleaseWatch watch(keyBytes());
        ASSERT_EQ(0, mgr.RemoveSymmetricKey(7));
        EXPECT_EQ(0, watch.copies());
    }
    addKey(mgr, 8);
    {
        testsupport::ReleaseWatch watch(keyBytes());
        mgr.DeleteSymmetricKeys();
        EXPECT_EQ(0, watch.copies());
    }
    {
        long again = -1;
        std::unique_ptr<CObfuscationMgr> other(new CObfuscationMgr(again, false));
        ASSERT_EQ(0, again);
        addKey(*other, 9);
        ASSERT_EQ(0, other->SetActiveSymmetricKey(9));
        testsupport::ReleaseWatch watch(keyBytes());
        other.reset();
        EXPECT_EQ(0, watch.copies());
    }
}

}  // namespace
