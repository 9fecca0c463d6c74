// The static certificate utilities: certificate times (two-digit years,
// offsets, malformed fields), the day count, chains that end at a loop,
// digest and signature encodings, name lists and the OCSP addresses.
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"

#include <ctime>
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "support/CapturedLog.h"
#include "support/TestPki.h"

namespace {

// Builds a time value from any text under any type. ASN1_STRING_set copies the bytes without
// checking them as a time, so malformed fields reach the function under test. The length is
// explicit, so an empty text gives a value of length 0.
int64_t timeOf(int type, const std::string& text)
{
    ASN1_STRING* pTime = ASN1_STRING_type_new(type);
    ASN1_STRING_set(pTime, text.data(), static_cast<int>(text.size()));
    const int64_t seconds = COpenSSLCertUtils::ASN1_UTCTIME_get(pTime);
    ASN1_STRING_free(pTime);
    return seconds;
}

// The answer 0 has two meanings: the epoch itself, as for 700101000000Z, and a time that is
// malformed or lies before the epoch. A caller cannot tell them apart by the result.
TEST(CertUtilsTimes, CertificateTimesToSeconds)
{
    // The constant is 2049-12-31 23:59:59 UTC, the last second a two-digit year can name: 49 is
    // read as 2049 but 50 as 1950.
    const int64_t END_OF_2049 = 2524607999;
    const int64_t START_OF_2000 = 946684800;
    // An offset is subtracted to reach UTC. +0100 means the local clock is an hour ahead, so
    // midnight there is 3600 seconds earlier, and -0130 is 5400 seconds later. An offset cut short
    // is ignored, whereas one of full length with a letter in it spoils the whole time.
    const struct {
        int type;
        const char* text;
        int64_t expected;
    } cases[] = {
        {V_ASN1_UTCTIME, "491231235959Z", END_OF_2049},
        {V_ASN1_UTCTIME, "500101000000Z", 0},  // 1950: before the epoch
        {V_ASN1_UTCTIME, "700101000000Z", 0},
        {V_ASN1_UTCTIME, "000101000000Z", START_OF_2000},
        {V_ASN1_UTCTIME, "000101000000+0100", START_OF_2000 - 3600},
        {V_ASN1_UTCTIME, "000101000000-0130", START_OF_2000 + 5400},
        {V_ASN1_UTCTIME, "000101000000+01", START_OF_2000},  // too short for an offset: taken as UTC
        {V_ASN1_GENERALIZEDTIME, "20491231235959Z", END_OF_2049},
        {V_ASN1_GENERALIZEDTIME, "20000101000000+0100", START_OF_2000 - 3600},
        {V_ASN1_UTCTIME, "001301000000Z", 0},  // month 13
        {V_ASN1_UTCTIME, "000001000000Z", 0},  // month 0
        {V_ASN1_UTCTIME, "00a101000000Z", 0},
        {V_ASN1_UTCTIME, "000132000000Z", 0},
        {V_ASN1_UTCTIME, "0001010000Z", 0},  // no seconds
        {V_ASN1_UTCTIME, "", 0},
        {V_ASN1_UTCTIME, "000101000000+01x0", 0},
        {V_ASN1_OCTET_STRING, "000101000000Z", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, timeOf(c.type, c.text)) << c.text;
    }
    EXPECT_EQ(0, COpenSSLCertUtils::ASN1_UTCTIME_get(nullptr));
}

TEST(CertUtilsTimes, DayCountAndBrokenDownTimes)
{
    // The braces zero the other fields, which matters because they all count. Years run from 1900
    // and months from 0, but days from 1, so year 70 with day 1 is the epoch.
    struct tm t {};
    t.tm_year = 70;
    t.tm_mday = 1;
    EXPECT_EQ(0, COpenSSLCertUtils::TimeGM(&t));
    t.tm_year = 100;
    t.tm_mon = 2;
    // From 2000-01-01, at 946684800, it is 31 + 29 days of 86400 seconds, 5184000 in all, to this
    // value. Without the leap day it would be 86400 less.
    EXPECT_EQ(951868800, COpenSSLCertUtils::TimeGM(&t));  // 2000-03-01, after a leap day
    // Months run from 0 to 11. A 12 is answered with -1 and not carried over into January of the
    // next year.
    t.tm_mon = 12;
    EXPECT_EQ(-1, COpenSSLCertUtils::TimeGM(&t));
    EXPECT_EQ(-1, COpenSSLCertUtils::TimeGM(nullptr));

    // Each caller gets its own record.
    const int64_t leapDay = 951782400;  // 2000-02-29
    const int64_t later = 4102444799;   // 2099-12-31 23:59:59
    struct tm first {};
    struct tm second {};
    // Both conversions are made before either record is read. If they shared one static record,
    // the second call would have overwritten the first and the year 100 below would read 199.
    ASSERT_EQ(&first, COpenSSLCertUtils::GMTime(&leapDay, &first));
    ASSERT_EQ(&second, COpenSSLCertUtils::GMTime(&later, &second));
    EXPECT_EQ(100, first.tm_year);
    EXPECT_EQ(1, first.tm_mon);
    EXPECT_EQ(29, first.tm_mday);
    EXPECT_EQ(199, second.tm_year);
    EXPECT_EQ(11, second.tm_mon);
    EXPECT_EQ(31, second.tm_mday);
    EXPECT_EQ(23, second.tm_hour);
    EXPECT_EQ(59, second.tm_sec);
    EXPECT_EQ(later, COpenSSLCertUtils::TimeGM(&second));
    // A time before the epoch lands on 1970-01-01 and not on the last day of 1969.
    const int64_t negative = -5;
    COpenSSLCertUtils::GMTime(&negative, &first);
    EXPECT_EQ(70, first.tm_year);
    EXPECT_EQ(1, first.tm_mday);
}

// The store holds A and B, which name each other as issuer. From the leaf the chain is leaf, A, B,
// and then A would come again, so it ends at 3. The self-signed root ends at once with 1, although
// the store is not empty.
TEST(CertUtilsChains, WalkEndsAtARootAMissingIssuerOrALoop)
{
    const testpki::Identity root = testpki::makeCa("B", testpki::KeyKind::Ec);
    testpki::LeafOptions caOptions;
    caOptions.key = testpki::KeyKind::Ec;
    caOptions.ca = true;
    caOptions.commonName = "A";
    const testpki::Identity a = testpki::issue(root, caOptions);  // A, issued by B
    caOptions.commonName = "B";
    const testpki::Identity b = testpki::issue(a, caOptions);  // B, issued by A: neither is self-signed
    testpki::LeafOptions leafOptions;
    leafOptions.key = testpki::KeyKind::Ec;
    const testpki::Identity leaf = testpki::issue(a, leafOptions);

    STACK_OF(X509)* pStore = sk_X509_new_null();
    // sk_X509_push stores the pointer without taking a reference. The identities keep owning the
    // certificates, which is why the stack is later released with sk_X509_free and its elements
    // are not.
    sk_X509_push(pStore, a.cert.get());
    sk_X509_push(pStore, b.cert.get());
    const struct {
        const testpki::Identity* start;
        STACK_OF(X509) * store;
        int length;
    } cases[] = {{&leaf, pStore, 3}, {&root, pStore, 1}};
    for (const auto& c : cases) {
        STACK_OF(X509)* pChain = nullptr;
        // GetCertChain fills a stack that must already exist. FreeX509Stack releases it and sets
        // the caller's pointer to null, so the pointer can be used for a new stack.
        ASSERT_EQ(0, COpenSSLCertUtils::CreateX509Stack(pChain));
        EXPECT_EQ(0, COpenSSLCertUtils::GetCertChain(c.start->cert.get(), c.store, pChain));
        EXPECT_EQ(c.length, sk_X509_num(pChain));
        COpenSSLCertUtils::FreeX509Stack(pChain);
        EXPECT_EQ(nullptr, pChain);
    }
    STACK_OF(X509)* pEmpty = sk_X509_new_null();
    STACK_OF(X509)* pChain = nullptr;
    COpenSSLCertUtils::CreateX509Stack(pChain);
    // An issuer that cannot be found is no error: the call answers 0 and the chain holds the leaf
    // alone.
    EXPECT_EQ(0, COpenSSLCertUtils::GetCertChain(leaf.cert.get(), pEmpty, pChain));
    EXPECT_EQ(1, sk_X509_num(pChain));
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, COpenSSLCertUtils::GetCertChain(nullptr, pEmpty, pChain));
    COpenSSLCertUtils::FreeX509Stack(pChain);
    sk_X509_free(pEmpty);
    sk_X509_free(pStore);

    // Stacks from DER lists skip what does not decode.
    STACK_OF(X509)* pStack = nullptr;
    ASSERT_EQ(0, COpenSSLCertUtils::CreateX509Stack(pStack));
    const std::string der = leaf.der();
    // Two of the three entries, the empty one and the three stray bytes, are dropped, and the call
    // still answers 0. A caller who needs to know whether all were added has to compare the
    // counts.
    EXPECT_EQ(0, COpenSSLCertUtils::AddToX509Stack({{}, {1, 2, 3}, std::vector<unsigned char>(der.begin(), der.end())},
                                                   pStack));
    EXPECT_EQ(1, sk_X509_num(pStack));
    COpenSSLCertUtils::FreeX509Stack(pStack);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertUtils::AddToX509Stack({}, nullptr));
}

TEST(CertUtilsDigests, EncodingsOfDigestsAndSignatures)
{
    const std::vector<unsigned char> sha256(32, 0x11);
    std::vector<unsigned char> info;
    ASSERT_EQ(0, COpenSSLCertUtils::GetX509SIGFromHashInfo(32, sha256.data(), HASH_SHA256, info));
    // A SHA-256 DigestInfo is a header of 19 bytes followed by the 32 of the digest, 51 together.
    EXPECT_EQ(51u, info.size());
    const std::vector<unsigned char> shamd5(36, 0x22);
    ASSERT_EQ(0, COpenSSLCertUtils::GetX509SIGFromHashInfo(36, shamd5.data(), HASH_SSL_SHAMD5, info));
    // The 36 bytes of MD5+SHA-1 get no DigestInfo and come out unchanged. The vector still held 51
    // bytes from the call before, so this also shows that the output is replaced and not appended
    // to.
    EXPECT_EQ(shamd5, info);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertUtils::GetX509SIGFromHashInfo(0, sha256.data(), HASH_SHA256, info));

    // The key type takes part in the lookup: MD5 and MD5+SHA-1 have an identifier for RSA but give
    // -1 for ECDSA. An invalid key type gives -1 even with a good hash.
    const struct {
        eHashAlg hash;
        eCertKeyType key;
        int nid;
    } nids[] = {{HASH_SSL_SHAMD5, CERT_KEY_RSA, NID_md5_sha1}, {HASH_MD5, CERT_KEY_RSA, NID_md5},
                {HASH_MD5, CERT_KEY_ECDSA, -1},                {HASH_SSL_SHAMD5, CERT_KEY_ECDSA, -1},
                {HASH_SHA1, CERT_KEY_ECDSA, NID_sha1},         {HASH_SHA512, CERT_KEY_RSA, NID_sha512},
                {HASH_SHA256, CERT_KEY_INVALID, -1},           {HASH_NONE, CERT_KEY_RSA, -1}};
    for (const auto& n : nids) {
        EXPECT_EQ(n.nid, COpenSSLCertUtils::HashEnumToOpenSSLNid(n.hash, n.key)) << n.hash << "/" << n.key;
    }

    // A SHA-512 DigestInfo (83 bytes) does not fit a 512-bit key's block.
    EVP_PKEY* pSmall = EVP_RSA_gen(512);
    ASSERT_NE(nullptr, pSmall);
    std::vector<unsigned char> digest(64, 0x33);
    EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED,
              COpenSSLCertUtils::AddRSAPaddingToDigest(digest, pSmall, HASH_SHA512, PADDING_RSA_PKCS1));
    EXPECT_EQ(64u, digest.size());
    EVP_PKEY_free(pSmall);

    // Raw ECDSA signatures take the key's field size; r and s are left-padded.
    const std::vector<unsigned char> raw = [] {
        // A 521-bit field takes 66 bytes, so r fills bytes 0 to 65 and s bytes 66 to 131. DER
        // keeps just the one significant byte of each number, and the way back must restore the 65
        // zeros in front of it.
        std::vector<unsigned char> v(132, 0);
        v[65] = 5;   // r = 5
        v[131] = 9;  // s = 9
        return v;
    }();
    std::vector<unsigned char> der;
    ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(raw, der));
    std::vector<unsigned char> back;
    ASSERT_EQ(0, COpenSSLCertUtils::GetRawSigFromECDSASig(521, der, back));
    EXPECT_EQ(raw, back);
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertUtils::GetRawSigFromECDSASig(224, der, back));
    // The two bytes announce a sequence with one byte of content that is not there, so decoding
    // fails before any size is compared.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, COpenSSLCertUtils::GetRawSigFromECDSASig(256, {0x30, 0x01}, back));
    // The values are valid integers, so the encoding to DER succeeds. Only the way back knows the
    // field size, 32 bytes for 256 bits, and has to refuse them.
    std::vector<unsigned char> wide(128, 0x7F);  // r and s of 64 bytes do not fit a 256-bit field
    ASSERT_EQ(0, COpenSSLCertUtils::GetECDSASigFromRawSig(wide, der));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, COpenSSLCertUtils::GetRawSigFromECDSASig(256, der, back));

    std::vector<unsigned char> adjust(64, 0xAB);
    // A digest longer than the field is cut: the 64 bytes of SHA-512 become 32 for a 256-bit key.
    ASSERT_EQ(0, COpenSSLCertUtils::AdjustECDSADigest(adjust, 256, HASH_SHA512));
    EXPECT_EQ(std::vector<unsigned char>(32, 0xAB), adjust);
    std::vector<unsigned char> shortDigest(20, 0xCD);
    // A digest shorter than the field is padded in front: 48 bytes for 384 bits less the 20 of
    // SHA-1 leaves 28 zeros.
    ASSERT_EQ(0, COpenSSLCertUtils::AdjustECDSADigest(shortDigest, 384, HASH_SHA1));
    ASSERT_EQ(48u, shortDigest.size());
    EXPECT_EQ(std::vector<unsigned char>(28, 0), std::vector<unsigned char>(shortDigest.begin(), shortDigest.begin() + 28));
    testsupport::CapturedLog log;
    EXPECT_EQ(CERTIFICATE_ERROR_UNEXPECTED, COpenSSLCertUtils::AdjustECDSADigest(shortDigest, 224, HASH_SHA1));
    EXPECT_TRUE(log.has("Unsupported ECDSA key size 224l"));
    // No MD5 for an EC key: the look-up and the digest each say so.
    EXPECT_EQ(nullptr, COpenSSLCertUtils::HashEnumToOpenSSLMD(HASH_MD5, CERT_KEY_ECDSA));
    EXPECT_EQ(2u, log.count("Unknown SSL hash algorithm: " + std::to_string(static_cast<int>(HASH_MD5))));
}

TEST(CertUtilsNames, NameListsOcspAndComparison)
{
    const testpki::Identity ca = testpki::makeCa("Names CA", testpki::KeyKind::Ec);
    testpki::LeafOptions options;
    options.key = testpki::KeyKind::Ec;
    options.commonName = "first";
    options.extraSubject = {{"CN", "second"}};
    // Two of the three entries are OCSP addresses. The caIssuers entry between them must not show
    // up in the list read below.
    options.authorityInfoAccess = "OCSP;URI:http://ocsp.example.com/a,caIssuers;URI:http://ca.example.com/c,"
                                  "OCSP;URI:http://ocsp2.example.com/";
    const testpki::Identity leaf = testpki::issue(ca, options);

    std::list<std::string> names;
    ASSERT_EQ(0, COpenSSLCertUtils::GetCNList(leaf.cert.get(), names));
    EXPECT_EQ((std::list<std::string>{"first", "second"}), names);
    // The list still holds the two common names from the call before. A lookup that finds nothing
    // empties it, so no stale names are left behind.
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY,
              COpenSSLCertUtils::GetDistNameListByNID(leaf.cert.get(), NID_organizationalUnitName, names));
    EXPECT_TRUE(names.empty());

    // The OCSP lookup behaves differently from the name lookup: it appends to the list and leaves
    // the earlier entry in place.
    std::list<std::string> urls{"kept"};
    ASSERT_EQ(0, COpenSSLCertUtils::GetOCSPExtensions(leaf.cert.get(), urls));
    EXPECT_EQ((std::list<std::string>{"kept", "http://ocsp.example.com/a", "http://ocsp2.example.com/"}), urls);
    EXPECT_EQ(CERTIFICATE_ERROR_OCSP_RESPONDER_NOT_FOUND, COpenSSLCertUtils::GetOCSPExtensions(ca.cert.get(), urls));

    std::string text;
    unsigned int length = 0;
    unsigned char* pDER = nullptr;
    ASSERT_EQ(0, COpenSSLCertUtils::GetDERFromX509(leaf.cert.get(), length, pDER));
    EXPECT_EQ(leaf.der(), std::string(reinterpret_cast<char*>(pDER), length));
    // The buffer belongs to the caller and must be released with the array form of delete.
    delete[] pDER;
    // An empty sequence is a well-formed name without any parts, so the call succeeds with an
    // empty text. The same bytes cut to length 1 no longer decode and give an error.
    const unsigned char name[] = {0x30, 0x00};
    EXPECT_EQ(0, COpenSSLCertUtils::GetX509NameString(sizeof name, name, text));
    EXPECT_EQ("", text);
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, COpenSSLCertUtils::GetX509NameString(1, name, text));

    COpenSSLCertificate* pCert = nullptr;
    const unsigned char garbage[] = {1, 2, 3};
    // Decoding fails, but an object without X.509 data is handed out all the same. The caller has
    // to delete it on this path too, or it leaks.
    EXPECT_EQ(CERTIFICATE_ERROR_PROVIDER_ERROR, COpenSSLCertUtils::GetOpenSSLCertFromDER(3, garbage, pCert));
    ASSERT_NE(nullptr, pCert);  // handed out whatever the outcome
    EXPECT_EQ(-2, COpenSSLCertUtils::CompareX509(pCert, nullptr));
    EXPECT_EQ(-2, COpenSSLCertUtils::CompareX509(pCert, pCert));  // no X.509 data
    delete pCert;
}

}  // namespace
