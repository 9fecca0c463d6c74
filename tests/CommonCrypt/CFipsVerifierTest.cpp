/*
 * Switches FIPS on and off through the verifier and checks the effect on OpenSSL's process-wide
 * default properties. Building a SHA-256 hash is the probe that shows whether digests can still be
 * obtained. The tests share that global state, so the fixture resets it after each one.
 */
#include "CommonCrypt/CFipsVerifier.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "CommonCrypt/Hash/CHash.h"

namespace {

class CFipsVerifierTest : public ::testing::Test {
protected:
    // Runs even when an assertion ended the test early, so forced FIPS properties and queued
    // errors do not reach the next test.
    void TearDown() override
    {
        EVP_default_properties_enable_fips(nullptr, 0);
        ERR_clear_error();
    }

    static long sha256Status()
    {
        // Starts at -1 so that a status left unwritten cannot pass for success.
        long status = -1;
        COpenSSLHash hash(status, "sha256");
        return status;
    }

    CFipsVerifier verifier;
};

// The machine's crypto library has no FIPS provider: turning FIPS on fails
// with its status and leaves the library as it was.
TEST_F(CFipsVerifierTest, EnableFailsCleanlyWithoutAProvider)
{
    ASSERT_FALSE(verifier.IsFipsEnabled());
    EXPECT_EQ(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED, verifier.EnableFips());
    EXPECT_FALSE(verifier.IsFipsEnabled());
    // Zero means the failed attempt left nothing in the error queue, where later code could take
    // it for its own failure.
    EXPECT_EQ(0u, ERR_peek_error());
    EXPECT_EQ(0, sha256Status());
    EXPECT_STREQ("The FIPS verification of the OpenSSL libraries have failed. Reinstalling Tavik Quillon might fix "
                 "this issue.",
                 CFipsVerifier::MapStatusToString(FIPSVERIFIER_ERROR_OPENSSL_VERIFICATION_FAILED));
}

TEST_F(CFipsVerifierTest, AlreadyOnAndOff)
{
    EXPECT_EQ(0, verifier.DisableFips());  // already off

    // FIPS properties switched on behind its back: digests now need FIPS
    // implementations, which this library lacks.
    ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
    EXPECT_TRUE(verifier.IsFipsEnabled());
    // Returns 0 where the test above gets a failure, because FIPS already counts as on.
    EXPECT_EQ(0, verifier.EnableFips());
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, sha256Status());

    EXPECT_EQ(0, verifier.DisableFips());
    EXPECT_FALSE(verifier.IsFipsEnabled());
    EXPECT_EQ(0, sha256Status());
}

TEST_F(CFipsVerifierTest, StatusTextsAndStrictFlag)
{
    EXPECT_STREQ("FIPS is not currently supported on this platform.",
                 CFipsVerifier::MapStatusToString(FIPSVERIFIER_ERROR_UNSUPPORTED_PLATFORM));
    EXPECT_STREQ("Unable to verify the necessary registry keys for FIPS.",
                 CFipsVerifier::MapStatusToString(FIPSVERIFIER_ERROR_REGISTRY_ACCESS));
    EXPECT_STREQ(
        "FIPS compliant algorithms for encryption, hashing, and signing have not been enabled on this system.",
        CFipsVerifier::MapStatusToString(FIPSVERIFIER_ERROR_BAD_FIPS_MODE_REGISTRY));
    // 0 is not a failure status and gets the general text.
    EXPECT_STREQ("Failed to verify FIPS mode.", CFipsVerifier::MapStatusToString(0));

    EXPECT_FALSE(CFipsVerifier::IsStrict());
    CFipsVerifier::SetStrict(true);
    EXPECT_TRUE(CFipsVerifier::IsStrict());
    // The flag is static and TearDown leaves it alone, so it is put back here.
    CFipsVerifier::SetStrict(false);
}

}  // namespace
