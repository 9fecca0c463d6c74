// The OpenSSL certificate and what the base class builds on it: DER forms
// with their size query, the properties record and its texts, identity,
// fingerprints compared with the openssl command, roles, store texts, the
// agent description, hashing-and-signing, and distinguished-name holders.
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "Common/TLV/CCertificateInfoTlv.h"
#include "CommonCrypt/Certificates/CCertDistName.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "support/OpenSslCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Opens the identity's DER bytes in a fresh COpenSSLCertificate. The checks are EXPECT, so after a
// failed open the caller still gets an object, only one without a certificate. rc starts at -1 so
// that a constructor which never sets it fails the check.
std::unique_ptr<COpenSSLCertificate> opened(const testpki::Identity& id)
{
    long rc = -1;
    auto cert = std::make_unique<COpenSSLCertificate>(rc);
    EXPECT_EQ(0, rc);
    const std::string der = id.der();
    EXPECT_EQ(0, cert->Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    return cert;
}

// Brings openssl's fingerprint notation into the form the certificate class returns: "ab:0F"
// becomes "AB0F".
std::string upperHexWithoutColons(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ':'), text.end());
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// The value after "=" on the first line of an openssl command's output.
std::string afterEquals(const std::string& output)
{
    // For "serial=0A\n" the '=' is at 6 and the newline at 9, so two characters from position 7
    // are taken: "0A". Without a newline, end is npos and substr simply runs to the end of the
    // text.
    const size_t at = output.find('=');
    const size_t end = output.find('\n');
    return at == std::string::npos ? std::string() : output.substr(at + 1, end - at - 1);
}

// One CA and one leaf serve the whole suite, so tests must leave them unchanged; a test that needs
// an altered certificate duplicates the X509 first. The temporary directory belongs to each single
// test.
class OpenSSLCertificateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ca = new testpki::Identity(testpki::makeCa("Props CA"));
        testpki::LeafOptions options;
        options.commonName = "vpn.example.com";
        options.dnsNames = {"vpn.example.com", "alt.example.com"};
        options.ipAddresses = {"192.0.2.1", "2001:db8::7"};
        options.emailNames = {"ops@example.com"};
        options.keyUsage = "digitalSignature,keyEncipherment";
        // The order matters: the subject text expected later lists these entries in exactly this
        // sequence, after O and CN.
        options.extraSubject = {{"OU", "Network"}, {"ST", "Bavaria"}, {"C", "DE"}, {"emailAddress", "vpn@example.com"},
                                {"DC", "example"}};
        // Four entries, of which the properties record is expected to keep two: the HTTP one, in
        // spite of its upper-case scheme, and the ldap one that names a host. The ldap entry
        // without a host and the file entry are left out.
        options.crlDistributionPoints =
            "URI:HTTP://crl.example.com/a.crl,URI:ldap://dir.example.com/cn=crl,URI:ldap:///cn=crl,URI:file:///crl";
        leaf = new testpki::Identity(testpki::issue(*ca, options));
    }
    static void TearDownTestSuite()
    {
        delete leaf;
        delete ca;
    }
    // The strict switch is static and outlives a test. Resetting it here also covers a test that
    // an ASSERT ends early, which would otherwise leave MD5 refused for the tests after it.
    void TearDown() override { COpensslUtility::SetStrictFips(false); }

    // Static because SetUpTestSuite runs before any fixture object exists.
    static testpki::Identity* ca;
    static testpki::Identity* leaf;
    TempDir dir;
};
testpki::Identity* OpenSSLCertificateTest::ca = nullptr;
testpki::Identity* OpenSSLCertificateTest::leaf = nullptr;

// Runs the same buffer protocol over three DER forms and two certificate classes, then checks what
// happens without a certificate and with unreadable input.
TEST_F(OpenSSLCertificateTest, DerFormsAnswerTheSizeQuery)
{
    auto cert = opened(*leaf);
    long rc = -1;
    CFileCertificate fileCert(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    const std::string der = leaf->der();
    ASSERT_EQ(0, fileCert.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));

    // Pointers to members let one loop drive all the getters. The two types differ only in the
    // reference on the buffer pointer: the first fills the caller's buffer, the second returns a
    // new one.
    typedef long (CCertificate::*Getter)(uint32_t&, uint8_t*) const;
    typedef long (CCertificate::*AllocGetter)(uint32_t&, uint8_t*&) const;
    const struct {
        const char* name;
        Getter get;
        AllocGetter alloc;
    } forms[] = {
        {"certificate", &CCertificate::GetCertDER, &CCertificate::GetCertDERAlloc},
        {"subject", &CCertificate::GetSubjDistNameDER, &CCertificate::GetSubjDistNameDERAlloc},
        {"issuer", &CCertificate::GetIssuerDistNameDER, &CCertificate::GetIssuerDistNameDERAlloc},
    };
    for (CCertificate* pCert : {static_cast<CCertificate*>(cert.get()), static_cast<CCertificate*>(&fileCert)}) {
        for (const auto& form : forms) {
            uint32_t allocLength = 0;
            uint8_t* pAlloc = nullptr;
            ASSERT_EQ(0, (pCert->*form.alloc)(allocLength, pAlloc)) << form.name;
            // The Alloc getters hand over an array from new[]. Taking ownership at once frees it
            // even when a later ASSERT leaves the test.
            std::unique_ptr<uint8_t[]> owned(pAlloc);
            ASSERT_GT(allocLength, 0u);

            // An arbitrary length with a null buffer: the answer must be the real size, whatever
            // came in.
            uint32_t length = 12345;
            EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, (pCert->*form.get)(length, nullptr)) << form.name;
            EXPECT_EQ(allocLength, length);
            // One byte more than needed, all 0xEE. The first byte shows whether a refused call
            // wrote anything, since DER of these forms starts with 0x30; the spare last byte shows
            // whether the successful call wrote past its length.
            std::vector<uint8_t> buffer(allocLength + 1, 0xEE);
            length = allocLength - 1;
            EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER, (pCert->*form.get)(length, buffer.data())) << form.name;
            EXPECT_EQ(allocLength, length);
            EXPECT_EQ(0xEE, buffer[0]);  // nothing written on a short buffer
            // An exact fit must be accepted, so the comparison inside the getter may not demand a
            // spare byte.
            length = allocLength;
            ASSERT_EQ(0, (pCert->*form.get)(length, buffer.data())) << form.name;
            EXPECT_EQ(allocLength, length);
            EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + length, pAlloc));
            EXPECT_EQ(0xEE, buffer[length]);
        }
    }
    // The certificate must come back byte for byte as it was opened, not merely as an equivalent
    // encoding.
    uint32_t length = 0;
    uint8_t* pDER = nullptr;
    ASSERT_EQ(0, cert->GetCertDERAlloc(length, pDER));
    EXPECT_EQ(der, std::string(reinterpret_cast<char*>(pDER), length));
    delete[] pDER;

    // Without a certificate even the size query is a null-pointer error. The Alloc form must also
    // clear both outputs: pDER still holds the address freed above, so the nullptr check proves
    // that it was overwritten.
    long status = -1;
    COpenSSLCertificate empty(status);
    length = 7;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, empty.GetCertDER(length, nullptr));
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, empty.GetCertDERAlloc(length, pDER));
    EXPECT_EQ(0u, length);
    EXPECT_EQ(nullptr, pDER);
    // Bytes that do not parse are a provider error, while a null pointer with a non-zero length is
    // refused as a bad parameter.
    const uint8_t garbage[] = {0x30, 0x82, 0x01};
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, empty.Open(sizeof garbage, garbage));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, empty.Open(3, nullptr));
    // fileCert held a valid certificate up to here. A failed open drops it instead of keeping the
    // old one, as the next check shows.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, fileCert.OpenOpenSSLCert(sizeof garbage, garbage));
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, fileCert.GetCertDER(length, nullptr));  // the failed open left none
}

// Compares the record with the values the leaf was issued with, and the serial, dates and
// fingerprints with an independent reading by the openssl command.
TEST_F(OpenSSLCertificateTest, PropertiesRecordAndItsTexts)
{
    auto cert = opened(*leaf);
    const std::string pem = dir.write("leaf.pem", leaf->certPem());
    // Must be null on entry: GetProperties allocates the record and refuses a pointer that is
    // already set.
    CERT_PROPERTIES* pProps = nullptr;
    ASSERT_EQ(0, cert->GetProperties(pProps));
    ASSERT_NE(nullptr, pProps);
    EXPECT_EQ("O=Quillon Test, CN=vpn.example.com, OU=Network, ST=Bavaria, C=DE, emailAddress=vpn@example.com, "
              "DC=example",
              pProps->tstrSubjName);
    EXPECT_EQ("O=Quillon Test, CN=Props CA", pProps->tstrIssuerName);
    EXPECT_EQ("vpn.example.com", pProps->tstrSubjCommonName);
    EXPECT_EQ("vpn@example.com", pProps->tstrSubjEmail);
    EXPECT_EQ("example", pProps->tstrSubjDomain);
    EXPECT_EQ("Network", pProps->tstrSubjDept);
    EXPECT_EQ("Quillon Test", pProps->tstrSubjCompany);
    EXPECT_EQ("Bavaria", pProps->tstrSubjState);
    EXPECT_EQ("DE", pProps->tstrSubjCountry);
    // The common name is a host name, so there is no subject address. The addresses of the
    // alternative names go into their own list.
    EXPECT_EQ("", pProps->tstrSubjIPAddr);
    EXPECT_EQ((std::list<std::string>{"vpn.example.com", "alt.example.com"}), pProps->tstrAltNameDNS);
    // One reader for names and properties: the IPv6 entry reads as IPv6.
    EXPECT_EQ((std::list<std::string>{"192.0.2.1", "2001:DB8:0:0:0:0:0:7"}), pProps->tstrAltNameIPAddr);
    EXPECT_EQ((std::list<std::string>{"ops@example.com"}), pProps->tstrAltNameEmail);
    EXPECT_EQ((std::list<std::string>{"HTTP://crl.example.com/a.crl", "ldap://dir.example.com/cn=crl"}),
              pProps->tstrCRLDistPointList);
    EXPECT_EQ(2048u, pProps->ulKeySize);
    EXPECT_EQ(CERT_KEY_RSA, pProps->keyType);
    // Key usage bits count from the top of the byte: digitalSignature is bit 0 (0x80) and
    // keyEncipherment bit 2 (0x20), together 0xA0.
    EXPECT_EQ(0xA0u, pProps->ulKeyUsage);
    EXPECT_EQ(CERT_TYPE_ENDENTITY, pProps->certType);
    EXPECT_NE(nullptr, pProps->pSignature);
    // The validity period spans one hour plus one day, 90000 seconds.
    EXPECT_EQ(pProps->ulValidNotBefore + 3600 + 86400, pProps->ulValidNotAfter);

    // Serial, dates, fingerprints: what the openssl command reads.
    const std::string serial = afterEquals(testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-serial"}).output);
    // openssl prints whole bytes, the record drops leading zeros: "0A1B" there is "A1B" here. The
    // serial must not be zero, or substr would throw.
    EXPECT_EQ(serial.substr(serial.find_first_not_of('0')), pProps->tstrSerialNum);
    EXPECT_EQ(afterEquals(testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-enddate"}).output),
              pProps->tstrValidNotAfter);
    EXPECT_EQ(afterEquals(testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-startdate"}).output),
              pProps->tstrValidNotBefore);
    EXPECT_EQ(upperHexWithoutColons(afterEquals(
                  testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha1"}).output)),
              pProps->tstrSHA1FingerPrint);
    EXPECT_EQ(upperHexWithoutColons(afterEquals(
                  testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-fingerprint", "-md5"}).output)),
              pProps->tstrMD5FingerPrint);
    // A second call with a filled pointer must fail and leave it alone; overwriting it would leak
    // the first record. FreeProperties in turn sets the pointer to null, so freeing twice is
    // refused rather than harmful.
    CERT_PROPERTIES* pSecond = pProps;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->GetProperties(pSecond));
    EXPECT_EQ(pProps, pSecond);
    EXPECT_EQ(0, cert->FreeProperties(pProps));
    EXPECT_EQ(nullptr, pProps);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->FreeProperties(pProps));

    std::string sha256;
    ASSERT_EQ(0, cert->GetFingerprint(sha256, HASH_SHA256));
    EXPECT_EQ(upperHexWithoutColons(afterEquals(
                  testsupport::runOpenssl({"x509", "-in", pem, "-noout", "-fingerprint", "-sha256"}).output)),
              sha256);
    // Asking for no hash at all is an error, and the length is still set to 0 so that no caller
    // reads stale digest bytes.
    CERT_HASH hash;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, cert->GetFingerprint(hash, HASH_NONE));
    EXPECT_EQ(0u, hash.uiHashLen);
}

// The whole list is compared, so a moved, missing or additional line fails. "Email:" appears twice
// by design of the output: once for the subject's address and once for the alternative name.
TEST_F(OpenSSLCertificateTest, DetailLinesInTheirFixedOrder)
{
    auto cert = opened(*leaf);
    CERT_PROPERTIES* pProps = nullptr;
    ASSERT_EQ(0, cert->GetProperties(pProps));
    const std::list<std::string> lines = cert->GetDetailStrings(0xFFF);
    const std::list<std::string> expected = {
        "Store: OpenSSL",
        "Subject: " + pProps->tstrSubjName,
        "Common Name: vpn.example.com",
        "Email: vpn@example.com",
        "Domain: example",
        "Dept: Network",
        "Company: Quillon Test",
        "State/Province: Bavaria",
        "Country: DE",
        "Issuer: O=Quillon Test, CN=Props CA",
        "Not Valid Before: " + pProps->tstrValidNotBefore,
        "Not Valid After: " + pProps->tstrValidNotAfter,
        "Serial: " + pProps->tstrSerialNum,
        "SHA1 Fingerprint: " + pProps->tstrSHA1FingerPrint,
        "MD5 Fingerprint: " + pProps->tstrMD5FingerPrint,
        "DNS Name: vpn.example.com",
        "DNS Name: alt.example.com",
        "IP Address: 192.0.2.1",
        "IP Address: 2001:DB8:0:0:0:0:0:7",
        "Email: ops@example.com",
        "CDP: HTTP://crl.example.com/a.crl",
        "CDP: ldap://dir.example.com/cn=crl",
    };
    EXPECT_EQ(expected, lines);
    cert->FreeProperties(pProps);
    // An empty mask selects nothing, not even the store line. ToString joins the selected lines
    // with a comma and a space.
    EXPECT_TRUE(cert->GetDetailStrings(0).empty());
    EXPECT_EQ("Common Name: vpn.example.com, Email: vpn@example.com, Domain: example, Dept: Network, "
              "Company: Quillon Test, State/Province: Bavaria, Country: DE",
              cert->ToString(CERT_DETAIL_SUBJECT_PARTS));
    EXPECT_EQ("Store: OpenSSL", cert->ToString(CERT_DETAIL_STORE));
    EXPECT_EQ("", cert->ToString(0));

    // A certificate that cannot be read shows its store and nothing else.
    long rc = -1;
    CFileCertificate unopened(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    EXPECT_EQ((std::list<std::string>{"Store: PEM File User"}), unopened.GetDetailStrings(0xFFF));
}

TEST_F(OpenSSLCertificateTest, SubjectAddressUsesTheStrictReading)
{
    const struct {
        const char* commonName;
        const char* expected;
    } cases[] = {
        {"10.1.2.3", "10.1.2.3"},
        {"255.255.255.255", "255.255.255.255"},
        {"10.1", ""},        // a short form the strict reading refuses
        {"0x0A.1.2.3", ""},
        {"010.1.2.3", "010.1.2.3"},  // decimal, as everywhere else in the client
        {"10.1.2.3 ", ""},
        {"gateway.test", ""},
    };
    // The address is derived from the subject, so each case needs a certificate of its own.
    for (const auto& c : cases) {
        testpki::LeafOptions options;
        options.key = testpki::KeyKind::Ec;
        options.commonName = c.commonName;
        auto cert = opened(testpki::issue(*ca, options));
        CERT_PROPERTIES* pProps = nullptr;
        ASSERT_EQ(0, cert->GetProperties(pProps)) << c.commonName;
        EXPECT_EQ(c.expected, pProps->tstrSubjIPAddr) << c.commonName;
        cert->FreeProperties(pProps);
    }
}

TEST_F(OpenSSLCertificateTest, RecordThatCannotBeFilledIsAFailureAndStillReleased)
{
    // An issuer name without entries: the record stops short and says so.
    X509* pX509 = X509_dup(leaf->cert.get());
    // X509_set_issuer_name copies the name, so this one stays ours to free.
    X509_NAME* pEmpty = X509_NAME_new();
    X509_set_issuer_name(pX509, pEmpty);
    X509_NAME_free(pEmpty);
    // Signing comes after the issuer is replaced, because the issuer is part of the signed bytes.
    X509_sign(pX509, ca->key.get(), EVP_sha256());
    long rc = -1;
    // The test frees its own X509 right after this, so the object must hold a reference or copy of
    // its own for the calls below to work.
    COpenSSLCertificate cert(pX509, rc);
    X509_free(pX509);
    ASSERT_EQ(0, rc);
    CERT_PROPERTIES* pProps = nullptr;
    // Failure does not mean that there is no record: the caller gets what was filled so far, here
    // the subject, and must still release it.
    EXPECT_NE(0, cert.GetProperties(pProps));
    ASSERT_NE(nullptr, pProps);
    EXPECT_FALSE(pProps->tstrSubjName.empty());
    EXPECT_EQ(0, cert.FreeProperties(pProps));
    EXPECT_NE(0, cert.VerifySignDate(static_cast<uint64_t>(time(nullptr))));
    // GetEntry differs from GetProperties: on failure it hands out nothing, so there is nothing to
    // delete.
    CERT_ENTRY* pEntry = nullptr;
    EXPECT_NE(0, cert.GetEntry(pEntry));
    EXPECT_EQ(nullptr, pEntry);
    EXPECT_EQ((std::list<std::string>{"Store: OpenSSL"}), cert.GetDetailStrings(0xFFF));
}

// Strict mode refuses MD5 when it is asked for directly, but the properties record is still
// delivered, merely without its MD5 text.
TEST_F(OpenSSLCertificateTest, FipsAndStrictModesRefuseMd5)
{
    auto cert = opened(*leaf);
    COpensslUtility::SetStrictFips(true);
    EXPECT_TRUE(COpenSSLCertificate::InStrictMode());
    CERT_HASH hash;
    // A stale length that the refused call has to reset to 0.
    hash.uiHashLen = 99;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, cert->GetFingerprint(hash, HASH_MD5));
    EXPECT_EQ(0u, hash.uiHashLen);
    CERT_PROPERTIES* pProps = nullptr;
    ASSERT_EQ(0, cert->GetProperties(pProps));
    EXPECT_EQ("", pProps->tstrMD5FingerPrint);
    // SHA-1 stays available in strict mode: 20 bytes, written as 40 hex digits.
    EXPECT_EQ(40u, pProps->tstrSHA1FingerPrint.size());
    cert->FreeProperties(pProps);
    // The switch takes effect at once, on a certificate that is already open; MD5 then gives its
    // 16 bytes.
    COpensslUtility::SetStrictFips(false);
    EXPECT_EQ(0, cert->GetFingerprint(hash, HASH_MD5));
    EXPECT_EQ(16u, hash.uiHashLen);
}

TEST_F(OpenSSLCertificateTest, IdentityEntryAndRoles)
{
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    // Twelve units of 60 characters make at least 720, more than the entry's name field holds.
    // Each stays below the 64 characters OpenSSL allows for an OU.
    for (int i = 0; i < 12; ++i) {
        options.extraSubject.push_back({"OU", std::string(60, static_cast<char>('a' + i))});
    }
    const testpki::Identity longSubject = testpki::issue(*ca, options);
    auto cert = opened(longSubject);
    CERT_ENTRY* pEntry = nullptr;
    ASSERT_EQ(0, cert->GetEntry(pEntry));
    // GetEntry returns an object from new that the caller must delete.
    std::unique_ptr<CERT_ENTRY> entry(pEntry);
    EXPECT_EQ(CERT_STORE_OPENSSL, entry->ulCertStoreType);
    // An overlong subject is cut to 519 characters and still terminated, rather than refused.
    EXPECT_EQ(519u, std::string(entry->szSubjName).size());
    EXPECT_EQ("gateway.test", std::string(entry->szCommonName));
    EXPECT_EQ(HASH_SHA1, entry->serialHash.hashAlg);
    // The serial's content octets (positive and below 2^127 here) digested.
    const ASN1_INTEGER* pSerial = X509_get0_serialNumber(longSubject.cert.get());
    unsigned char digest[20];
    unsigned int digestLength = 0;
    EVP_Digest(ASN1_STRING_get0_data(pSerial), static_cast<size_t>(ASN1_STRING_length(pSerial)), digest,
               &digestLength, EVP_sha1(), nullptr);
    EXPECT_EQ(0, memcmp(digest, entry->serialHash.hashData, 20));

    testpki::LeafOptions intermediate;
    intermediate.ca = true;
    intermediate.commonName = "Intermediate";
    const struct {
        const testpki::Identity id;
        eCertType type;
    } roles[] = {{*ca, CERT_TYPE_ROOT}, {testpki::issue(*ca, intermediate), CERT_TYPE_CA}, {*leaf, CERT_TYPE_ENDENTITY}};
    for (const auto& role : roles) {
        // Starts with a role none of the cases expects, so a call that returns 0 without setting
        // the type is caught.
        eCertType type = CERT_TYPE_SERVER;
        EXPECT_EQ(0, opened(role.id)->GetCertType(type));
        EXPECT_EQ(role.type, type);
    }
    long rc = -1;
    CFileCertificate unopened(rc, dir.path() + "/", CERT_STORE_PEM_USER);
    // Starts as a valid role: the failing call must replace it with CERT_TYPE_INVALID, lest a
    // caller who ignores the result sees a root.
    eCertType type = CERT_TYPE_ROOT;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, unopened.GetCertType(type));
    EXPECT_EQ(CERT_TYPE_INVALID, type);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, unopened.VerifySignature(nullptr, 0, nullptr, 0));
    uint32_t reasons = 0;
    // These operations have no implementation in the plain OpenSSL class and say so. SetPassword
    // is the exception: it accepts the password and reports success.
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, cert->Verify(CERT_CONTEXT_SSL, false, "x", reasons));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, cert->SignHash(nullptr, 0, nullptr, reasons, HASH_SHA256,
                                                               PADDING_RSA_PKCS1));
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_IMPLEMENTED, cert->DeleteFromStore());
    EXPECT_EQ(0, cert->SetPassword("ignored"));
}

// A certificate of any store type that records what it is asked to sign.
class RecordingCertificate : public COpenSSLCertificate {
public:
    explicit RecordingCertificate(uint32_t storeType, long& rc) : COpenSSLCertificate(rc), m_storeType(storeType) {}
    uint32_t GetStoreType() const override { return m_storeType; }
    // Records the request before looking at the buffer, so a size query leaves a trace too. It
    // follows the usual protocol with a fixed size of 8, but leaves the signature bytes untouched;
    // only the length and the result mean anything.
    long SignHash(const uint8_t*, uint32_t nHashLen, uint8_t* pSignature, uint32_t& rnSignatureLen, eHashAlg hashAlg,
                  eRSAPaddingType padding) override
    {
        lastHashLength = nHashLen;
        lastHash = hashAlg;
        lastPadding = padding;
        if (pSignature == nullptr || rnSignatureLen < 8) {
            rnSignatureLen = 8;
            return CERTIFICATE_ERROR_INSUFFICIENT_BUFFER;
        }
        rnSignatureLen = 8;
        return 0;
    }
    // None of these starting values is one the tests expect after a signing call, so a match
    // proves that SignHash was reached.
    uint32_t lastHashLength = 0;
    eHashAlg lastHash = HASH_NONE;
    eRSAPaddingType lastPadding = PADDING_RSA_NONE;

private:
    uint32_t m_storeType;
};

TEST_F(OpenSSLCertificateTest, HashAndSignAlwaysAsksForPkcs1Padding)
{
    long rc = -1;
    RecordingCertificate cert(CERT_STORE_PEM_USER, rc);
    const uint8_t data[] = "to be signed";
    uint8_t signature[8];
    // Null buffer and length 0: the size query has to travel through HashAndSignData to SignHash
    // and bring the 8 back.
    uint32_t length = 0;
    EXPECT_EQ(CERTIFICATE_ERROR_INSUFFICIENT_BUFFER,
              cert.HashAndSignData(data, sizeof data, nullptr, length, HASH_SHA384, PADDING_RSA_PSS));
    EXPECT_EQ(8u, length);
    // SHA-384 gives 48 bytes. PSS was asked for, yet PKCS1 is what arrives at SignHash.
    EXPECT_EQ(48u, cert.lastHashLength);
    EXPECT_EQ(PADDING_RSA_PKCS1, cert.lastPadding);
    // length still holds the 8 from the size query, which is exactly what SignHash requires.
    ASSERT_EQ(0, cert.HashAndSignData(data, sizeof data, signature, length, HASH_SHA256, PADDING_RSA_PKCS1));
    EXPECT_EQ(32u, cert.lastHashLength);
    EXPECT_EQ(PADDING_RSA_PKCS1, cert.lastPadding);
    // These values must be refused before signing. The recorded length is reset to 0 each time,
    // and staying 0 shows that SignHash was not called.
    for (eHashAlg refused : {HASH_NONE, HASH_SSL_SHAMD5, HASH_ALG_INVALID}) {
        cert.lastHashLength = 0;
        EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER,
                  cert.HashAndSignData(data, sizeof data, signature, length, refused, PADDING_RSA_PKCS1));
        EXPECT_EQ(0u, cert.lastHashLength);
    }
}

TEST_F(OpenSSLCertificateTest, StoreTextsAgentDescriptionAndSameness)
{
    // RecordingCertificate reports whatever store type it is given, so the texts can be checked
    // without real stores. Zero and the bare machine mask are not stores and read as "Unknown".
    const struct {
        uint32_t store;
        const char* text;
    } stores[] = {{CERT_STORE_FIREFOX, "Firefox"},          {CERT_STORE_OPENSSL, "OpenSSL"},
                  {CERT_STORE_OPENSSL_P12, "OpenSSL P12"},  {CERT_STORE_PEM_USER, "PEM File User"},
                  {CERT_STORE_PEM_MACHINE, "PEM File Machine"}, {CERT_STORE_THIRD_PARTY, "3rd Party"},
                  {CERT_STORE_WINDOWS_PHONE, "Windows Phone"}, {CERT_STORE_OTHER, "Unknown"},
                  {0, "Unknown"},                            {CERT_STORE_MACHINE_MASK, "Unknown"}};
    for (const auto& s : stores) {
        long rc = -1;
        RecordingCertificate cert(s.store, rc);
        EXPECT_EQ(s.text, cert.GetStoreTypeText());
    }

    long rc = -1;
    CFileCertificate first(rc, dir.path() + "/", CERT_STORE_PEM_MACHINE);
    CFileCertificate second(rc, dir.path() + "/", CERT_STORE_PEM_MACHINE);
    const std::string der = leaf->der();
    ASSERT_EQ(0, first.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    // Only one side is open here. A certificate is not the same as an unopened one, nor as a null
    // pointer.
    EXPECT_FALSE(first.IsX509Same(&second));
    ASSERT_EQ(0, second.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
    EXPECT_TRUE(first.IsX509Same(&second));
    EXPECT_FALSE(first.IsX509Same(nullptr));

    CCertificateInfoTlv info;
    ASSERT_EQ(0, first.GetCertificateInfo(info));
    std::string thumbprint;
    uint32_t store = 0;
    // Starts as true so that the false expected below must have been written by GetFromSmartcard.
    bool bSmartcard = true;
    ASSERT_EQ(0, info.GetThumbprint(thumbprint));
    ASSERT_EQ(0, info.GetCertStore(store));
    ASSERT_EQ(0, info.GetFromSmartcard(bSmartcard));
    EXPECT_EQ(leaf->sha1(), thumbprint);
    EXPECT_EQ(CERT_STORE_PEM_MACHINE, store);
    EXPECT_FALSE(bSmartcard);

    CERT_ENTRY* pEntry = nullptr;
    ASSERT_EQ(0, first.GetEntry(pEntry));
    EXPECT_EQ(CERT_STORE_PEM_MACHINE, pEntry->ulCertStoreType);  // its own store, not the inner one's
    delete pEntry;

    std::string sigalgs;
    bool bTls13 = false;
    eRSADigestFormat format = DIGEST_RSA_INVALID;
    ASSERT_EQ(0, first.GetClientSignCapabilities(sigalgs, bTls13, format));
    // The leaf has an RSA key. The order is part of the contract: in an OpenSSL signature
    // algorithm list it expresses preference, so PSS comes before PKCS1.
    EXPECT_EQ("RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:RSA+SHA512", sigalgs);
}

// Takes a name from X509_NAME to DER and back, then checks the holders that could not be filled.
TEST(CertDistName, HoldersCompareAsBytes)
{
    const testpki::Identity ca = testpki::makeCa("Names CA", testpki::KeyKind::Ec);
    long rc = -1;
    CCertDistName fromName(rc, X509_get_subject_name(ca.cert.get()));
    ASSERT_EQ(0, rc);
    std::vector<uint8_t> der;
    ASSERT_EQ(0, fromName.GetDER(der));
    CCertDistName fromBytes(rc, der);
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(fromName == fromBytes);
    // GetName hands out a name the caller must free, unlike X509_get_subject_name, whose result
    // stays with the certificate.
    X509_NAME* pName = nullptr;
    ASSERT_EQ(0, fromBytes.GetName(pName));
    EXPECT_EQ(0, X509_NAME_cmp(pName, X509_get_subject_name(ca.cert.get())));
    X509_NAME_free(pName);

    // A constructor reports failure only through rc; the object exists all the same and its
    // getters answer with a null-pointer error. Two empty holders do not count as equal, so a
    // failed name can never match another failed one.
    std::vector<uint8_t> none;
    CCertDistName empty(rc, none);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, rc);
    CCertDistName alsoEmpty(rc, nullptr, 0);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, rc);
    EXPECT_FALSE(empty == alsoEmpty);
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, empty.GetDER(der));
    EXPECT_EQ(CERTSTORE_ERROR_NULL_POINTER, empty.GetName(pName));
    // The cast selects the X509_NAME constructor, as a bare nullptr does not name a type.
    CCertDistName nullName(rc, static_cast<X509_NAME*>(nullptr));
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PARAMETER, rc);
    uint8_t junk[] = {0x01, 0x02};
    CCertDistName junkName(rc, junk, sizeof junk);
    // Bytes that are no distinguished name show up when GetName tries to parse them, and are
    // reported with the memory allocation code.
    EXPECT_EQ(CERTSTORE_ERROR_MEMALLOC_FAILED, junkName.GetName(pName));
}

}  // namespace
