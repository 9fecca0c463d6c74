// A certificate decode that fails must free nothing its caller frees: OpenSSL
// frees the object it was asked to decode into when the bytes do not parse.
// The checks run with every libcrypto allocation quarantined, since the
// sanitizers do not see inside libcrypto.
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "support/CryptoQuarantine.h"
#include "support/OwnProcess.h"
#include "support/TestPki.h"

namespace {

// Bytes that are no certificate, each failing at another depth of the decode.
std::vector<std::string> malformedCertificates()
{
    const std::string der = testpki::makeCa("Decode", testpki::KeyKind::Ec).der();
    std::string badInnerLength = der;
    badInnerLength[5] = static_cast<char>(0x7f);  // the TBS certificate claims more than there is
    return {std::string("\x01\x02\x03", 3), der.substr(0, der.size() / 2), der.substr(0, der.size() - 1),
            badInnerLength};
}

TEST(CryptoQuarantine, FailedCertificateDecodesFreeNothingTwice)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    ASSERT_TRUE(testsupport::CryptoQuarantine::Installed());

    for (const std::string& bad : malformedCertificates()) {
        SCOPED_TRACE(bad.size());
        const auto* p = reinterpret_cast<const unsigned char*>(bad.data());
        const auto n = static_cast<unsigned int>(bad.size());

        X509* pX509 = nullptr;
        EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, COpenSSLCertUtils::GetX509FromDER(n, p, pX509));
        EXPECT_EQ(nullptr, pX509);

        long rc = -1;
        CCertPKCS7 bundle(rc);
        ASSERT_EQ(0, rc);
        EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, bundle.AddCertToPKCS7(n, p));
        STACK_OF(X509)* pStack = nullptr;
        EXPECT_EQ(0, bundle.GetX509Stack(pStack));
        EXPECT_EQ(0, pStack == nullptr ? 0 : sk_X509_num(pStack));
    }
    EXPECT_EQ(0u, testsupport::CryptoQuarantine::Faults());
}

TEST(CryptoQuarantine, DecodeHandsBackWhatItMadeAndTakesNoObject)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    ASSERT_TRUE(testsupport::CryptoQuarantine::Installed());
    const std::string der = testpki::makeCa("Decode").der();
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    const auto n = static_cast<unsigned int>(der.size());

    X509* pX509 = nullptr;
    ASSERT_EQ(0, COpenSSLCertUtils::GetX509FromDER(n, p, pX509));
    ASSERT_NE(nullptr, pX509);

    // An object to decode into is refused and left as it was.
    X509* pGiven = pX509;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertUtils::GetX509FromDER(n, p, pGiven));
    EXPECT_EQ(pX509, pGiven);
    X509_free(pX509);

    long rc = -1;
    CCertPKCS7 bundle(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, bundle.AddCertToPKCS7(n, p));
    STACK_OF(X509)* pStack = nullptr;
    ASSERT_EQ(0, bundle.GetX509Stack(pStack));
    EXPECT_EQ(1, sk_X509_num(pStack));
    EXPECT_EQ(0u, testsupport::CryptoQuarantine::Faults());
}

}  // namespace
