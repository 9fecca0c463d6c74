#include "CommonCrypt/Certificates/COpensslUtility.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <openssl/err.h>
#include <openssl/evp.h>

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

}  // namespace
