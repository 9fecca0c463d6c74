// Signing whole data through the certificate base: the data is digested
// with the algorithm named, the digest goes to the certificate's own SignHash
// with PKCS#1 v1.5 whatever padding was named, and a digest that cannot be
// made is the digest's status, before any key is touched.
#include "CommonCrypt/Certificates/CCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <list>
#include <string>
#include <vector>

#include "errors/HASHErrors.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/HexDigest.h"

namespace {

// A certificate whose signing only records what it was asked to sign.
class RecordingCertificate : public CCertificate {
public:
    long Open(uint32_t, const uint8_t*) override { return 0; }
    long DeleteFromStore() override { return 0; }
    long SetPassword(const char*) override { return 0; }
    long Verify(eCertContextID, bool, const char*, uint32_t&) override { return 0; }
    long AddVerificationCert(uint32_t, const uint8_t*) override { return 0; }
    uint32_t GetStoreType() const override { return CERT_STORE_FIREFOX; }
    long GetSubjectAltName(CSubjectAltName&) const override { return 0; }
    long GetCNList(std::list<std::string>&) const override { return 0; }
    long SignHash(const uint8_t* pHash, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen,
                  eHashAlg hashAlg, eRSAPaddingType nRSAPadding) override
    {
        ++calls;
        digest.assign(pHash, pHash + nHashLen);
        signedAlg = hashAlg;
        padding = nRSAPadding;
        if (pSignature == nullptr || rnSignatureLen < 4) {
            rnSignatureLen = 4;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        rnSignatureLen = 4;
        return 0;
    }

    int calls = 0;
    std::vector<uint8_t> digest;
    eHashAlg signedAlg = HASH_NONE;
    eRSAPaddingType padding = PADDING_RSA_NONE;
};

TEST(CertificateHashAndSign, TheDigestOfTheNamedAlgorithmIsSignedWithPkcs1)
{
    const std::string data = "abc";
    const struct {
        eHashAlg alg;
        const char* digest;  // of "abc", from the algorithms' published test vectors
    } cases[] = {
        {HASH_MD5, "900150983cd24fb0d6963f7d28e17f72"},
        {HASH_SHA1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {HASH_SHA256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {HASH_SHA384, "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                      "8086072ba1e7cc2358baeca134c825a7"},
        {HASH_SHA512, "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                      "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.digest);
        RecordingCertificate cert;
        uint8_t signature[4] = {};
        uint32_t length = sizeof signature;
        EXPECT_EQ(0, cert.HashAndSignData(reinterpret_cast<const uint8_t*>(data.data()), 3, signature, length,
                                          c.alg, PADDING_RSA_PSS));
        EXPECT_EQ(c.digest, testsupport::lowerHex(cert.digest));
        EXPECT_EQ(c.alg, cert.signedAlg);
        EXPECT_EQ(PADDING_RSA_PKCS1, cert.padding);
    }
    // A size query digests and asks the signer, which answers the size.
    RecordingCertificate cert;
    uint32_t length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              cert.HashAndSignData(reinterpret_cast<const uint8_t*>(data.data()), 3, nullptr, length, HASH_SHA256,
                                   PADDING_RSA_PKCS1));
    EXPECT_EQ(4u, length);
    // Algorithms without a digest of their own are refused before signing.
    for (eHashAlg alg : {HASH_NONE, HASH_SSL_SHAMD5, HASH_ALG_INVALID}) {
        RecordingCertificate refused;
        length = 4;
        uint8_t signature[4] = {};
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  refused.HashAndSignData(reinterpret_cast<const uint8_t*>(data.data()), 3, signature, length, alg,
                                          PADDING_RSA_PKCS1));
        EXPECT_EQ(0, refused.calls);
    }
}

// With the library held to FIPS implementations and none installed, no
// digest can be made: the digest's own status comes back, logged where it
// failed, and nothing is signed.
TEST(CertificateHashAndSign, ADigestThatCannotBeMadeGivesItsOwnStatus)
{
    EXPECT_EQ(0, testsupport::runInChild([] {
        testsupport::CapturedLog log;
        ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
        RecordingCertificate cert;
        const uint8_t data[3] = {'a', 'b', 'c'};
        uint8_t signature[4] = {};
        uint32_t length = sizeof signature;
        EXPECT_EQ(HASH_ERROR_GET_DIGEST,
                  cert.HashAndSignData(data, sizeof data, signature, length, HASH_SHA256, PADDING_RSA_PKCS1));
        EXPECT_EQ(0, cert.calls);
        EXPECT_TRUE(log.has("COpenSSLHash"));
    }));
}

}  // namespace
