// The TLS policy sets its floor, suites and security level itself, whatever
// OpenSSL's defaults or the system configuration allow. CTest runs this file
// a second time under an OpenSSL configuration that allows everything.
#include "Common/HttpSession/TlsPolicy.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <string>

namespace {

TEST(TlsPolicy, FloorSuitesAndLevelAreTheClientsOwn)
{
    SSL_CTX* bare = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, bare);
    if (std::getenv("OPENSSL_CONF") != nullptr) {
        // The permissive configuration is in force: without the policy a
        // context would speak TLS 1.0 at level 0.
        EXPECT_LT(SSL_CTX_get_min_proto_version(bare), TLS1_2_VERSION);
        EXPECT_EQ(0, SSL_CTX_get_security_level(bare));
    }
    SSL_CTX_free(bare);

    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(nullptr, ctx);
    TlsPolicy::Refused failed = TlsPolicy::Refused::Context;
    ASSERT_TRUE(TlsPolicy::Apply(ctx, failed)) << TlsPolicy::Name(failed);
    EXPECT_EQ(TLS1_2_VERSION, SSL_CTX_get_min_proto_version(ctx));
    EXPECT_EQ(2, SSL_CTX_get_security_level(ctx));
    // Every suite offered is a TLS 1.3 one or TLS 1.2 with ECDHE and AEAD.
    STACK_OF(SSL_CIPHER)* suites = SSL_CTX_get_ciphers(ctx);
    ASSERT_NE(nullptr, suites);
    ASSERT_GT(sk_SSL_CIPHER_num(suites), 0);
    for (int i = 0; i < sk_SSL_CIPHER_num(suites); ++i) {
        const SSL_CIPHER* suite = sk_SSL_CIPHER_value(suites, i);
        SCOPED_TRACE(SSL_CIPHER_get_name(suite));
        EXPECT_TRUE(SSL_CIPHER_is_aead(suite));
        const int kx = SSL_CIPHER_get_kx_nid(suite);
        EXPECT_TRUE(kx == NID_kx_ecdhe || kx == NID_kx_any);
    }
    SSL_CTX_free(ctx);
}

}  // namespace
