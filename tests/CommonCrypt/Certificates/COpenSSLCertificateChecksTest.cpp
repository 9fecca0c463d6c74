// The checks of an OpenSSL certificate: server usage policy per context, key
// size and FIPS findings, pins against a hash the openssl command computes,
// names hiding control characters, the validity rule at its edges, and
// signatures made by the openssl command (and ours checked by it).
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "errors/HASHErrors.h"
#include "support/CapturedLog.h"
#include "support/OpenSslCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Several callers pass a temporary identity that is gone by the next statement, so the tests rely
// on the object keeping its own hold on the X.509 data. A failed construction is reported but does
// not stop the test, since EXPECT is not fatal here.
std::unique_ptr<COpenSSLCertificate> opened(const testpki::Identity& id)
{
    long rc = -1;
    auto cert = std::make_unique<COpenSSLCertificate>(id.cert.get(), rc);
    EXPECT_EQ(0, rc);
    return cert;
}

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The two CAs are made once and shared by all tests of the suite, which only issue from them and
// must not change them. The temporary directory belongs to the single test.
class CertificateChecks : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        rsaCa = new testpki::Identity(testpki::makeCa("Checks CA"));
        ecCa = new testpki::Identity(testpki::makeCa("Checks EC CA", testpki::KeyKind::Ec));
    }
    static void TearDownTestSuite()
    {
        // The CAs are plain pointers with static lifetime, so they are released here, after the
        // last test of the suite.
        delete rsaCa;
        delete ecCa;
    }
    static testpki::Identity* rsaCa;
    static testpki::Identity* ecCa;
    TempDir dir;
};
testpki::Identity* CertificateChecks::rsaCa = nullptr;
testpki::Identity* CertificateChecks::ecCa = nullptr;

TEST_F(CertificateChecks, ServerUsagePolicy)
{
    const long POLICY = CERTIFICATE_ERROR_VERIFY_POLICY_FAILED;
    // An RSA key needs digitalSignature together with keyEncipherment or keyAgreement; for an EC
    // key digitalSignature is enough. The dotted usage is accepted for IKEv2 but not for TLS, and
    // a certificate that states no usage at all passes both.
    const struct {
        testpki::KeyKind key;
        const char* keyUsage;
        const char* extKeyUsage;  // "" for none
        long ssl;
        long ike;
    } cases[] = {
        {testpki::KeyKind::Rsa, "digitalSignature", "serverAuth", POLICY, POLICY},
        {testpki::KeyKind::Rsa, "digitalSignature,keyEncipherment", "serverAuth", 0, 0},
        {testpki::KeyKind::Rsa, "digitalSignature,keyAgreement", "serverAuth", 0, 0},
        {testpki::KeyKind::Rsa, "keyEncipherment", "serverAuth", POLICY, POLICY},
        {testpki::KeyKind::Ec, "digitalSignature", "serverAuth", 0, 0},
        {testpki::KeyKind::Ec, "keyAgreement", "serverAuth", POLICY, POLICY},
        {testpki::KeyKind::Ec, "", "clientAuth", POLICY, POLICY},
        {testpki::KeyKind::Ec, "", "1.3.6.1.5.5.8.2.2", POLICY, 0},
        {testpki::KeyKind::Rsa, "", "", 0, 0},
    };
    for (const auto& c : cases) {
        testpki::LeafOptions options;
        options.key = c.key;
        options.keyUsage = c.keyUsage;
        options.extKeyUsage = c.extKeyUsage;
        // An absent extension is requested by its own flag, which is derived here from the empty
        // string in the table.
        options.noExtKeyUsage = std::string(c.extKeyUsage).empty();
        auto cert = opened(testpki::issue(c.key == testpki::KeyKind::Rsa ? *rsaCa : *ecCa, options));
        EXPECT_EQ(c.ssl, cert->VerifyUsagePolicy(CERT_CONTEXT_SSL)) << c.keyUsage << " / " << c.extKeyUsage;
        EXPECT_EQ(c.ike, cert->VerifyUsagePolicy(CERT_CONTEXT_IKEv2)) << c.keyUsage << " / " << c.extKeyUsage;
        // The context ANY accepts each row, also those that both other contexts refuse.
        EXPECT_EQ(0, cert->VerifyUsagePolicy(CERT_CONTEXT_ANY));
    }
    long rc = -1;
    COpenSSLCertificate empty(rc);
    // An object without a certificate still gets 0 for code signing, and the missing data is
    // reported only for TLS. The context is therefore decided on before the certificate is needed.
    EXPECT_EQ(0, empty.VerifyUsagePolicy(CERT_CONTEXT_CODESIGN));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, empty.VerifyUsagePolicy(CERT_CONTEXT_SSL));
}

TEST_F(CertificateChecks, KeySizeAndFipsFindings)
{
    // The findings are bit masks. 0x2000 appears with the short RSA keys, 0x1000 with the MD5 and
    // SHA-224 signatures, and 0x0100 with both kinds, so 1024 bits with MD5 combine to 0x3100. A
    // SHA-1 signature adds nothing.
    const struct {
        testpki::KeyKind key;
        int rsaBits;
        const char* digest;
        long keySize;
        uint32_t findings;
    } cases[] = {
        {testpki::KeyKind::Rsa, 1024, "SHA256", CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, 0x2100},
        {testpki::KeyKind::Rsa, 2048, "SHA256", 0, 0},
        // The modulus counts in whole bytes: 2047 bits take 256 of them, 2040 bits 255.
        {testpki::KeyKind::Rsa, 2047, "SHA256", 0, 0},
        {testpki::KeyKind::Rsa, 2040, "SHA256", CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, 0x2100},
        {testpki::KeyKind::Rsa, 2048, "SHA1", 0, 0},
        {testpki::KeyKind::Rsa, 2048, "MD5", 0, 0x1100},
        {testpki::KeyKind::Rsa, 1024, "MD5", CERTIFICATE_ERROR_VERIFY_KEYSIZE_FAILED, 0x3100},
        {testpki::KeyKind::Ec, 0, "SHA384", 0, 0},
        {testpki::KeyKind::Ec, 0, "SHA224", 0, 0x1100},  // a digest the signature table does not name
    };
    for (const auto& c : cases) {
        testpki::LeafOptions options;
        options.key = c.key;
        options.rsaBits = c.rsaBits;
        options.digest = c.digest;
        auto cert = opened(testpki::issue(c.key == testpki::KeyKind::Rsa ? *rsaCa : *ecCa, options));
        // The limit of 2048 is passed for the EC keys too, and they pass it, so it does not apply
        // to their much smaller sizes.
        EXPECT_EQ(c.keySize, cert->VerifyKeySize(2048)) << c.rsaBits << c.digest;
        uint32_t findings = 0x1;  // findings accumulate, nothing is cleared
        EXPECT_EQ(0, cert->IsFIPSCompliant(findings));
        // The bit set beforehand must survive: the row with 1024 bits and SHA-256 ends at 0x2101.
        EXPECT_EQ(c.findings | 0x1, findings) << c.rsaBits << c.digest;
    }
    uint32_t findings = 0;
    // Without a certificate the call fails and yet sets the finding, so a caller who looks at the
    // findings alone does not take the missing certificate for a compliant one.
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, COpenSSLCertificate::IsFIPSCompliant(nullptr, findings));
    EXPECT_EQ(CERT_CONFIRM_NOT_FIPS, findings);
}

// The expected pin is computed without the code under test: the command extracts the public key,
// writes it as DER and hashes that file.
TEST_F(CertificateChecks, PinsAreTheUpperCaseSha512OfTheKeyInfo)
{
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    const testpki::Identity id = testpki::issue(*ecCa, options);
    const std::string pem = dir.write("leaf.pem", id.certPem());
    const std::string pub = dir.file("pub.pem");
    const std::string pubDer = dir.file("pub.der");
    ASSERT_EQ(0, testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-pubkey", "-out", pub}).exitStatus);
    ASSERT_EQ(0, testsupport::runOpenssl({"pkey", "-pubin", "-in", pub, "-outform", "DER", "-out", pubDer}).exitStatus);
    // With -r the line starts with the digest, followed by the file name. SHA-512 has 64 bytes, so
    // the first 128 characters are the hexadecimal digits.
    std::string lower = testsupport::runOpenssl({"dgst", "-sha512", "-r", pubDer}).output.substr(0, 128);
    std::string upper = lower;
    // The parameter is unsigned char because toupper is undefined for a negative value other than
    // EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });

    auto cert = opened(id);
    std::string hash;
    std::string names;
    // The matching pin is second in the list, so a check that looked at the first entry alone
    // would fail here.
    EXPECT_EQ(0, cert->VerifyCertificatePinPolicy({std::string(128, 'A'), upper}, hash, names));
    EXPECT_EQ(upper, hash);
    EXPECT_EQ("gateway.test", names);
    // The same digest in lower case does not match, so pins are compared with regard to case and
    // must be configured in capitals.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED, cert->VerifyCertificatePinPolicy({lower}, hash, names));
    // An empty pin list is a parameter error and not a pass. Both output strings were filled by an
    // earlier call and must come back empty.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->VerifyCertificatePinPolicy({}, hash, names));
    EXPECT_TRUE(hash.empty() && names.empty());
}

// With SHA-512 unavailable (a FIPS-only library without its provider) the
// pin check answers the hash component's status and names it.
TEST_F(CertificateChecks, APinDigestThatCannotBeHadSaysWhy)
{
    // The certificate is issued and opened while the algorithms can still be had normally. Just
    // the pin check itself runs under the restriction.
    auto cert = opened(testpki::issue(*rsaCa, testpki::LeafOptions{}));
    std::string hash;
    std::string names;
    testsupport::CapturedLog log;
    // The null argument selects the default library context, which the whole process shares. From
    // here on, algorithm fetches ask for FIPS implementations, and without that provider SHA-512
    // cannot be found.
    ASSERT_EQ(1, EVP_default_properties_enable_fips(nullptr, 1));
    const long rc = cert->VerifyCertificatePinPolicy({std::string(128, 'A')}, hash, names);
    // The setting is taken back before the result is looked at. Left on, it would also affect the
    // tests that run later in this process.
    EVP_default_properties_enable_fips(nullptr, 0);
    EXPECT_EQ(HASH_ERROR_GET_DIGEST, rc);
    EXPECT_TRUE(log.has("Invoked Function: COpenSSLHash\n"));
    EXPECT_TRUE(log.has("CN: gateway.test"));
}

// A requirement the certificate does not meet is logged under the rule.
TEST_F(CertificateChecks, UsageRequirementsNotMetAreLogged)
{
    testpki::LeafOptions options;
    // The certificate allows digitalSignature and nothing else, so the rule given below asks for
    // something it lacks.
    options.keyUsage = "critical,digitalSignature";
    auto cert = opened(testpki::issue(*rsaCa, options));
    testsupport::CapturedLog log;
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_KEYUSAGE_FAILED, cert->VerifyKeyUsage("3"));
    EXPECT_TRUE(log.has("Invoked Function: COpenSSLCertUtils::VerifyKeyUsage\n"));
    // The options leave the extended usage at its default, which does not meet the codeSign rule.
    EXPECT_EQ(CERTIFICATE_ERROR_VERIFY_ENHKEYUSAGE_FAILED, cert->VerifyExtKeyUsage("codeSign"));
    EXPECT_TRUE(log.has("Invoked Function: COpenSSLCertUtils::VerifyExtKeyUsage\n"));
}

TEST_F(CertificateChecks, NamesHidingControlCharactersAreThreats)
{
    const long THREAT = CERTIFICATE_ERROR_SECURITY_THREAT_DETECTED;
    // Strings with an embedded null are built with an explicit length: 15 characters, the null and
    // 10 more make 26. Without the length the literal would end at the null and become the
    // harmless name of the first row.
    const struct {
        std::vector<std::string> rawDns;
        std::vector<std::pair<std::string, std::string>> subject;
        long expected;
    } cases[] = {
        {{"vpn.example.com"}, {}, 0},
        {{std::string("vpn.example.com\0.evil.test", 26)}, {}, THREAT},
        {{std::string("vpn.example.com\0", 16)}, {}, THREAT},  // its length differs from its text length
        {{"vpn.example.com"}, {{"O", "Line\nFeed"}}, THREAT},
        {{"vpn.example.com"}, {{"OU", std::string("nul\0inside", 10)}}, THREAT},
        {{"vpn.example.com"}, {{"OU", "back\\0slash"}}, 0},  // a real backslash before 0 is no control character
    };
    for (const auto& c : cases) {
        testpki::LeafOptions options;
        options.key = testpki::KeyKind::Ec;
        // The names go in as raw bytes, since the null characters have to arrive in the
        // certificate unchanged.
        options.rawDnsNames = c.rawDns;
        options.extraSubject = c.subject;
        EXPECT_EQ(c.expected, opened(testpki::issue(*ecCa, options))->AnalyzeForSecurityThreat());
    }
    long rc = -1;
    COpenSSLCertificate empty(rc);
    // An object without a certificate is answered with an error and not with 0, so it cannot pass
    // for one that was examined.
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.AnalyzeForSecurityThreat());
}

TEST_F(CertificateChecks, ValidityEndsAtTheNotAfterSecond)
{
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    // The certificate is valid from 100 seconds before its issue to 100 seconds after it. The
    // exact limits are read back from the certificate below, so the edge checks do not depend on
    // the clock.
    options.notBeforeOffset = -100;
    options.notAfterOffset = 100;
    const testpki::Identity id = testpki::issue(*ecCa, options);
    auto cert = opened(id);
    CERT_PROPERTIES* pProps = nullptr;
    ASSERT_EQ(0, cert->GetProperties(pProps));
    const uint64_t notBefore = pProps->ulValidNotBefore;
    const uint64_t notAfter = pProps->ulValidNotAfter;
    // GetProperties allocates the record, and it goes back through FreeProperties of the same
    // object. The two times are copied out before that.
    cert->FreeProperties(pProps);
    // The period includes its first second and excludes its last: NotBefore is accepted, NotAfter
    // itself is already refused.
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP, cert->VerifySignDate(notBefore - 1));
    EXPECT_EQ(0, cert->VerifySignDate(notBefore));
    EXPECT_EQ(0, cert->VerifySignDate(notAfter - 1));
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_TIMESTAMP, cert->VerifySignDate(notAfter));

    // The chain rule: expired from the NotAfter second on, valid from NotBefore.
    EXPECT_EQ(0, COpenSSLCertUtils::VerifyCertDate(id.cert.get()));
    // NotAfter falls on the moment of issue, so it has been reached by the time the check runs.
    options.notAfterOffset = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_EXPIRED, COpenSSLCertUtils::VerifyCertDate(testpki::issue(*ecCa, options).cert.get()));
    options.notBeforeOffset = 3600;
    options.notAfterOffset = 7200;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_VALID_YET,
              COpenSSLCertUtils::VerifyCertDate(testpki::issue(*ecCa, options).cert.get()));
}

TEST_F(CertificateChecks, SignaturesMadeByTheOpensslCommand)
{
    testpki::LeafOptions options;
    const testpki::Identity rsa = testpki::issue(*rsaCa, options);
    options.key = testpki::KeyKind::Ec;
    const testpki::Identity ec = testpki::issue(*ecCa, options);
    // The curve is set last, so the EC certificate above keeps the default one, whose raw
    // signatures are 64 bytes long.
    options.ecCurve = "P-224";
    const testpki::Identity ec224 = testpki::issue(*ecCa, options);
    const std::string data = dir.write("data.bin", "signed by the command line");
    // These bytes must equal the file the command signs. If one text is changed without the other,
    // the signature checks below that expect success fail.
    const std::vector<uint8_t> dataBytes = bytesOf("signed by the command line");
    const std::string rsaKey = dir.write("rsa.key", rsa.keyPem());
    const std::string ecKey = dir.write("ec.key", ec.keyPem());
    // The command writes the signature to its output as binary. A std::string keeps null bytes, so
    // it can be converted as it is.
    auto sign = [&](const std::string& key, const char* digest) {
        return bytesOf(testsupport::runOpenssl({"dgst", digest, "-sign", key, data}).output);
    };
    auto rsaCert = opened(rsa);
    auto ecCert = opened(ec);

    const std::vector<uint8_t> rsa256 = sign(rsaKey, "-sha256");
    // This also catches a command that failed, whose message would otherwise be used as a
    // signature.
    ASSERT_EQ(256u, rsa256.size());
    EXPECT_EQ(0, rsaCert->VerifySignature(dataBytes.data(), dataBytes.size(), rsa256.data(), rsa256.size()));
    EXPECT_EQ(0, rsaCert->VerifyBufferSignature(dataBytes.data(), dataBytes.size(), rsa256.data(), rsa256.size()));
    // The caller does not say which digest was used; it is read from the DigestInfo inside the
    // signature. Thus the same call accepts SHA-256 and SHA-512.
    const std::vector<uint8_t> rsa512 = sign(rsaKey, "-sha512");
    EXPECT_EQ(0, rsaCert->VerifySignature(dataBytes.data(), dataBytes.size(), rsa512.data(), rsa512.size()));
    // A DigestInfo naming a digest weaker than SHA-256 is refused.
    for (const char* weak : {"-sha1", "-md5", "-sha224"}) {
        // These signatures are genuine, made with the right key over the right data, so the digest
        // they name is the sole reason for the refusal.
        const std::vector<uint8_t> signature = sign(rsaKey, weak);
        EXPECT_EQ(CERTIFICATE_ERROR_INVALID_SIGNATURE,
                  rsaCert->VerifySignature(dataBytes.data(), dataBytes.size(), signature.data(), signature.size()))
            << weak;
    }
    // A signature of the wrong length is reported as invalid, whereas the right length over other
    // data, further down, is reported as a failed verification. The two codes keep a malformed
    // signature apart from one that does not match.
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_SIGNATURE,
              rsaCert->VerifySignature(dataBytes.data(), dataBytes.size(), rsa256.data(), rsa256.size() - 1));
    std::vector<uint8_t> otherData = dataBytes;
    otherData[0] ^= 1;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              rsaCert->VerifySignature(otherData.data(), otherData.size(), rsa256.data(), rsa256.size()));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, rsaCert->VerifyBufferSignature(dataBytes.data(), dataBytes.size(),
                                                                             rsa256.data(), 0));

    // ECDSA: DER from the command, raw r and s for VerifySignature.
    const std::vector<uint8_t> ecDer = sign(ecKey, "-sha256");
    std::vector<uint8_t> raw;
    ASSERT_EQ(0, COpenSSLCertUtils::GetRawSigFromECDSASig(256, ecDer, raw));
    ASSERT_EQ(64u, raw.size());
    EXPECT_EQ(0, ecCert->VerifySignature(dataBytes.data(), dataBytes.size(), raw.data(), raw.size()));
    // The two methods expect different forms for an EC key: VerifySignature takes r and s side by
    // side, VerifyBufferSignature takes the DER form.
    EXPECT_EQ(0, ecCert->VerifyBufferSignature(dataBytes.data(), dataBytes.size(), ecDer.data(), ecDer.size()));
    // Byte 10 lies in r, which fills the first 32 bytes. The flipped bit stays in place for the
    // calls that follow.
    raw[10] ^= 1;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              ecCert->VerifySignature(dataBytes.data(), dataBytes.size(), raw.data(), raw.size()));
    // Two bytes still split into an r and an s of one byte each, so this counts as a failed
    // verification and not as a malformed signature.
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED,
              ecCert->VerifySignature(dataBytes.data(), dataBytes.size(), raw.data(), 2));
    // The P-224 key is refused for its size. The signature does not belong to it either, but a
    // mismatch would have given the code for a failed verification.
    EXPECT_EQ(CERTIFICATE_ERROR_INVALID_KEY_LENGTH,
              opened(ec224)->VerifySignature(dataBytes.data(), dataBytes.size(), raw.data(), raw.size()));
}

// Signs a prepared block with the raw private key operation.
std::vector<uint8_t> rawRsa(EVP_PKEY* pKey, const std::vector<uint8_t>& block)
{
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(pKey, nullptr);
    // Without padding the block must be exactly as long as the modulus, so the signature has the
    // same length.
    std::vector<uint8_t> signature(block.size());
    size_t length = signature.size();
    // The chain stops at the first step that fails. The function then returns an empty vector,
    // which its caller catches by checking for 256 bytes.
    const bool ok = EVP_PKEY_sign_init(pCtx) == 1 && EVP_PKEY_CTX_set_rsa_padding(pCtx, RSA_NO_PADDING) == 1 &&
                    EVP_PKEY_sign(pCtx, signature.data(), &length, block.data(), block.size()) == 1;
    EVP_PKEY_CTX_free(pCtx);
    return ok ? signature : std::vector<uint8_t>();
}

// The padding code is checked apart from any signing code: it prepares the block, the bare private
// key operation signs it, and openssl undoes both with the public key alone.
TEST_F(CertificateChecks, OurSignatureFormsVerifyWithTheOpensslCommand)
{
    testpki::LeafOptions options;
    const testpki::Identity rsa = testpki::issue(*rsaCa, options);
    options.key = testpki::KeyKind::Ec;
    const testpki::Identity ec = testpki::issue(*ecCa, options);
    const std::string rsaPub = dir.file("rsa.pub");
    const std::string ecPub = dir.file("ec.pub");
    ASSERT_EQ(0, testsupport::runOpenssl({"x509", "-in", dir.write("rsa.pem", rsa.certPem()), "-noout", "-pubkey",
                                          "-out", rsaPub})
                     .exitStatus);
    ASSERT_EQ(0, testsupport::runOpenssl({"x509", "-in", dir.write("ec.pem", ec.certPem()), "-noout", "-pubkey",
                                          "-out", ecPub})
                     .exitStatus);
    // The bytes stand in place of a finished digest. pkeyutl takes its input as already hashed, so
    // no matching message is needed.
    std::vector<uint8_t> digest(32);
    for (size_t i = 0; i < digest.size(); ++i) {
        digest[i] = static_cast<uint8_t>(i * 7);
    }
    const std::string digestFile = dir.write("digest.bin", std::string(digest.begin(), digest.end()));
    // Each call writes its signature under the same file name and verifies it against the one
    // digest file. The additional arguments are passed on as they are.
    auto verify = [&](const std::string& pub, const std::vector<uint8_t>& signature,
                      std::vector<std::string> extra) {
        const std::string sigFile = dir.write("sig.bin", std::string(signature.begin(), signature.end()));
        std::vector<std::string> args = {"pkeyutl", "-verify", "-pubin", "-inkey", pub, "-in", digestFile,
                                         "-sigfile", sigFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return testsupport::runOpenssl(args);
    };

    for (eRSAPaddingType padding : {PADDING_RSA_PKCS1, PADDING_RSA_PSS}) {
        // The padding call turns its argument into the full 256-byte block, so each round works on
        // a copy and the digest stays intact for the next.
        std::vector<uint8_t> block = digest;
        ASSERT_EQ(0, COpenSSLCertUtils::AddRSAPaddingToDigest(block, X509_get0_pubkey(rsa.cert.get()), HASH_SHA256,
                                                              padding));
        const std::vector<uint8_t> signature = rawRsa(rsa.key.get(), block);
        ASSERT_EQ(256u, signature.size());
        std::vector<std::string> extra = {"-pkeyopt", "digest:sha256"};
        if (padding == PADDING_RSA_PSS) {
            // For PSS the verifier must be told the scheme and the salt length, because its
            // default for an RSA key is PKCS#1 padding.
            extra.insert(extra.end(), {"-pkeyopt", "rsa_padding_mode:pss", "-pkeyopt", "rsa_pss_saltlen:digest"});
        }
        const testsupport::CommandResult result = verify(rsaPub, signature, extra);
        EXPECT_EQ(0, result.exitStatus) << result.output;
        EXPECT_NE(std::string::npos, result.output.find("Signature Verified Successfully")) << result.output;
    }

    // ECDSA: the DER signature turned raw and back still verifies.
    EVP_PKEY_CTX* pCtx = EVP_PKEY_CTX_new(ec.key.get(), nullptr);
    // The buffer is larger than needed, because the length of a DER signature varies with the
    // leading bytes of r and s. The resize below cuts it to the length the call reports, so that
    // no trailing zeros are decoded.
    std::vector<uint8_t> der(128);
    size_t length = der.size();
    ASSERT_TRUE(EVP_PKEY_sign_init(pCtx) == 1 && EVP_PKEY_sign(pCtx, der.data(), &length, digest.data(), 32) == 1);
    EVP_PKEY_CTX_free(pCtx);
    der.resize(length);
    std::vector<uint8_t> raw;
    std::vector<uint8_t> again;
    // This overload takes the key and gets the field size from it, where the other tests pass the
    // number of bits.
    ASSERT_EQ(0, COpenSSLCertUtils::GetRawSigFromECDSASig(der, ec.key.get(), raw));
    ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(raw, again));
    const testsupport::CommandResult result = verify(ecPub, again, {});
    EXPECT_EQ(0, result.exitStatus) << result.output;
}

}  // namespace
