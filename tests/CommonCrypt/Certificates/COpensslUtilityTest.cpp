#include "CommonCrypt/Certificates/COpensslUtility.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <cstdio>
#include <string>

#include "support/CapturedLog.h"
#include "support/OwnProcess.h"

namespace {

TEST(COpensslUtilityTest, GenerateKey)
{
    char first[65];
    char second[65];
    ASSERT_EQ(0, COpensslUtility::GenerateKey(first, sizeof first, 32));
    ASSERT_EQ(0, COpensslUtility::GenerateKey(second, sizeof second, 32));
    ASSERT_EQ(64u, strlen(first));
    for (const char c : std::string(first)) {
        EXPECT_TRUE(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'F')) << c;
    }
    EXPECT_STRNE(first, second);

    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(first, 64, 32));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GenerateKey(nullptr, 65, 32));
}

TEST(COpensslUtilityTest, ErrorQueue)
{
    COpensslUtility::InitOpenSSL(true);
    ERR_clear_error();
    unsigned long code = 99;
    char text[256];
    ASSERT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, text, sizeof text));
    EXPECT_EQ(0u, code);
    EXPECT_STREQ("unknown", text);

    // Two failures queued: the most recent one is reported and the queue emptied.
    EXPECT_EQ(nullptr, EVP_MD_fetch(nullptr, "no-such-digest", nullptr));
    EXPECT_EQ(nullptr, EVP_CIPHER_fetch(nullptr, "no-such-cipher", nullptr));
    const unsigned long newest = ERR_peek_last_error();
    ASSERT_NE(0u, newest);
    char small[16];
    ASSERT_EQ(0, COpensslUtility::GetLastOpenSSLError(code, small, sizeof small));
    EXPECT_EQ(newest, code);
    EXPECT_EQ(15u, strlen(small));
    EXPECT_EQ(0u, ERR_peek_error());

    EXPECT_EQ(nullptr, EVP_MD_fetch(nullptr, "no-such-digest", nullptr));
    EXPECT_NE(std::string::npos, COpensslUtility::GetLastOpenSSLError().find("unsupported"));

    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, nullptr, 10));
    EXPECT_EQ(OPENSSLUTILITY_ERROR_BAD_PARAMETER, COpensslUtility::GetLastOpenSSLError(code, text, 0));
}

// The process draws its randomness from the hash DRBG once the library is
// initialised: the generators in use name their algorithm, and the ones the
// library made for randomness drawn before the choice keep theirs. A fresh
// process, so that no earlier test has drawn any.
TEST(COpensslUtilityTest, TheProcessRandomGeneratorIsTheHashDrbg)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            COpensslUtility::InitOpenSSL(true);
            char key[65];
            if (COpensslUtility::GenerateKey(key, sizeof key, 32) != 0) {
                _exit(2);
            }
            for (EVP_RAND_CTX* drbg : {RAND_get0_primary(nullptr), RAND_get0_public(nullptr)}) {
                if (drbg == nullptr || std::string(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(drbg))) != "HASH-DRBG") {
                    _exit(3);
                }
            }
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A generator that cannot be had: the record names RAND_bytes with the
// library's own error code, and the call answers the module's status.
TEST(COpensslUtilityTest, AFailedDrawLogsTheLibrarysCode)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    ASSERT_EQ(1, RAND_set_DRBG_type(nullptr, "NO-SUCH-DRBG", nullptr, nullptr, nullptr));
    unsigned char probe[8];
    ASSERT_NE(1, RAND_bytes(probe, sizeof probe));
    const unsigned long code = ERR_peek_last_error();
    ASSERT_NE(0u, code);
    ERR_clear_error();
    testsupport::CapturedLog log;
    char key[65];
    EXPECT_EQ(OPENSSLUTILITY_ERROR_OPENSSL_LIBRARY, COpensslUtility::GenerateKey(key, sizeof key, 32));
    char hex[16];
    std::snprintf(hex, sizeof hex, "(0x%.8lX)", code & 0xFFFFFFFFul);
    EXPECT_TRUE(log.has("Invoked Function: RAND_bytes\nReturn Code: " + std::to_string(static_cast<int>(code)) +
                        " " + hex))
        << hex;
}

}  // namespace
