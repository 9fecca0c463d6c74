// Signing with a PEM-store certificate's private key: the signatures verify
// with the certificate's public key in every form the TLS code asks for, and
// a missing, foreign, damaged or locked key gives its own status.
#include "CommonCrypt/Certificates/CFileCertificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "TestSeams.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

struct FileCertificateWithoutCertificate : CFileCertificate {
    long rc = 0;
    FileCertificateWithoutCertificate() : CFileCertificate(rc, CERT_STORE_PEM_USER) {}
};

class FileCertificateTest : public ::testing::Test {
protected:
    // The machine store's keys belong to the machine store's owner: here the
    // user running the test.
    void SetUp() override
    {
        setenv("QUILLON_TEST_MACHINE_CA_OWNER", std::to_string(::geteuid()).c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("File Cert CA");
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_MACHINE_CA_OWNER");
        TestSeams::Reload();
    }

    testpki::Identity make(testpki::KeyKind kind)
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.key = kind;
        return testpki::issue(ca, options);
    }

    std::unique_ptr<CFileCertificate> open(const testpki::Identity& id)
    {
        long rc = -1;
        auto cert = std::make_unique<CFileCertificate>(rc, dir.path() + "/", CERT_STORE_PEM_MACHINE);
        EXPECT_EQ(0, rc);
        const std::string der = id.der();
        EXPECT_EQ(0, cert->Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
        return cert;
    }

    void storeKey(const CFileCertificate& cert, const std::string& pem)
    {
        const std::string path = cert.GetPrivateKeyPath();
        dir.write(path.substr(dir.path().size() + 1), pem);
    }

    // Verifies a signature over a digest with the certificate's public key.
    static bool verifies(const testpki::Identity& id, const std::vector<uint8_t>& digest,
                         const std::vector<uint8_t>& signature, int padding, const EVP_MD* md)
    {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(id.cert.get()), nullptr);
        bool ok = EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
        if (ok && padding != 0) {
            ok = EVP_PKEY_CTX_set_rsa_padding(ctx, padding) == 1 &&
                 (padding != RSA_PKCS1_PSS_PADDING || EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx, RSA_PSS_SALTLEN_DIGEST) == 1);
        }
        ok = ok && EVP_PKEY_verify(ctx, signature.data(), signature.size(), digest.data(), digest.size()) == 1;
        EVP_PKEY_CTX_free(ctx);
        return ok;
    }

    TempDir dir;
    testpki::Identity ca;
};

TEST_F(FileCertificateTest, SignaturesVerifyInEveryForm)
{
    const std::vector<uint8_t> digest(32, 0x5A);
    testpki::Identity rsa = make(testpki::KeyKind::Rsa);
    auto cert = open(rsa);
    storeKey(*cert, rsa.keyPem());

    uint32_t length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              cert->SignHash(digest.data(), 32, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(256u, length);
    // A null buffer said to hold bytes is refused, not taken as a size query.
    length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER,
              cert->SignHash(digest.data(), 32, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(256u, length);

    std::vector<uint8_t> signature(256);
    ASSERT_EQ(0, cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_TRUE(verifies(rsa, digest, signature, RSA_PKCS1_PADDING, EVP_sha256()));
    ASSERT_EQ(0, cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PSS));
    EXPECT_TRUE(verifies(rsa, digest, signature, RSA_PKCS1_PSS_PADDING, EVP_sha256()));

    // The encoded and padded block of either padding, signed raw.
    for (eRSAPaddingType padding : {PADDING_RSA_PKCS1, PADDING_RSA_PSS}) {
        std::vector<uint8_t> block = digest;
        EVP_PKEY* pPublic = X509_get0_pubkey(rsa.cert.get());
        ASSERT_EQ(0, COpenSSLCertUtils::AddRSAPaddingToDigest(block, pPublic, HASH_SHA256, padding));
        ASSERT_EQ(256u, block.size());
        length = 256;
        ASSERT_EQ(0, cert->SignHash(block.data(), 256, signature.data(), length, HASH_NONE, PADDING_RSA_NONE));
        EXPECT_TRUE(verifies(rsa, digest, signature,
                             padding == PADDING_RSA_PSS ? RSA_PKCS1_PSS_PADDING : RSA_PKCS1_PADDING, EVP_sha256()));
    }
    length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_NONE, PADDING_RSA_NONE));

    testpki::Identity ec = make(testpki::KeyKind::Ec);
    auto ecCert = open(ec);
    storeKey(*ecCert, ec.keyPem());
    // The size asked for is the fixed-width r-then-s form the call writes.
    length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              ecCert->SignHash(digest.data(), 32, nullptr, length, HASH_SHA256, PADDING_RSA_NONE));
    EXPECT_EQ(64u, length);
    std::vector<uint8_t> raw(64);
    length = 64;
    ASSERT_EQ(0, ecCert->SignHash(digest.data(), 32, raw.data(), length, HASH_SHA256, PADDING_RSA_NONE));
    EXPECT_EQ(64u, length);
    std::vector<uint8_t> der;
    ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der));
    EXPECT_TRUE(verifies(ec, digest, der, 0, EVP_sha256()));
}

// Whole data is digested and signed with the key file's key in one step:
// PKCS#1 v1.5 for RSA whatever padding is named, r then s for EC; a failure
// once the key was read is the provider's error, which sends the TLS signer
// to its digest-signing path.
TEST_F(FileCertificateTest, DataIsDigestedAndSignedInOneStep)
{
    const std::string text = "data the agent asks to have signed";
    const uint8_t* pData = reinterpret_cast<const uint8_t*>(text.data());
    const uint32_t size = static_cast<uint32_t>(text.size());
    auto verifiesData = [&](const testpki::Identity& id, const std::vector<uint8_t>& signature, const EVP_MD* md) {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        const bool ok = EVP_DigestVerifyInit(ctx, nullptr, md, nullptr, X509_get0_pubkey(id.cert.get())) == 1 &&
                        EVP_DigestVerify(ctx, signature.data(), signature.size(), pData, size) == 1;
        EVP_MD_CTX_free(ctx);
        return ok;
    };

    testpki::Identity rsa = make(testpki::KeyKind::Rsa);
    auto cert = open(rsa);
    testsupport::CapturedLog log;
    std::vector<uint8_t> signature(256);
    uint32_t length = 256;
    // No key file yet: the key reader's status, under the names it is logged with.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->HashAndSignData(pData, size, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_TRUE(log.has("CFileCertificae::getPrivateKey"));
    storeKey(*cert, rsa.keyPem());
    length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              cert->HashAndSignData(pData, size, nullptr, length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(256u, length);
    for (eRSAPaddingType padding : {PADDING_RSA_PKCS1, PADDING_RSA_PSS}) {
        length = 256;
        ASSERT_EQ(0, cert->HashAndSignData(pData, size, signature.data(), length, HASH_SHA384, padding));
        EXPECT_EQ(256u, length);
        EXPECT_TRUE(verifiesData(rsa, signature, EVP_sha384()));
    }
    // No data at all is a bad parameter, even with a length of 0.
    length = 256;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              cert->HashAndSignData(nullptr, 0, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));

    testpki::Identity ec = make(testpki::KeyKind::Ec);
    auto ecCert = open(ec);
    storeKey(*ecCert, ec.keyPem());
    std::vector<uint8_t> raw(64);
    length = 64;
    ASSERT_EQ(0, ecCert->HashAndSignData(pData, size, raw.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(64u, length);
    std::vector<uint8_t> der;
    ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der));
    EXPECT_TRUE(verifiesData(ec, der, EVP_sha256()));

    // A key too small for the digest's encoding fails in the signing itself.
    testpki::LeafOptions small;
    small.clientAuth = true;
    small.rsaBits = 512;
    testpki::Identity tiny = testpki::issue(ca, small);
    auto tinyCert = open(tiny);
    storeKey(*tinyCert, tiny.keyPem());
    std::vector<uint8_t> tinySignature(64);
    length = 64;
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              tinyCert->HashAndSignData(pData, size, tinySignature.data(), length, HASH_SHA512, PADDING_RSA_PKCS1));
    EXPECT_TRUE(log.has("EVP_SignFinal failed"));
}

// MD5 is refused in FIPS mode before anything is read or digested.
TEST_F(FileCertificateTest, Md5IsRefusedInFipsMode)
{
    testpki::Identity rsa = make(testpki::KeyKind::Rsa);
    auto cert = open(rsa);
    storeKey(*cert, rsa.keyPem());
    EXPECT_EQ(0, testsupport::runInChild([&] {
        testsupport::CapturedLog log;
        ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
        const uint8_t data[3] = {'a', 'b', 'c'};
        std::vector<uint8_t> signature(256);
        uint32_t length = 256;
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  cert->HashAndSignData(data, sizeof data, signature.data(), length, HASH_MD5, PADDING_RSA_PKCS1));
        EXPECT_TRUE(log.has("Trying to use MD5 in FIPS Mode"));
    }));
}

// A curve whose signatures have no fixed-width form here: signing fails,
// and the log names the conversion.
TEST_F(FileCertificateTest, AnEcSignatureWithoutItsRawFormFails)
{
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.key = testpki::KeyKind::Ec;
    options.ecCurve = "P-224";
    const testpki::Identity id = testpki::issue(ca, options);
    auto cert = open(id);
    storeKey(*cert, id.keyPem());
    const std::vector<uint8_t> digest(28, 1);
    std::vector<uint8_t> signature(512);
    uint32_t length = 512;
    testsupport::CapturedLog log;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED,
              cert->SignHash(digest.data(), 28, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_TRUE(log.has("Invoked Function: COpenSSLCertUtils::GetRawSigFromECDSASig\n"));
}

TEST_F(FileCertificateTest, KeyProblemsHaveTheirOwnStatus)
{
    const std::vector<uint8_t> digest(32, 1);
    std::vector<uint8_t> signature(512);
    testpki::Identity id = make(testpki::KeyKind::Rsa);
    testpki::Identity other = make(testpki::KeyKind::Rsa);
    auto cert = open(id);
    uint32_t length = 512;

    // A key file that is missing, empty or refused is a provider error: the
    // TLS signer's signing-error path, never "not found".
    testsupport::CapturedLog log;
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    storeKey(*cert, "");
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    storeKey(*cert, id.keyPem());
    ASSERT_EQ(0, ::chmod(cert->GetPrivateKeyPath().c_str(), 0666));
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    ASSERT_EQ(0, ::unlink(cert->GetPrivateKeyPath().c_str()));
    ASSERT_EQ(0, ::symlink((dir.path() + "/elsewhere.key").c_str(), cert->GetPrivateKeyPath().c_str()));
    dir.write("elsewhere.key", id.keyPem());
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    ASSERT_EQ(0, ::unlink(cert->GetPrivateKeyPath().c_str()));
    EXPECT_FALSE(log.has("Password length is zero"));
    storeKey(*cert, other.keyPem());
    EXPECT_EQ(CERTIFICATE_ERROR_PRIVKEY_VERIFY_FAILED,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    storeKey(*cert, "-----BEGIN PRIVATE KEY-----\nnot base64 at all\n-----END PRIVATE KEY-----\n");
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    storeKey(*cert, id.keyPem("the pin"));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_TRUE(log.has("Password length is zero"));
    cert->SetPassword("not the pin");
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    cert->SetPassword("the pin");
    EXPECT_EQ(0, cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    // A password longer than the key reader's buffer is refused, never cut
    // to a prefix that might open a key locked with that prefix.
    const std::string prefix(1024, 'p');
    storeKey(*cert, id.keyPem(prefix));
    cert->SetPassword(prefix.c_str());
    EXPECT_EQ(0, cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    cert->SetPassword((prefix + "and more").c_str());
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD,
              cert->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    cert->SetPassword("the pin");
    storeKey(*cert, id.keyPem("the pin"));
    // A machine key that is not the machine store owner's is not the machine's.
    setenv("QUILLON_TEST_MACHINE_CA_OWNER", std::to_string(::geteuid() + 1).c_str(), 1);
    TestSeams::Reload();
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR,
              open(id)->SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              cert->SignHash(nullptr, 0, signature.data(), length, HASH_SHA256, PADDING_RSA_PKCS1));
    // Without an inner certificate a record is still released, and the
    // call says that nothing was there to forward to.
    FileCertificateWithoutCertificate empty;
    CERT_PROPERTIES* pProps = new CERT_PROPERTIES();
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, empty.FreeProperties(pProps));
    EXPECT_EQ(nullptr, pProps);
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED,
              FileCertificateWithoutCertificate().SignHash(digest.data(), 32, signature.data(), length, HASH_SHA256,
                                                           PADDING_RSA_PKCS1));

    std::vector<uint8_t> shortDigest(28, 1);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
              COpenSSLCertUtils::AddRSAPaddingToDigest(shortDigest, X509_get0_pubkey(id.cert.get()), HASH_SHA256,
                                                      PADDING_RSA_PKCS1));
    EXPECT_EQ(HASH_ALG_INVALID, COpenSSLCertUtils::HashEnumFromDigestLength(28));
    EXPECT_EQ(HASH_SSL_SHAMD5, COpenSSLCertUtils::HashEnumFromDigestLength(36));
    std::vector<uint8_t> der;
    EXPECT_NE(0, COpenSSLCertUtils::GetECDSASigFromRawSig(std::vector<uint8_t>(63, 1), der));
    EXPECT_NE(0, COpenSSLCertUtils::GetECDSASigFromRawSig({}, der));
}

}  // namespace
