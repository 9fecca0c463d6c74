// The certificate object over certificates made by the test in a temporary
// home's PEM store: who owns what, validity at the edges, the PIN rule,
// signing and the description sent to the agent.
#include "Api/CertObj.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "Common/TLV/CCertificateInfoTlv.h"
#include "PolicyStoresSetup.h"
#include "PreferenceSetup.h"
#include "Common/Utility/lBase64.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "TestSeams.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/OwnProcess.h"
#include "support/PropertyCountingCertificate.h"
#include "support/TempCertHome.h"
#include "support/TempInstallRoot.h"
#include "support/TestPki.h"

namespace {

class CertObjTest : public ::testing::Test, protected TempCertHome {
protected:
    void SetUp() override
    {
        ca = testpki::makeCa("Object Root");
        home.write(".tavik/certificates/ca/root.pem", ca.certPem());
    }

    testpki::Identity userClient(const std::string& name, testpki::KeyKind kind = testpki::KeyKind::Rsa)
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.key = kind;
        testpki::Identity id = testpki::issue(ca, options);
        home.write(".tavik/certificates/client/" + name + ".pem", id.certPem());
        home.write(".tavik/certificates/client/private/" + name + ".key", id.keyPem());
        return id;
    }

    // The policy is looked for in the install root: none there, the default.
    TempInstallRoot root;
    testpki::Identity ca;
    testsupport::CapturedLog log;
};

TEST_F(CertObjTest, WhatEachConstructorOwns)
{
    testpki::Identity client = userClient("owner");
    long rc = 0;
    {
        // Wrapped: still ours after the object is gone.
        auto wrapped = std::make_unique<PropertyCountingCertificate>(client.cert.get(), rc);
        { CertObj object(wrapped.get(), CertObj::ClientCertificate, false); }
        std::string tp;
        EXPECT_EQ(0, wrapped->GetFingerprint(tp, HASH_SHA1));
        CertObj a(wrapped.get(), CertObj::ClientCertificate, false);
        CertObj b(wrapped.get(), CertObj::ClientCertificate, false);
        auto other = std::make_unique<PropertyCountingCertificate>(client.cert.get(), rc);
        CertObj c(other.get(), CertObj::ClientCertificate, false);
        EXPECT_TRUE(a == b);
        EXPECT_TRUE(a != c) << "the same certificate in two objects is two certificates";
    }

    // Found by thumbprint: owned (the leak checker sees it released).
    CertObj found(client.sha1(), CertObj::ClientCertificate, false);
    EXPECT_EQ(0, found.getLastStatus());
    ASSERT_NE(nullptr, found.getClientCertificate());
    EXPECT_EQ(client.sha1(), found.getCertThumbprint());
    EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_PEM_USER), found.GetStoreType());

    CertObj server(client.sha1(), CertObj::ServerCertificate, true);
    EXPECT_EQ(0, server.getLastStatus());
    EXPECT_EQ(nullptr, server.getClientCertificate());
    EXPECT_TRUE(server.isServerCertAccepted());

    CertObj missing(std::string(40, 'A'), CertObj::ClientCertificate, false);
    EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, missing.getLastStatus());
    EXPECT_EQ(nullptr, missing.getClientCertificate());
    EXPECT_EQ("", missing.getCertThumbprint());
    EXPECT_FALSE(missing.isCertificateValid());
    std::vector<unsigned char> signature;
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, missing.HashAndSignData({1, 2, 3}, signature, HASH_SHA256));
    CCertificateInfoTlv info;
    EXPECT_EQ(CERTIFICATE_ERROR_NOT_INITIALIZED, missing.GetCertificateInfo(info, true));

    // Imported from PKCS#12: owned; a wrong password is its own status.
    // Once a client of this process has attached, bundle passwords are kept
    // protected through the process-wide key store, which goes with the
    // attachment: the imports run with a store of their own.
    CSingletonObfuscationMgr* pKeys = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false));
    const std::unique_ptr<CSingletonObfuscationMgr, void (*)(CSingletonObfuscationMgr*)> keys(
        pKeys, [](CSingletonObfuscationMgr* p) { p->releaseInstance(); });
    unsigned int keyRef = 0;
    ASSERT_EQ(0, keys->GenerateSymmetricKey(keyRef));
    testpki::LeafOptions bundleOptions;
    bundleOptions.clientAuth = true;
    bundleOptions.commonName = "bundled";
    testpki::Identity bundled = testpki::issue(ca, bundleOptions);
    std::string p12 = testpki::pkcs12(bundled, {}, "right");
    std::string wrong = "wrong";
    std::string right = "right";
    std::string storePass;
    CertObj refused(reinterpret_cast<unsigned char*>(&p12[0]), static_cast<unsigned>(p12.size()), wrong, storePass,
                    CERT_STORE_PEM_USER);
    EXPECT_EQ(CERTSTORE_ERROR_BAD_PKCS12_PASSWORD, refused.getLastStatus());
    EXPECT_EQ(nullptr, refused.getClientCertificate());
    CertObj imported(reinterpret_cast<unsigned char*>(&p12[0]), static_cast<unsigned>(p12.size()), right, storePass,
                     CERT_STORE_PEM_USER);
    EXPECT_EQ(0, imported.getLastStatus());
    ASSERT_NE(nullptr, imported.getClientCertificate());
    EXPECT_EQ(bundled.sha1(), imported.getCertThumbprint());
}

TEST_F(CertObjTest, ValidityAtTheEdges)
{
    testpki::LeafOptions options;
    options.notAfterOffset = 5 * 86400;
    testpki::Identity client = testpki::issue(ca, options);
    long rc = 0;
    PropertyCountingCertificate cert(client.cert.get(), rc);
    CERT_PROPERTIES* pProps = nullptr;
    ASSERT_EQ(0, cert.GetProperties(pProps));
    const auto notBefore = static_cast<time_t>(pProps->ulValidNotBefore);
    const auto notAfter = static_cast<time_t>(pProps->ulValidNotAfter);
    cert.FreeProperties(pProps);
    CertObj object(&cert, CertObj::ClientCertificate, false);

    struct Row {
        const char* name;
        time_t now;
        VPNError error;
        time_t days;
    } rows[] = {
        {"before NotBefore", notBefore - 1, VPNError_ClientCertificate_NotYetValid, 0},
        {"at NotBefore", notBefore, VPNSuccess, (notAfter - notBefore) / 86400},
        {"36 hours left", notAfter - 36 * 3600, VPNSuccess, 1},
        {"one second left", notAfter - 1, VPNSuccess, 0},
        {"at NotAfter", notAfter, VPNError_ClientCertificate_Expired, -1},
        {"after NotAfter", notAfter + 1, VPNError_ClientCertificate_Expired, -1},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error, object.getCertificateError(row.now)) << row.name;
        if (row.error != VPNError_ClientCertificate_NotYetValid) {
            EXPECT_EQ(row.days, object.getDaysUntilExpired(row.now)) << row.name;
        }
    }

    PropertyCountingCertificate unreadable(client.cert.get(), rc, true);
    CertObj blind(&unreadable, CertObj::ClientCertificate, false);
    EXPECT_EQ(VPNError_ClientCertificate_UnknownError, blind.getCertificateError(notBefore + 10));
    EXPECT_EQ(-1, blind.getDaysUntilExpired(notBefore + 10));
    EXPECT_FALSE(blind.isCertificateValid());
    EXPECT_EQ("Failed getting properties", blind.toString());
}

TEST_F(CertObjTest, PinsAndTheSmartcardRule)
{
    testpki::Identity valid = testpki::issue(ca, testpki::LeafOptions());
    testpki::LeafOptions expiredOptions;
    expiredOptions.notBeforeOffset = -7200;
    expiredOptions.notAfterOffset = -3600;
    testpki::Identity expired = testpki::issue(ca, expiredOptions);
    long rc = 0;
    PropertyCountingCertificate cert(valid.cert.get(), rc);
    CertObj object(&cert, CertObj::ClientCertificate, false);
    object.setCertPin("1234");
    EXPECT_EQ("1234", cert.lastPassword);
    EXPECT_EQ("1234", object.getCertPin());
    // Without a preference manager the cached PIN is cleared; ours stays.
    EXPECT_TRUE(object.isCertificateValid());
    EXPECT_EQ("<none>", cert.lastPassword);
    EXPECT_EQ("1234", object.getCertPin());
    EXPECT_NE(std::string::npos, object.toString().find("Subject Name: "));

    PropertyCountingCertificate old(expired.cert.get(), rc);
    CertObj stale(&old, CertObj::ClientCertificate, false);
    EXPECT_FALSE(stale.isCertificateValid());
    EXPECT_EQ(0, old.passwordCalls);
}

TEST_F(CertObjTest, SignsWithTheStoresKey)
{
    for (testpki::KeyKind kind : {testpki::KeyKind::Rsa, testpki::KeyKind::Ec}) {
        const std::string name = kind == testpki::KeyKind::Rsa ? "signer-rsa" : "signer-ec";
        testpki::Identity client = userClient(name, kind);
        CertObj object(client.sha1(), CertObj::ClientCertificate, false);
        ASSERT_EQ(0, object.getLastStatus()) << name;
        const std::vector<unsigned char> data = {'s', 'i', 'g', 'n', ' ', 'm', 'e'};
        std::vector<unsigned char> signature;
        ASSERT_EQ(0, object.HashAndSignData(data, signature, HASH_SHA256)) << name;
        if (kind == testpki::KeyKind::Rsa) {
            EVP_MD_CTX* pCtx = EVP_MD_CTX_new();
            ASSERT_EQ(1, EVP_DigestVerifyInit(pCtx, nullptr, EVP_sha256(), nullptr, client.key.get()));
            EXPECT_EQ(1, EVP_DigestVerify(pCtx, signature.data(), signature.size(), data.data(), data.size()));
            EVP_MD_CTX_free(pCtx);
        } else {
            EXPECT_FALSE(signature.empty()) << name;
        }
    }
}

TEST_F(CertObjTest, MultipleCertificateDescriptionReadsBack)
{
    testpki::Identity client = userClient("describer");
    CertObj object(client.sha1(), CertObj::ClientCertificate, false);
    ASSERT_EQ(0, object.getLastStatus());

    CCertificateInfoTlv info;
    ASSERT_EQ(0, object.GetCertificateInfo(info, "user-store", "sha256", "c2lnbmF0dXJl", true));
    std::vector<unsigned char> wire;
    ASSERT_EQ(0, info.Serialize(wire));
    CCertificateInfoTlv back;
    ASSERT_EQ(0, back.Deserialize(wire));

    // The multiple-certificate attributes stand in the order the agent reads
    // them: 14, 10, 13, 12, 11 (walked on the wire: type, length, value).
    std::vector<unsigned> order;
    for (size_t at = 0; at + 4 <= wire.size();) {
        const unsigned type = (wire[at] << 8) | wire[at + 1];
        const unsigned length = (wire[at + 2] << 8) | wire[at + 3];
        if ((type & 0x8000) != 0) {
            at += 4;
            continue;
        }
        if (type >= 10 && type <= 14) {
            order.push_back(type);
        }
        at += 4 + length;
    }
    EXPECT_EQ((std::vector<unsigned>{14, 10, 13, 12, 11}), order);

    std::string text;
    ASSERT_EQ(0, back.GetThumbprint(text));
    EXPECT_EQ(client.sha1(), text);
    ASSERT_EQ(0, back.GetCertFormat(text));
    EXPECT_EQ("pkcs7", text);
    ASSERT_EQ(0, back.GetCertStoreMultiCertAuth(text));
    EXPECT_EQ("user-store", text);
    ASSERT_EQ(0, back.GetCertAuthSignatureHashAlg(text));
    EXPECT_EQ("sha256", text);
    ASSERT_EQ(0, back.GetCertAuthSignatureBase64(text));
    EXPECT_EQ("c2lnbmF0dXJl", text);
    std::vector<unsigned char> pkcs7;
    ASSERT_EQ(0, back.GetCertPKCS7(pkcs7));
    std::string base64;
    ASSERT_EQ(0, back.GetCertBase64(base64));

    // 64-character lines, the last one shorter and without a line end.
    std::istringstream lines(base64);
    std::string line;
    std::vector<std::string> all;
    while (std::getline(lines, line)) {
        all.push_back(line);
    }
    ASSERT_GE(all.size(), 2u);
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        EXPECT_EQ(64u, all[i].size()) << i;
    }
    EXPECT_NE('\n', base64.back());
    std::istringstream in(base64);
    std::ostringstream decoded;
    ASSERT_EQ(0, lBase64::Decode(in, decoded));
    const std::string d = decoded.str();
    EXPECT_EQ(pkcs7, std::vector<unsigned char>(d.begin(), d.end()));
    std::vector<unsigned char> expected;
    long rc = 0;
    CCertHelper helper(rc, CERT_STORE_ALL, "");
    ASSERT_EQ(0, helper.GetCertPKCS7(client.sha1(), expected));
    EXPECT_EQ(expected, pkcs7);

    CCertificateInfoTlv bare;
    ASSERT_EQ(0, object.GetCertificateInfo(bare, "user-store", "sha256", "c2ln", false));
    EXPECT_NE(0, bare.GetCertPKCS7(pkcs7));
    ASSERT_EQ(0, bare.GetCertBase64(base64));
    EXPECT_EQ("", base64);
}

}  // namespace

namespace {

// With a preference manager whose files say ClearSmartcardPin "false", the
// PIN cached in the certificate stays; with "true" it is cleared. Where the
// platform does not know the preference, the PIN is always cleared.
TEST(CertObjPinPreferenceTest, ClearSmartcardPinFollowsThePreference)
{
    for (const char* value : {"false", "true"}) {
        prefsetup::Environment env;
        env.profile("pin.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n"
                                           "<ClientInitialization><ClearSmartcardPin>") +
                                   value + "</ClearSmartcardPin></ClientInitialization>\n</QuillonProfile>\n");
        env.globalFile(std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
                                   "<ClearSmartcardPin>") +
                       value + "</ClearSmartcardPin>\n</GlimmerwayPreferences>\n");
        prefsetup::Manager prefs;
        ASSERT_EQ(0, prefs->loadPreferences("", "pin.xml", false, VPN_TUNNEL_SCOPE_USER));
        const bool known = PreferenceBase::isValidPreference(ClearSmartcardPin);
        if (known) {
            ASSERT_EQ(value, prefs.value(ClearSmartcardPin));
        }
        env.log.clear();
        testpki::Identity id = testpki::selfSigned(testpki::LeafOptions());
        long rc = 0;
        PropertyCountingCertificate cert(id.cert.get(), rc);
        CertObj object(&cert, CertObj::ClientCertificate, false);
        object.setCertPin("9876");
        EXPECT_TRUE(object.isCertificateValid());
        EXPECT_EQ(std::string(value) == "true" || !known ? "<none>" : "9876", cert.lastPassword) << value;
        EXPECT_FALSE(env.log.has("PreferenceMgr::getPreferenceValue")) << value;
    }
}

// A process-wide key store for the imports (bundle passwords are kept
// protected through it once a client has attached), released at the end.
struct ImportKeys {
    ImportKeys()
    {
        EXPECT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false));
        unsigned int keyRef = 0;
        EXPECT_TRUE(pKeys != nullptr && pKeys->GenerateSymmetricKey(keyRef) == 0);
    }
    ~ImportKeys()
    {
        if (pKeys != nullptr) {
            pKeys->releaseInstance();
        }
    }
    CSingletonObfuscationMgr* pKeys = nullptr;
};

// A bundle imported with the store mask a caller gives: SCEP's "UserPEMFile"
// and the gateway's import stores.
void expectNoImport(const std::string& p12)
{
    for (const unsigned int stores : {static_cast<unsigned int>(CERT_STORE_PEM_USER), 0x540Fu}) {
        std::string bundle = p12;
        std::string password = "dave-pw";
        std::string storePass;
        CertObj imported(reinterpret_cast<unsigned char*>(&bundle[0]), static_cast<unsigned>(bundle.size()), password,
                         storePass, stores);
        EXPECT_NE(0, imported.getLastStatus()) << std::hex << stores;
        EXPECT_EQ(nullptr, imported.getClientCertificate()) << std::hex << stores;
    }
}

// Under a policy that fails to read, the object reaches no store: it finds
// nothing by thumbprint and imports nothing, also while another part of the
// process holds every store open.
TEST(CertObjPolicyTest, ABrokenPolicyLeavesTheObjectNoStore)
{
    policystores::Places places(prefsetup::kBrokenPolicy, false);
    const std::string p12 = testpki::pkcs12(places.client("dave"), {}, "dave-pw");
    const std::set<std::string> clientFiles = places.userStoreFiles("client/");
    ImportKeys keys;
    policystores::aloneAndBesideEveryStoreHeld(places, [&] {
        CertObj found(places.alice.sha1(), CertObj::ClientCertificate, false);
        EXPECT_NE(0, found.getLastStatus());
        EXPECT_EQ(nullptr, found.getClientCertificate());
        expectNoImport(p12);
        EXPECT_EQ(clientFiles, places.userStoreFiles("client/"));
    });
}

// The subjects of the certificates a PKCS#7 bundle carries, in its order.
std::vector<std::string> subjectsOf(const std::vector<uint8_t>& der)
{
    std::vector<std::string> subjects;
    const unsigned char* p = der.data();
    std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())),
                                                      &PKCS7_free);
    if (p7 == nullptr || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr) {
        subjects.push_back("<not a signed PKCS#7>");
        return subjects;
    }
    for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
        char name[256];
        X509_NAME_oneline(X509_get_subject_name(sk_X509_value(p7->d.sign->cert, i)), name, sizeof name);
        subjects.push_back(name);
    }
    return subjects;
}

std::string subjectOf(const testpki::Identity& id)
{
    char name[256];
    X509_NAME_oneline(X509_get_subject_name(id.cert.get()), name, sizeof name);
    return name;
}

// With a policy that excludes the PEM stores, the object finds and imports
// through the NSS store alone, also once other parts of the process opened
// the PEM stores (the code-signing check opens the machine's). Its CA is only
// in the user's PEM store, so a chain built from the NSS store ends at the
// client certificate. In a child process: NSS keeps one database per process.
TEST(CertObjPolicyTest, StoresThePolicyExcludesStayClosedWhoeverOpensThem)
{
    // A process that loaded NSS for an earlier test hands it to its children
    // with that test's database.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    policystores::Places places(policystores::kExcludePem, true, policystores::Places::NssCa::Absent);
    const std::string p12 = testpki::pkcs12(places.client("dave"), {}, "dave-pw");
    const std::set<std::string> clientFiles = places.userStoreFiles("client/");
    const int child = testsupport::runInChild([&] {
        const policystores::OtherHolders holders(places, true);
        ASSERT_EQ(0, holders.status());

        for (const testpki::Identity* pExcluded : {&places.alice, &places.bob}) {
            CertObj found(pExcluded->sha1(), CertObj::ClientCertificate, false);
            EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, found.getLastStatus());
            EXPECT_EQ(nullptr, found.getClientCertificate());
        }
        CertObj carol(places.carol.sha1(), CertObj::ClientCertificate, false);
        ASSERT_EQ(0, carol.getLastStatus());
        EXPECT_EQ(static_cast<uint32_t>(CERT_STORE_FIREFOX), carol.GetStoreType());
        // The chain sent to the agent is built from the NSS store too.
        CCertificateInfoTlv info;
        EXPECT_EQ(0, carol.GetCertificateInfo(info, true));
        std::vector<uint8_t> chain;
        EXPECT_EQ(0, info.GetCertPKCS7(chain));
        EXPECT_EQ(std::vector<std::string>{subjectOf(places.carol)}, subjectsOf(chain));

        ImportKeys keys;
        std::string bundle = p12;
        std::string password = "dave-pw";
        std::string storePass;
        CertObj intoPem(reinterpret_cast<unsigned char*>(&bundle[0]), static_cast<unsigned>(bundle.size()), password,
                        storePass, CERT_STORE_PEM_USER);
        EXPECT_NE(0, intoPem.getLastStatus());
        EXPECT_EQ(nullptr, intoPem.getClientCertificate());
    });
    EXPECT_EQ(0, child);
    EXPECT_EQ(clientFiles, places.userStoreFiles("client/"));
}

}  // namespace
