// PKCS#12 containers made by the openssl command (current and legacy form):
// cracked into leaf, key, CAs and roots, stripped of the root and read back
// by the command, a wrong password told apart as its own status, containers
// without a key, and the password kept through a value-protection object.
#include "CommonCrypt/Certificates/CCertPKCS12OpenSSL.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "support/OpenSslCommand.h"
#include "support/TempDir.h"
#include "support/TestDataCrypt.h"
#include "support/TestPki.h"

namespace {

std::vector<unsigned char> bytes(const std::string& text) { return std::vector<unsigned char>(text.begin(), text.end()); }

// The search resumes one character after the start of the last match, so overlapping matches count
// too: "aa" occurs twice in "aaa".
size_t occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

class CertPKCS12 : public ::testing::Test {
protected:
    // The three identities are made once and shared by the tests of this suite, so a test must not
    // change them. One options object serves both issued certificates, which is why ca is switched
    // off again before the leaf is made.
    static void SetUpTestSuite()
    {
        root = new testpki::Identity(testpki::makeCa("P12 Root"));
        testpki::LeafOptions options;
        options.ca = true;
        options.commonName = "P12 Intermediate";
        intermediate = new testpki::Identity(testpki::issue(*root, options));
        options.ca = false;
        options.commonName = "P12 Leaf";
        options.clientAuth = true;
        leaf = new testpki::Identity(testpki::issue(*intermediate, options));
    }
    static void TearDownTestSuite()
    {
        delete leaf;
        delete intermediate;
        delete root;
    }

    // A container of the leaf, its key and the chain, made by the command.
    std::vector<unsigned char> exported(const std::string& password, bool legacy = false)
    {
        testpki::Pkcs12Options options;
        options.legacy = legacy;
        return bytes(testpki::pkcs12(*leaf, {*intermediate, *root}, password, options));
    }

    // The ASSERT macros in here leave this helper and not the test that called it, so a test goes
    // on after a failure. The roots argument is 1 for a container that still has its root and 0
    // after it was stripped.
    void expectCracksInto(CCertPKCS12Base& container, size_t roots)
    {
        std::vector<unsigned char> leafDer;
        std::vector<unsigned char> keyDer;
        std::list<std::vector<unsigned char>> cas;
        std::list<std::vector<unsigned char>> rootList;
        ASSERT_EQ(0, container.GetPKCS12Cracked(leafDer, keyDer, cas, rootList));
        EXPECT_EQ(bytes(leaf->der()), leafDer);
        // d2i_AutoPrivateKey moves the pointer it is given past the bytes it read, so it works on
        // a copy. It accepts both the traditional and the PKCS#8 encoding, so the check does not
        // depend on which of them the container hands out.
        const unsigned char* p = keyDer.data();
        EVP_PKEY* pKey = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(keyDer.size()));
        ASSERT_NE(nullptr, pKey);
        // EVP_PKEY_eq returns 1 for a match and 0 or a negative value otherwise, so the result is
        // compared with 1 and not just tested for being non-zero.
        EXPECT_EQ(1, EVP_PKEY_eq(pKey, leaf->key.get()));
        EVP_PKEY_free(pKey);
        // Comparing the whole list also shows that neither the leaf nor the root is reported among
        // the CAs.
        EXPECT_EQ(std::list<std::vector<unsigned char>>{bytes(intermediate->der())}, cas);
        EXPECT_EQ(roots, rootList.size());
        if (roots == 1) {
            EXPECT_EQ(bytes(root->der()), rootList.front());
        }
    }

    static testpki::Identity* root;
    static testpki::Identity* intermediate;
    static testpki::Identity* leaf;
    TempDir dir;
};
testpki::Identity* CertPKCS12::root = nullptr;
testpki::Identity* CertPKCS12::intermediate = nullptr;
testpki::Identity* CertPKCS12::leaf = nullptr;

TEST_F(CertPKCS12, CracksAndStripsItsRoot)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, exported("s3cret"), "s3cret", testsupport::TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    expectCracksInto(container, 1);
    // The second check repeats the first with no root expected, so leaf, key and intermediate have
    // to survive the stripping unchanged.
    ASSERT_EQ(0, container.StripRoot());
    expectCracksInto(container, 0);

    std::vector<unsigned char> der;
    ASSERT_EQ(0, container.GetPKCS12Der(der));
    CCertPKCS12OpenSSL reopened(rc, der, "s3cret");
    EXPECT_EQ(0, rc);  // the same password opens the rebuilt container
    const std::string file = dir.write("stripped.p12", std::string(der.begin(), der.end()));
    const testsupport::CommandResult info =
        testsupport::runOpenssl({"pkcs12", "-info", "-in", file, "-passin", "pass:s3cret", "-nokeys"});
    ASSERT_EQ(0, info.exitStatus) << info.output;
    // The exported container held three certificates; the leaf and the intermediate are left. The
    // root's name may still appear in the output, because the intermediate names it as its issuer,
    // so the count is the firmer check.
    EXPECT_EQ(2u, occurrences(info.output, "-----BEGIN CERTIFICATE-----"));
    EXPECT_EQ(std::string::npos, info.output.find("CN = P12 Root\n\n"));
    EXPECT_NE(std::string::npos, info.output.find("MAC: sha256"));
}

TEST_F(CertPKCS12, LegacyContainersOpen)
{
    long rc = -1;
    // The constructor gets no hint that this is the legacy form; it has to open the container from
    // the bytes and the password alone.
    CCertPKCS12OpenSSL container(rc, exported("old", true), "old");
    ASSERT_EQ(0, rc);
    expectCracksInto(container, 1);
}

TEST_F(CertPKCS12, WrongPasswordIsItsOwnStatus)
{
    const std::vector<unsigned char> der = exported("right");
    long rc = -1;
    CCertPKCS12OpenSSL wrong(rc, der, "wrong");
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD, rc);
    std::vector<unsigned char> out;
    // After a failed constructor the object still exists and answers, but it holds no container,
    // so asking for the DER gives the not-initialized status.
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, wrong.GetPKCS12Der(out));

    CCertPKCS12Base* pContainer = nullptr;
    // The password differs from the right one in the case of one letter, which is enough to be
    // refused. Create passes on the same status as the constructor and leaves the pointer null.
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD, CCertPKCS12OpenSSL::Create(pContainer, der, "Right"));
    EXPECT_EQ(nullptr, pContainer);
    ASSERT_EQ(0, CCertPKCS12OpenSSL::Create(pContainer, der, "right"));
    ASSERT_NE(nullptr, pContainer);
    // An object obtained from Create is given back with Release, not with delete.
    pContainer->Release();

    const std::vector<unsigned char> noPassword = exported("");
    CCertPKCS12OpenSSL empty(rc, noPassword, "");
    EXPECT_EQ(0, rc);
    expectCracksInto(empty, 1);
}

TEST_F(CertPKCS12, ContainersThatCannotCrack)
{
    long rc = -1;
    // No bytes at all is a bad parameter, while bytes that are no PKCS#12 are reported as an error
    // of the OpenSSL library.
    CCertPKCS12OpenSSL nothing(rc, std::vector<unsigned char>(), "x");
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, rc);
    CCertPKCS12OpenSSL junk(rc, {0x30, 0x03, 0x02, 0x01, 0x03}, "x");
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, rc);

    // Certificates only, no key.
    const std::string certFile = dir.write("only.pem", leaf->certPem());
    const std::string out = dir.file("nokey.p12");
    ASSERT_EQ(0, testsupport::runOpenssl({"pkcs12", "-export", "-nokeys", "-in", certFile, "-passout", "pass:x",
                                          "-out", out})
                     .exitStatus);
    // Opening succeeds, because the container is well formed and the password is right. The
    // missing key shows later, when the container is cracked or its root is to be stripped.
    CCertPKCS12OpenSSL noKey(rc, bytes(TempDir::read(out)), "x");
    ASSERT_EQ(0, rc);
    std::vector<unsigned char> leafDer;
    std::vector<unsigned char> keyDer;
    std::list<std::vector<unsigned char>> cas;
    std::list<std::vector<unsigned char>> roots;
    EXPECT_EQ(CERTPKCS12_ERROR_OPENSSL_LIB, noKey.GetPKCS12Cracked(leafDer, keyDer, cas, roots));
    EXPECT_NE(0, noKey.StripRoot());
}

TEST_F(CertPKCS12, BuiltFromPartsSkipsWhatDoesNotDecode)
{
    long rc = -1;
    CCertPKCS12OpenSSL container(rc, exported("pw"), "pw", testsupport::TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    unsigned char* pKey = nullptr;
    const int keyLength = i2d_PrivateKey(leaf->key.get(), &pKey);
    const std::vector<unsigned char> key(pKey, pKey + keyLength);
    OPENSSL_free(pKey);
    // The first CA entry is three bytes that are no certificate. It is left out without failing
    // the call, so the container ends up with the intermediate as its one CA.
    ASSERT_EQ(0, container.OpenPKCS12("pw", bytes(leaf->der()), key, {{1, 2, 3}, bytes(intermediate->der())},
                                      {bytes(root->der())}));
    expectCracksInto(container, 1);
    // A missing leaf cannot be skipped like a bad CA. The failed call also drops the container
    // built just before, as the not-initialized status below shows.
    EXPECT_EQ(CERTPKCS12_ERROR_BAD_PARAMETER, container.OpenPKCS12("pw", {}, key, {}, {}));
    std::vector<unsigned char> der;
    EXPECT_EQ(CERTPKCS12_ERROR_NOT_INITIALIZED, container.GetPKCS12Der(der));
    // A key that does not decode fails the call too, with a status different from the one for the
    // missing leaf.
    EXPECT_EQ(CERTPKCS12_ERROR_NULL_POINTER, container.OpenPKCS12("pw", bytes(leaf->der()), {1, 2}, {}, {}));

    // The password comes back as it was given.
    CCertPKCS12Base::Password password;
    // The password can be read although the last OpenPKCS12 call failed, so it does not depend on
    // a container being present.
    ASSERT_EQ(0, container.GetPassword(password));
    EXPECT_EQ(std::string("pw"), password.c_str());
}

}  // namespace
