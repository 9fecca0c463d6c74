// The certificate API over a temporary home's PEM store with certificates
// made by the test: which client certificates a connection gets and in what
// order, that objects handed out stay usable after a refresh, store groups,
// server-certificate import and look-up, and verification under the local
// policy's store restriction.
#include "Api/ApiCert.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "PolicyStoresSetup.h"
#include "PreferenceSetup.h"
#include "TestSeams.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "support/CapturedLog.h"
#include "support/ChildRun.h"
#include "support/OwnProcess.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"
#include "support/TestPki.h"

namespace {

std::vector<unsigned char> bytes(const std::string& s) { return std::vector<unsigned char>(s.begin(), s.end()); }

class ApiCertTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QUILLON_TEST_HOME", home.path().c_str(), 1);
        TestSeams::Reload();
        ca = testpki::makeCa("Api Root");
        home.write(".tavik/certificates/ca/root.pem", ca.certPem());
    }
    void TearDown() override
    {
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }

    testpki::Identity userClient(const std::string& name, testpki::KeyKind kind, long notAfterOffset = 86400)
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.key = kind;
        options.notAfterOffset = notAfterOffset;
        if (notAfterOffset < 0) {
            options.notBeforeOffset = notAfterOffset - 3600;
        }
        testpki::Identity id = testpki::issue(ca, options);
        home.write(".tavik/certificates/client/" + name + ".pem", id.certPem());
        home.write(".tavik/certificates/client/private/" + name + ".key", id.keyPem());
        return id;
    }

    static std::vector<std::string> thumbprints(const ApiCert::CertObjList& list)
    {
        std::vector<std::string> out;
        for (const auto& object : list) {
            out.push_back(object->getCertThumbprint());
        }
        return out;
    }

    policystores::MachinePlaces machine;
    // The policy is looked for in the install root: none there, the default.
    TempInstallRoot root;
    TempDir home;
    testpki::Identity ca;
    testsupport::CapturedLog log;
};

TEST_F(ApiCertTest, KeyTypesByMethodExpiredDroppedStoreGroupsByName)
{
    testpki::Identity rsa = userClient("rsa", testpki::KeyKind::Rsa);
    testpki::Identity ec = userClient("ec", testpki::KeyKind::Ec);
    userClient("expired", testpki::KeyKind::Rsa, -60);
    ApiCert api;

    struct Row {
        const char* group;
        USER_AUTH_METHOD method;
        std::vector<std::string> expected;
        bool unknownGroup;
    } rows[] = {
        {"All", USER_AUTH_UNKNOWN, {ec.sha1(), rsa.sha1()}, false},
        {"All", USER_AUTH_IKE_RSA, {rsa.sha1()}, false},
        {"All", USER_AUTH_IKE_ECDSA, {ec.sha1()}, false},
        {"All", USER_AUTH_IKE_EAP_MD5, {ec.sha1(), rsa.sha1()}, false},
        {"User", USER_AUTH_UNKNOWN, {ec.sha1(), rsa.sha1()}, false},
        {"Machine", USER_AUTH_UNKNOWN, {}, false},
        {"machine", USER_AUTH_UNKNOWN, {ec.sha1(), rsa.sha1()}, true},
    };
    for (const Row& row : rows) {
        log.clear();
        const ApiCert::CertObjList list = api.getCertList(nullptr, row.group, PROTOCOL_TYPE_IPSEC, row.method);
        EXPECT_EQ(row.expected, thumbprints(list)) << row.group << " " << row.method;
        EXPECT_EQ(row.unknownGroup, log.has("Unknown certificate store type")) << row.group;
    }
    EXPECT_EQ(2u, api.getCertList("User").size());
    EXPECT_EQ(2u, api.getCertList("ignored issuer", "All").size());
}

TEST_F(ApiCertTest, ObjectsOfAnEarlierListOutliveARefresh)
{
    testpki::Identity rsa = userClient("keeper", testpki::KeyKind::Rsa);
    auto api = std::make_unique<ApiCert>();
    std::shared_ptr<CertObj> kept = api->getCertList("All").front();
    const ApiCert::CertObjList second = api->getCertList("All");
    ASSERT_EQ(1u, second.size());
    EXPECT_NE(kept.get(), second.front().get());
    EXPECT_TRUE(api->isClientThumbprintValid(rsa.sha1()));
    EXPECT_FALSE(api->isClientThumbprintValid(std::string(40, '0')));
    api.reset();  // even the API itself may go

    std::vector<unsigned char> signature;
    EXPECT_EQ(0, kept->HashAndSignData({1, 2, 3}, signature, HASH_SHA256));
    EXPECT_EQ(rsa.sha1(), kept->getCertThumbprint());

    // Removing a store group deletes nothing: the caller's objects live on.
    ApiCert again;
    ApiCert::CertObjList list = again.getCertList("All");
    list.push_back(kept);
    ApiCert::CertObjList copy = list;
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, again.RemoveCertOfType("Elsewhere", list));
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(0, again.RemoveCertOfType("Machine", list));
    EXPECT_EQ(2u, list.size());
    EXPECT_EQ(0, again.RemoveCertOfType("User", list));
    EXPECT_TRUE(list.empty());
    list = copy;
    EXPECT_EQ(0, again.RemoveCertOfType("All", list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(0, copy.front()->HashAndSignData({4, 5}, signature, HASH_SHA256));

    CertObj* pChosen = nullptr;
    EXPECT_EQ(GLOBAL_ERROR_NOT_IMPLEMENTED, again.PromptUserToSelectCert(pChosen));
}

TEST_F(ApiCertTest, ServerCertificateImportLookupAndFingerprints)
{
    testpki::Identity server = testpki::selfSigned(testpki::LeafOptions());
    ApiCert api;
    EXPECT_FALSE(api.FindServerCert(bytes(server.der())));
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PARAMETER, api.ImportServerCert({}));
    EXPECT_FALSE(api.FindServerCert({}));
    EXPECT_EQ(0, api.ImportServerCert(bytes(server.der())));
    EXPECT_TRUE(api.FindServerCert(bytes(server.der())));

    long rc = 0;
    CCertPKCS7 pkcs7(rc);
    ASSERT_EQ(0, pkcs7.AddCertToPKCS7(server.cert.get()));
    std::vector<unsigned char> chain;
    ASSERT_EQ(0, pkcs7.GetPKCS7(chain));
    std::vector<unsigned char> der;
    EXPECT_EQ(0, api.GetServerCertificate(chain, der));
    EXPECT_EQ(bytes(server.der()), der);
    std::string tp;
    EXPECT_EQ(0, api.GetFingerprintPKCS7(chain, tp, HASH_SHA1));
    EXPECT_EQ(server.sha1(), tp);
    EXPECT_EQ(0, api.GetFingerprint(der, tp, HASH_SHA1));
    EXPECT_EQ(server.sha1(), tp);

    // Verification needs the preference manager for pins and policy.
    unsigned int reasons = 0;
    EXPECT_EQ(PREFERENCEMGR_ERROR_NO_INSTANCE, api.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "gateway.test",
                                                                          reasons, CERT_VERIFY_REVOCATION_FALSE, true));
}

// Under RestrictServerCertStore only machine stores vouch for this API's
// verification, while an unrestricted helper verification running at the same
// time on another thread keeps its own answer.
TEST(ApiCertPolicyTest, RestrictedAndUnrestrictedVerificationsSideBySide)
{
    policystores::MachinePlaces machine;
    prefsetup::Environment env;
    env.policy("<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n"
               "<RestrictServerCertStore>true</RestrictServerCertStore>\n"
               "<ExcludePemFileCertStore>false</ExcludePemFileCertStore>\n</GlimmerwayLocalPolicy>\n");
    prefsetup::Manager prefs;
    testpki::Identity userCa = testpki::makeCa("User Anchor");
    env.home.write(".tavik/certificates/ca/root.pem", userCa.certPem());
    testpki::Identity leaf = testpki::issue(userCa, testpki::LeafOptions());
    long rc = 0;
    CCertPKCS7 pkcs7(rc);
    ASSERT_EQ(0, pkcs7.AddCertToPKCS7(leaf.cert.get()));
    std::vector<unsigned char> chain;
    ASSERT_EQ(0, pkcs7.GetPKCS7(chain));

    ApiCert api;
    std::atomic<int> wrong{0};
    std::thread restricted([&] {
        for (int i = 0; i < 15; ++i) {
            unsigned int reasons = 0;
            api.VerifyServerCertificate(chain, CERT_CONTEXT_SSL, "gateway.test", reasons,
                                        CERT_VERIFY_REVOCATION_FALSE, true);
            wrong += (reasons & CERT_CONFIRM_UNTRUSTED) == 0 ? 1 : 0;
        }
    });
    std::thread open([&] {
        long status = 0;
        CCertHelper helper(status, CERT_STORE_ALL, "");
        STACK_OF(X509)* pChain = sk_X509_new_null();
        sk_X509_push(pChain, leaf.cert.get());
        for (int i = 0; i < 15; ++i) {
            X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
            X509_STORE_CTX_init(pCtx, nullptr, leaf.cert.get(), pChain);
            unsigned int reasons = 0;
            std::string thumbprint;
            const long verdict = helper.VerifyServerCertificate(pCtx, CERT_CONTEXT_SSL, "gateway.test", thumbprint,
                                                                reasons, CERT_VERIFY_REVOCATION_FALSE, true,
                                                                0xFFFFFFFF);
            wrong += (verdict != 0 || reasons != 0) ? 1 : 0;
            X509_STORE_CTX_free(pCtx);
        }
        sk_X509_free(pChain);
    });
    restricted.join();
    open.join();
    EXPECT_EQ(0, wrong.load());
}

TEST(ApiCertPolicyTest, NoStoreLeftForServerImports)
{
    policystores::MachinePlaces machine;
    prefsetup::Environment env;
    env.policy("<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy>\n"
               "<ExcludePemFileCertStore>true</ExcludePemFileCertStore>\n"
               "<ExcludeFirefoxNSSCertStore>true</ExcludeFirefoxNSSCertStore>\n</GlimmerwayLocalPolicy>\n");
    prefsetup::Manager prefs;
    env.log.clear();
    ApiCert api;
    EXPECT_TRUE(env.log.has("No certificate store available for server certificate import."
                            "Untrusted server certificatre import feature will not function."));
    EXPECT_TRUE(env.log.has("No certificate store available to find imported server certificate."));
    testpki::Identity server = testpki::selfSigned(testpki::LeafOptions());
    EXPECT_NE(0, api.ImportServerCert(bytes(server.der())));
    EXPECT_FALSE(api.FindServerCert(bytes(server.der())));
}

// The thumbprints of a list, in its order.
std::vector<std::string> thumbprintsOf(const ApiCert::CertObjList& list)
{
    std::vector<std::string> out;
    for (const auto& object : list) {
        out.push_back(object->getCertThumbprint());
    }
    return out;
}

// Under a policy that fails to read, the API reaches no store at all: not the
// user's certificates, also while another part of the process holds every
// store open.
TEST(ApiCertPolicyTest, ABrokenPolicyLeavesTheApiNoStore)
{
    policystores::Places places(prefsetup::kBrokenPolicy, false);
    const testpki::Identity known = testpki::selfSigned(testpki::LeafOptions());
    places.env.home.write(".tavik/certificates/server/known.pem", known.certPem());
    testpki::LeafOptions otherOptions;
    otherOptions.commonName = "other.test";
    const testpki::Identity other = testpki::selfSigned(otherOptions);
    const std::set<std::string> clientFiles = places.userStoreFiles("client/");
    const std::set<std::string> serverFiles = places.userStoreFiles("server/");
    policystores::aloneAndBesideEveryStoreHeld(places, [&] {
        ApiCert api;
        EXPECT_TRUE(api.getCertList("All").empty());
        EXPECT_FALSE(api.isClientThumbprintValid(places.alice.sha1()));
        std::vector<unsigned char> pkcs7;
        EXPECT_NE(0, api.GetCertPKCS7(places.alice.sha1(), pkcs7));
        EXPECT_FALSE(api.FindServerCert(bytes(known.der())));
        EXPECT_NE(0, api.ImportServerCert(bytes(other.der())));
        EXPECT_NE(0, api.DeleteCertificate(places.alice.sha1()));
        EXPECT_EQ(clientFiles, places.userStoreFiles("client/"));
        EXPECT_EQ(serverFiles, places.userStoreFiles("server/"));
    });
}

// With a policy that excludes the PEM stores, the API answers from the NSS
// store alone, before and after other parts of the process opened the PEM
// stores (the code-signing check opens the machine's for the whole process).
// In a child process: NSS keeps one database per process.
TEST(ApiCertPolicyTest, StoresThePolicyExcludesStayClosedWhoeverOpensThem)
{
    // A process that loaded NSS for an earlier test hands it to its children
    // with that test's database.
    if (!testsupport::InOwnProcess()) {
        return;
    }
    policystores::Places places(policystores::kExcludePem, true);
    const testpki::Identity known = testpki::selfSigned(testpki::LeafOptions());
    places.env.home.write(".tavik/certificates/server/known.pem", known.certPem());
    const std::set<std::string> clientFiles = places.userStoreFiles("client/");
    const std::set<std::string> serverFiles = places.userStoreFiles("server/");
    const int child = testsupport::runInChild([&] {
        ApiCert api;
        const std::vector<std::string> nssOnly{places.carol.sha1()};
        EXPECT_EQ(nssOnly, thumbprintsOf(api.getCertList("All")));

        const policystores::OtherHolders holders(places, true);
        ASSERT_EQ(0, holders.status());

        // Listing and look-up.
        EXPECT_EQ(nssOnly, thumbprintsOf(api.getCertList("All")));
        EXPECT_EQ(nssOnly, thumbprintsOf(api.getCertList("User")));
        EXPECT_TRUE(api.getCertList("Machine").empty());
        std::vector<unsigned char> pkcs7;
        EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, api.GetCertPKCS7(places.alice.sha1(), pkcs7));
        EXPECT_EQ(CERTIFICATE_ERROR_NO_SUCH_ENTRY, api.GetCertPKCS7(places.bob.sha1(), pkcs7));
        EXPECT_EQ(0, api.GetCertPKCS7(places.carol.sha1(), pkcs7));
        // Find: the user's PEM store is not asked.
        EXPECT_FALSE(api.FindServerCert(bytes(known.der())));
        // Delete: the user's certificate stays.
        EXPECT_NE(0, api.DeleteCertificate(places.alice.sha1()));
    });
    EXPECT_EQ(0, child);
    EXPECT_EQ(clientFiles, places.userStoreFiles("client/"));
    EXPECT_EQ(serverFiles, places.userStoreFiles("server/"));
}

}  // namespace
