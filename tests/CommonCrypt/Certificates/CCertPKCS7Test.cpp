// Certs-only PKCS#7 bundles: built from certificates and read back in order,
// read by the openssl command and made by it (crl2pkcs7), empty bundles,
// enveloped bundles, and bytes that are no bundle.
#include "CommonCrypt/Certificates/CCertPKCS7.h"

#include <gtest/gtest.h>
#include <memory>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "support/OpenSslCommand.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

std::vector<unsigned char> bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

class CertPKCS7 : public ::testing::Test {
protected:
    // A chain of three, C issued by B and B by A. The short, distinct common names let a test find
    // each certificate in the output of the openssl command.
    void SetUp() override
    {
        a = testpki::makeCa("A", testpki::KeyKind::Ec);
        testpki::LeafOptions options;
        options.key = testpki::KeyKind::Ec;
        options.ca = true;
        options.commonName = "B";
        b = testpki::issue(a, options);
        options.ca = false;
        options.commonName = "C";
        c = testpki::issue(b, options);
    }

    // The caller owns the wrapper through the unique_ptr and has to keep it alive for as long as a
    // raw pointer to it is in use, as in the list given to CCertPKCS7.
    std::unique_ptr<COpenSSLCertificate> cert(const testpki::Identity& id)
    {
        long rc = -1;
        auto p = std::make_unique<COpenSSLCertificate>(id.cert.get(), rc);
        EXPECT_EQ(0, rc);
        return p;
    }

    testpki::Identity a, b, c;
    TempDir dir;
};

TEST_F(CertPKCS7, RoundTripKeepsTheOrder)
{
    auto ca = cert(a);
    auto cb = cert(b);
    auto cc = cert(c);
    long rc = -1;
    // The null entry is passed over without an error: four pointers go in and three certificates
    // come out, still in order.
    CCertPKCS7 bundle(rc, std::list<CCertificate*>{ca.get(), nullptr, cb.get(), cc.get()});
    ASSERT_EQ(0, rc);
    const std::list<std::vector<unsigned char>> expected = {bytes(a.der()), bytes(b.der()), bytes(c.der())};
    std::list<std::vector<unsigned char>> list;
    ASSERT_EQ(0, bundle.GetDERCertList(list));
    EXPECT_EQ(expected, list);

    std::vector<unsigned char> der;
    ASSERT_EQ(0, bundle.GetPKCS7(der));
    CCertPKCS7 parsed(rc, der);
    ASSERT_EQ(0, rc);
    // The list still holds the three certificates from the first read. The call has to replace
    // them, since appending would give six entries and fail the comparison.
    ASSERT_EQ(0, parsed.GetDERCertList(list));
    EXPECT_EQ(expected, list);
    STACK_OF(X509)* pCopies = nullptr;
    // Unlike GetX509Stack, this hands out a stack that belongs to the caller, so both the stack
    // and its certificates are released below with sk_X509_pop_free.
    ASSERT_EQ(0, parsed.GetX509StackAlloc(pCopies));
    ASSERT_EQ(3, sk_X509_num(pCopies));
    EXPECT_EQ(0, X509_cmp(sk_X509_value(pCopies, 2), c.cert.get()));
    sk_X509_pop_free(pCopies, X509_free);

    // The openssl command reads the bundle, in the same order.
    const std::string file = dir.write("bundle.p7b", std::string(der.begin(), der.end()));
    const testsupport::CommandResult printed =
        testsupport::runOpenssl({"pkcs7", "-inform", "DER", "-in", file, "-print_certs", "-noout"});
    ASSERT_EQ(0, printed.exitStatus) << printed.output;
    const size_t atA = printed.output.find("subject=O = Quillon Test, CN = A");
    const size_t atB = printed.output.find("subject=O = Quillon Test, CN = B");
    const size_t atC = printed.output.find("subject=O = Quillon Test, CN = C");
    // A name that is not found gives npos, the largest size_t. If A or B is missing, its own
    // comparison with the next position fails; C has no successor, so it needs the explicit check.
    EXPECT_TRUE(atA < atB && atB < atC && atC != std::string::npos) << printed.output;
}

TEST_F(CertPKCS7, ReadsWhatTheOpensslCommandMakes)
{
    // The order is leaf to root here, the reverse of the round trip above, so the expected list
    // shows that the order of the input counts and not the place in the chain.
    const std::string pems = dir.write("chain.pem", c.certPem() + b.certPem() + a.certPem());
    const std::string out = dir.file("chain.p7b");
    ASSERT_EQ(0, testsupport::runOpenssl({"crl2pkcs7", "-nocrl", "-certfile", pems, "-outform", "DER", "-out", out})
                     .exitStatus);
    long rc = -1;
    CCertPKCS7 bundle(rc, bytes(TempDir::read(out)));
    ASSERT_EQ(0, rc);
    std::list<std::vector<unsigned char>> list;
    ASSERT_EQ(0, bundle.GetDERCertList(list));
    // The extra parentheses keep the preprocessor from splitting the braced list at its commas
    // into several macro arguments.
    EXPECT_EQ((std::list<std::vector<unsigned char>>{bytes(c.der()), bytes(b.der()), bytes(a.der())}), list);
}

TEST_F(CertPKCS7, EmptyEnvelopedAndBrokenBundles)
{
    long rc = -1;
    // A bundle made without input is valid but empty. GetX509Stack succeeds with a null stack, the
    // calls that would hand out copies or DER report a null pointer, and the bundle itself can
    // still be encoded.
    CCertPKCS7 empty(rc);
    ASSERT_EQ(0, rc);
    STACK_OF(X509)* pStack = nullptr;
    EXPECT_EQ(0, empty.GetX509Stack(pStack));
    EXPECT_EQ(nullptr, pStack);
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, empty.GetX509StackAlloc(pStack));
    std::list<std::vector<unsigned char>> list;
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, empty.GetDERCertList(list));
    std::vector<unsigned char> der;
    EXPECT_EQ(0, empty.GetPKCS7(der));
    EXPECT_FALSE(der.empty());

    // The same certificate twice is there twice; the stack is borrowed.
    ASSERT_EQ(0, empty.AddCertToPKCS7(c.cert.get()));
    ASSERT_EQ(0, empty.AddCertToPKCS7(c.cert.get()));
    ASSERT_EQ(0, empty.GetX509Stack(pStack));
    EXPECT_EQ(2, sk_X509_num(pStack));
    STACK_OF(X509)* pNotNull = pStack;
    // The output pointer has to be null on entry. One that is already set is refused and left as
    // it was, so a caller cannot lose a stack it still holds.
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, empty.GetX509Stack(pNotNull));
    EXPECT_EQ(pStack, pNotNull);
    // The stack borrowed above belongs to the bundle, so pStack is not used again after the reset.
    // It is set to null, which the next GetX509Stack call demands anyway.
    EXPECT_EQ(0, empty.Reset());
    pStack = nullptr;
    EXPECT_EQ(0, empty.GetX509Stack(pStack));
    EXPECT_EQ(nullptr, pStack);
    const unsigned char junk[] = {1, 2, 3};
    // A length of 0 is refused as a bad parameter whatever the pointer, while bytes that are no
    // certificate fail with some other non-zero status or the same one; the test leaves that open.
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, empty.AddCertToPKCS7(0, junk));
    EXPECT_NE(0, empty.AddCertToPKCS7(sizeof junk, junk));

    // An enveloped bundle parses but carries no certificates to hand out.
    const std::string recipient = dir.write("recipient.pem", testpki::makeCa("Recipient").certPem());
    const std::string data = dir.write("data.txt", "secret");
    const std::string out = dir.file("enveloped.der");
    ASSERT_EQ(0, testsupport::runOpenssl({"smime", "-encrypt", "-binary", "-aes256", "-outform", "DER", "-in", data,
                                          "-out", out, recipient})
                     .exitStatus);
    CCertPKCS7 enveloped(rc, bytes(TempDir::read(out)));
    ASSERT_EQ(0, rc);
    pStack = nullptr;
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, enveloped.GetX509Stack(pStack));
    EXPECT_EQ(CERTPKCS7_ERROR_UNSUPPORTED_PKCS7_TYPE, enveloped.GetDERCertList(list));

    // der is the encoding of the empty bundle from above. Cut in half, it ends before the length
    // it declares, so parsing fails and the object has nothing to encode afterwards.
    std::vector<unsigned char> truncated = der;
    truncated.resize(truncated.size() / 2);
    CCertPKCS7 broken(rc, truncated);
    EXPECT_EQ(CERTPKCS7_ERROR_OPENSSL_LIB, rc);
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, broken.GetPKCS7(der));
    CCertPKCS7 nothing(rc, std::vector<unsigned char>());
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, rc);
    // A list without certificates is a bad parameter, in contrast to the constructor without a
    // list, which gives an empty bundle that works.
    CCertPKCS7 noList(rc, std::list<CCertificate*>());
    EXPECT_EQ(CERTPKCS7_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(CERTPKCS7_ERROR_NULL_POINTER, noList.GetDERCertList(list));
}

}  // namespace
