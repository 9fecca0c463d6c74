// Authentication with two client certificates in a client attached to
// agent-sim: which offered hash is chosen, which candidate becomes the second
// certificate, and, against gateway-sim asking for both, a second certificate
// whose key needs its store password: the question is asked for it, and the
// answer signs the reply with it.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/xml/AggAuthDocument.h"
#include "Api/UserPreferences.h"
#include "Api/xml/AggAuth.h"
#include "Api/xml/XmlAggAuthMgr.h"
#include "CertStoreTypes.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/AnsweringApp.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"

namespace {

using boost::property_tree::ptree;

// A profile with a single host. Its HostName "Main" is what the tests pass to setConnectionData.
const char kProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

// Builds the gateway's request for several client certificates. The hash names are inserted in the
// given order and spelling, so a trailing space as in "sha256 " reaches the client. With
// firstAccepted the document also carries cert-authenticated, the gateway's word that it took the
// first certificate.
std::string requestWith(const std::vector<std::string>& hashes, bool firstAccepted = true)
{
    std::string doc = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2"><multiple-client-cert-request>)";
    for (const std::string& hash : hashes) {
        doc += "<hash-algorithm>" + hash + "</hash-algorithm>";
    }
    doc += "</multiple-client-cert-request>";
    if (firstAccepted) {
        doc += "<cert-authenticated></cert-authenticated>";
    }
    // The final newline belongs to the message: the client has to keep the request byte for byte,
    // because those bytes are signed.
    return doc + "</config-auth>\n";
}

// Answers the store-password question with the PIN and the login form with
// the gateway's user.
testsupport::PromptAnswers pinAnswers(const std::string& pin)
{
    // Each entry pairs the field names that identify a question with the values to give for them,
    // so the two questions can be told apart whichever is asked first.
    return {{{"certstorepswd"}, {{"certstorepswd", {pin}}}},
            {{"username", "password"}, {{"username", {"alice"}}, {"password", {"secret"}}}}};
}

// A client that answers prompts by itself. The two forwarding methods let a test switch
// StartBeforeLogon on and off while the client is attached.
class PinApp : public testsupport::AnsweringApp<publicclient::SeenApp> {
public:
    // Starts with an empty PIN. A test that expects the store-password question replaces the
    // answers before it connects.
    PinApp() : AnsweringApp(pinAnswers("")) {}
    void setOperatingMode(OperatingMode mode) { ClientIfcBase::setOperatingMode(mode); }
    void unsetOperatingMode(OperatingMode mode) { ClientIfcBase::unsetOperatingMode(mode); }
};

// Fixture with its own CA, certificate stores below a temporary root, an attached client and,
// where a test starts it, a simulated gateway. Tests write their certificates with client() before
// they call attach(), so the stores are filled when the client starts.
class MultiCert : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        // Points the machine-wide location into the test's root. It follows the base SetUp, which
        // has to come first, and precedes Reload, which makes the new value count.
        setenv("QUILLON_TEST_OPT_ROOT", (root.path() + "/opt").c_str(), 1);
        TestSeams::Reload();
        root.write("vpn/profile/main.xml", kProfile);
        // The CA is written twice: into the user's CA store for the client, and as client-ca.pem,
        // the file the gateway's configuration names as client_ca.
        root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
        root.write("client-ca.pem", ca.certPem());
    }
    void TearDown() override
    {
        // The client is taken down before the gateway and before the base fixture's part, so
        // nothing it is connected to disappears under it.
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
        // The environment belongs to the whole process. Without the unset and the second Reload, a
        // later test would still be directed to this test's root.
        unsetenv("QUILLON_TEST_OPT_ROOT");
        TestSeams::Reload();
    }
    // A client certificate of the CA in a PEM store: "home" for the user's,
    // "opt" for the machine's; its key encrypted when a password is given.
    testpki::Identity client(const std::string& base, const std::string& name, const std::string& keyPassword = "")
    {
        // Issues a certificate fit for client authentication, with a key usage that permits
        // signatures, which the multiple-certificate reply needs.
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        // Certificate and key share the base name, the key one directory below in private. For
        // example, client("home", "alice") writes alice.pem and private/alice.key.
        root.write(base + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
        root.write(base + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem(keyPassword));
        return id;
    }
    // Starts the agent and brings the client to a settled state. The scenario file must exist
    // before the agent starts, because its path is passed on the command line.
    void attach()
    {
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", "disconnected"});
        app = std::make_unique<PinApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        // Waits for the reported disconnected state, so the tests do not run alongside the
        // messages of attaching.
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }
    // Gives "none" for a null pointer, so a missing certificate shows up as a plain mismatch
    // instead of a crash.
    std::string thumbprintOf(CertObj* cert) { return cert == nullptr ? "none" : cert->getCertThumbprint(); }
    // Waits by pumping the client, so its events go on being handled until the condition holds.
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }

    testpki::Identity ca = testpki::makeCa("Multi Cert CA");
    publicclient::AppPtr<PinApp> app;
    testsupport::GatewaySimProcess gateway;
};

TEST_F(MultiCert, TheStrongestOfferedHashWinsAndKeepsTheGatewaysSpelling)
{
    attach();
    // The text column keeps the gateway's spelling: from "sha256" and "ShA384" the result is
    // HASH_SHA384 with the text "ShA384". Unknown names are passed over as long as a known one
    // remains. With none left the hash is HASH_NONE and the text empty.
    const struct {
        const char* name;
        std::vector<std::string> offered;
        bool parsed;
        eHashAlg hash;
        const char* text;
    } rows[] = {
        {"upper-case sha256 and sha512", {"SHA256", "sha512"}, true, HASH_SHA512, "sha512"},
        {"mixed case kept as written", {"sha256", "ShA384"}, true, HASH_SHA384, "ShA384"},
        {"unknown names among known are skipped", {"md5", "Sha256", "sha1024"}, true, HASH_SHA256, "Sha256"},
        {"the strongest first", {"sha512", "sha256"}, true, HASH_SHA512, "sha512"},
        {"SHA-1 alone", {"sha1"}, false, HASH_NONE, ""},
        {"no hash-algorithm", {}, false, HASH_NONE, ""},
        {"a value with junk after it", {"sha256 "}, false, HASH_NONE, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one manager. Without this reset the SHA-512 of the first row could
        // outlast the weaker SHA-384 expected in the second.
        data().clearMultiClientCertRequestInfo();
        data().setHashAlgorithmStr("");
        const std::string text = requestWith(row.offered);
        XmlAggAuthMgr doc;
        // The document itself is read without error in all rows, including those with no usable
        // hash. The refusal comes from the next call, which looks at the algorithms.
        ASSERT_EQ(0, ConnectMgrInspector::aggAuth(mgr()).processXML(text, doc, false));
        EXPECT_EQ(row.parsed, mgr().setMultiClientCertRequestMessageData(text, doc));
        EXPECT_EQ(row.hash, data().getHashAlgorithm());
        EXPECT_EQ(row.text, data().getHashAlgorithmStr());
        // Checked for refused rows too: the message is kept unchanged whether or not a hash was
        // found.
        EXPECT_EQ(text, data().getMultiClientCertRequestMessage()) << "the bytes to be signed";
        std::string name;
        if (row.parsed) {
            // A round trip: the name the manager gives for its hash must lead back to the same
            // algorithm.
            ASSERT_EQ(0, mgr().getHashAlgorithmString(name));
            eHashAlg back = HASH_NONE;
            EXPECT_EQ(0, mgr().getHashAlgorithmType(name, back));
            EXPECT_EQ(row.hash, back);
        } else {
            // Without a chosen hash there is no name to give, and the call reports an error. The
            // cast gives both sides of the comparison the same type.
            EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_UNEXPECTED), mgr().getHashAlgorithmString(name));
        }
    }
}

TEST_F(MultiCert, TheSecondCertificateComesFromAUserStoreUnlessBeforeLogon)
{
    const testpki::Identity machine = client("opt", "host");
    const testpki::Identity user = client("home", "alice");
    attach();
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    // Both candidates are fetched once and the pointers are reused by all rows. The thumbprints
    // establish which is which before the table relies on it.
    CertObj* machineObj = mgr().nextClientCert(true);
    CertObj* userObj = mgr().nextClientCert(true);
    ASSERT_EQ(machine.sha1(), thumbprintOf(machineObj)) << "machine stores go first";
    ASSERT_EQ(user.sha1(), thumbprintOf(userObj));

    enum First { None, Machine, User };
    // In normal mode the user's certificate is taken and a further call finds nothing, as the
    // machine's does not qualify. Before logon the second must come from another store than the
    // first: with the user's first, the user's own candidate is passed over and the machine's is
    // taken. With no first certificate there is nothing to differ from, and the result is null.
    const struct {
        const char* name;
        bool beforeLogon;
        First first;
        CertObj* second;
        CertObj* next;  // what a further call finds
    } rows[] = {
        {"normal: the machine candidate is skipped and removed", false, Machine, userObj, nullptr},
        {"normal: no first certificate needed", false, None, userObj, nullptr},
        {"before logon: another store than the machine first's", true, Machine, userObj, nullptr},
        {"before logon: the machine one after a user first", true, User, machineObj, nullptr},
        {"before logon: nothing fits without a first", true, None, nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The mode stays on the client from row to row, so it is set or cleared explicitly each
        // time.
        if (row.beforeLogon) {
            app->setOperatingMode(StartBeforeLogon);
        } else {
            app->unsetOperatingMode(StartBeforeLogon);
        }
        data().setClientAuthCert(row.first == Machine ? machineObj : row.first == User ? userObj : nullptr);
        // Set to true beforehand so that the false expected below proves that choosing a new
        // second certificate withdraws the earlier acceptance.
        data().setMultipleClientAuthCertsAccepted(true);
        // Refilled for each row, since the search takes candidates out of the list.
        mgr().setClientCertList({userObj, machineObj});

        CertObj* second = mgr().getNextAggAuthClientCert();

        EXPECT_EQ(thumbprintOf(row.second), thumbprintOf(second));
        // The choice is stored in the connection data as well as returned, and the stored value is
        // null when nothing fitted.
        EXPECT_EQ(row.second == nullptr ? nullptr : second, data().getAggAuthClientCert());
        EXPECT_FALSE(data().getMultipleClientAuthCertsAccepted());
        // Continues on the list the first call left behind, which shows that a certificate is not
        // offered twice.
        EXPECT_EQ(row.next, mgr().getNextAggAuthClientCert());
        data().clearAggAuthClientCert();
    }
    // Puts back the normal mode and drops the first certificate that the last rows left in the
    // data.
    app->unsetOperatingMode(StartBeforeLogon);
    data().clearClientAuthCert();
}

TEST_F(MultiCert, NoReplyWithoutAFirstCertificate)
{
    client("home", "alice");
    attach();
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    CertObj* user = mgr().nextClientCert(false);
    ASSERT_NE(nullptr, user);
    // A usable certificate exists, but none is set as the first one, and that is the condition
    // under test.
    data().clearClientAuthCert();
    // The error is the same with and without a second certificate, so the missing first one
    // decides. The cast is needed because a bare nullptr has another type and the list's element
    // type could not be deduced.
    for (CertObj* second : {user, static_cast<CertObj*>(nullptr)}) {
        // Filled with a marker, so the check below can tell that a failed call leaves the reply as
        // it was.
        AggAuthDocument reply{"untouched", ""};
        EXPECT_EQ(static_cast<long>(CONNECTMGR_ERROR_NO_CLIENT_AUTH_CERT_AVAILABLE),
                  mgr().createMultiCertAuthReplyXML(second, reply));
        EXPECT_EQ("untouched", static_cast<const std::string&>(reply.text));
    }
    // A machine bit decides for "1M", even combined with a user store as in the second line.
    // Without one the id is "1U", and that includes 0, no store at all.
    EXPECT_EQ("1M", mgr().getMultiClientCertStoreId(CERT_STORE_PEM_MACHINE));
    EXPECT_EQ("1M", mgr().getMultiClientCertStoreId(CERT_STORE_MS_SMARTCARD_MACHINE | CERT_STORE_PEM_USER));
    EXPECT_EQ("1U", mgr().getMultiClientCertStoreId(CERT_STORE_PEM_USER));
    EXPECT_EQ("1U", mgr().getMultiClientCertStoreId(0));
}

// The store ids of the client-cert-chain records of a reply, in order.
std::vector<std::string> storesOf(const std::string& reply)
{
    std::vector<std::string> stores;
    ptree doc;
    std::istringstream in(reply);
    try {
        boost::property_tree::read_xml(in, doc);
    } catch (const std::exception&) {
        // A marker instead of an empty list, because an empty list is a valid result: a reply that
        // carries no certificate chain.
        return {"unreadable"};
    }
    if (auto auth = doc.get_child_optional("config-auth.auth")) {
        for (const auto& child : *auth) {
            if (child.first == "client-cert-chain") {
                // A record without the attribute adds an empty string, so it still counts and
                // shows in the comparison.
                stores.push_back(child.second.get<std::string>("<xmlattr>.cert-store", ""));
            }
        }
    }
    return stores;
}

// Over IPsec the reply travels through the agent at once: first the
// protocol's certificate alone, then, once the gateway accepted it, with the
// user's second certificate; with none left, the failure document.
TEST_F(MultiCert, OverIpsecTheRepliesAreBuiltForTheAgent)
{
    client("opt", "host");
    const testpki::Identity user = client("home", "alice");
    attach();
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    // The flag is switched on for this exchange and off again at the end of the test.
    ConnectMgrInspector::setAggAuthInUse(mgr(), true);
    data().setProtocolType(PROTOCOL_TYPE_IPSEC);

    // The rows are consecutive steps, and the certificate used in one is gone in the next: the
    // second row takes the user's certificate, so the third finds no candidate and must produce
    // the failure document.
    const struct {
        const char* name;
        bool accepted;
        std::vector<std::string> stores;
        bool certRequested;
        bool mcaRequested;
        bool failed;
    } rows[] = {
        {"first certificate only", false, {"1M"}, true, false, false},
        {"accepted: with the user's second", true, {"1M", "1U"}, false, true, false},
        {"accepted again, nothing left", true, {}, false, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the second certificate chosen in the previous step, so the client has to look for
        // another instead of using that one again.
        if (row.failed) {
            data().clearAggAuthClientCert();
        }
        ConnectPromptInfo prompt("Connect");
        AggAuthDocument document;
        bool certRequested = false;
        bool mcaRequested = false;
        // True is expected in the last row as well: running out of certificates still yields a
        // reply to send, not a failed call.
        EXPECT_TRUE(mgr().processResponseStringFromSG(requestWith({"sha256"}, row.accepted), prompt, document,
                                                      certRequested, mcaRequested));
        EXPECT_FALSE(document.refused());
        const std::string reply = document.text;
        EXPECT_EQ(row.stores, storesOf(reply)) << reply;
        EXPECT_EQ(row.certRequested, certRequested);
        EXPECT_EQ(row.mcaRequested, mcaRequested);
        EXPECT_EQ(row.failed, reply.find("client-cert-fail") != std::string::npos) << reply;
        EXPECT_TRUE(data().getFirstMultiClientCertRequestProcessed());
        // The second certificate must be the user's, matched by thumbprint as well as by the store
        // id in the reply.
        if (row.mcaRequested) {
            EXPECT_EQ(user.sha1(), thumbprintOf(data().getAggAuthClientCert()));
        }
    }
    ConnectMgrInspector::setAggAuthInUse(mgr(), false);
}

// The gateway's next form says the second certificate was accepted: it is
// remembered as the user's multiple-certificate choice.
TEST_F(MultiCert, AnAcceptedSecondCertificateIsRemembered)
{
    const testpki::Identity user = client("home", "alice");
    attach();
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    ConnectMgrInspector::setAggAuthInUse(mgr(), true);
    // Stands in for the earlier round trip: the certificate is set as if a reply had already been
    // signed with it.
    data().setAggAuthClientCert(mgr().nextClientCert(false));
    // Empties the remembered list, so a thumbprint found later must come from the form handled
    // below.
    ASSERT_TRUE(mgr().changeUserPreferences([](UserPreferences& prefs) { prefs.setMultiClientCertThumbprints({}); }));
    // An ordinary login form, except that multi-cert-authenticated inside auth reports that the
    // second certificate was accepted.
    const std::string form = R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2"><auth id="main"><multi-cert-authenticated></multi-cert-authenticated>
<message>Please enter your username and password.</message><form><input type="text" name="username" label="Username:"></input></form></auth></config-auth>
)";
    ConnectPromptInfo prompt("Connect");
    AggAuthDocument reply;
    bool certRequested = false;
    bool mcaRequested = false;
    EXPECT_TRUE(mgr().processResponseStringFromSG(form, prompt, reply, certRequested, mcaRequested));
    EXPECT_TRUE(data().getMultipleClientAuthCertsAccepted());
    // Compares the whole list, so an extra or repeated thumbprint would fail as well.
    EXPECT_EQ(std::list<std::string>{user.sha1()}, mgr().getUserPreferences()->getMultiClientCertThumbprints());
    ConnectMgrInspector::setAggAuthInUse(mgr(), false);
}

// Verifies a base64 signature over the text with the certificate's key.
bool signatureVerifies(const std::string& certPem, const std::string& text, const std::string& signatureBase64)
{
    // Base64 in XML may be broken into lines, while EVP_DecodeBlock expects unbroken groups of
    // four characters, so white space is removed first.
    std::string compact;
    for (char c : signatureBase64) {
        if (!isspace(static_cast<unsigned char>(c))) {
            compact += c;
        }
    }
    // Decoding turns four characters into three bytes, so this is ample. The extra bytes also keep
    // the buffer from being empty for an empty signature.
    std::vector<unsigned char> signature(compact.size() + 3);
    const int decoded = EVP_DecodeBlock(signature.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                                        static_cast<int>(compact.size()));
    if (decoded <= 0) {
        return false;
    }
    size_t length = static_cast<size_t>(decoded);
    // EVP_DecodeBlock counts padding as decoded zero bytes. "QQ==" gives 3, and taking off one for
    // each "=" leaves the true length of 1. With the surplus bytes left in, a valid signature
    // would not verify.
    for (size_t i = compact.size(); i > 0 && compact[i - 1] == '='; --i) {
        --length;
    }
    // The BIO reads straight from certPem's memory without copying it. It can be freed once the
    // certificate has been parsed.
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        return false;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // SHA-384 is fixed here because the gateway of the calling test offers sha256 and sha384, and
    // the stronger one wins. OpenSSL returns 1 on success and 0 or a negative number otherwise,
    // hence the comparison with 1. The public key is borrowed from cert, which is therefore freed
    // last.
    const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha384(), nullptr, X509_get0_pubkey(cert)) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), length,
                                     reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

// The second certificate's key is protected: the loop stops on it, the
// store-password question is asked once, and its answer signs the reply
// with that same certificate.
TEST_F(MultiCert, AProtectedSecondKeyIsAskedForAndSignsTheReply)
{
    // The gateway's own TLS certificate comes from the same CA that SetUp put into the client's
    // store.
    const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
    root.write("server.pem", leaf.certPem());
    root.write("server.key", leaf.keyPem());
    // The machine's key is plain and the user's is encrypted, so just the second certificate can
    // lead to a password question.
    client("opt", "host");
    const testpki::Identity user = client("home", "alice", "pin-1234");
    ASSERT_TRUE(gateway.start(root.path(), "gw",
                              R"({"tls": {"cert": "server.pem", "key": "server.key", "client_ca": "client-ca.pem"},
                                  "auth": {"groups": ["Eng"], "user": "alice", "password": "secret",
                                           "cert_request": "multiple-client-cert-request",
                                           "hash_algorithms": ["sha256", "sha384"]},
                                  "paths": {"/": {"action": "aggauth", "headers": {"X-Aggregate-Auth": "1"}}}})"));
    attach();
    // Must happen before connect: the application starts with an empty PIN, which does not open
    // this key.
    app->answers = pinAnswers("pin-1234");
    ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    // The login form that follows an accepted reply is answered as well.
    ASSERT_TRUE(waitFor([&] {
        for (const ptree& r : gateway.requests()) {
            if (r.get<std::string>("answered", "").find("complete") != std::string::npos) {
                return true;
            }
        }
        return false;
    })) << gateway.output();

    size_t storeQuestions = 0;
    for (const std::string& p : app->prompts()) {
        storeQuestions += p == "prompt 1 Please enter your Certificate store password." ? 1 : 0;
    }
    // Exactly one question: a second would mean that the answer was not used when the reply was
    // built again.
    EXPECT_EQ(1u, storeQuestions);

    const std::vector<ptree> requests = gateway.requests();
    std::string asked;
    std::string signature;
    std::vector<std::string> stores;
    // Goes through the exchange in order, keeping the last non-empty text the gateway sent and
    // collecting the chain records of all request bodies. Bodies that are not XML or have no auth
    // element are passed over.
    for (const ptree& r : requests) {
        if (!r.get<std::string>("sent_body", "").empty()) {
            asked = r.get<std::string>("sent_body", "");
        }
        ptree doc;
        std::istringstream in(r.get<std::string>("body", ""));
        try {
            boost::property_tree::read_xml(in, doc);
        } catch (const std::exception&) {
            continue;
        }
        auto auth = doc.get_child_optional("config-auth.auth");
        if (!auth) {
            continue;
        }
        for (const auto& child : *auth) {
            if (child.first == "client-cert-chain") {
                stores.push_back(child.second.get<std::string>("<xmlattr>.cert-store", ""));
                // The previous value serves as the default, so a chain without a signature does
                // not erase one found earlier.
                signature = child.second.get<std::string>("client-cert-auth-signature", signature);
            }
        }
    }
    // The stores are gathered over all requests, so this also proves that no reply with
    // certificates was sent before the password was known.
    EXPECT_EQ((std::vector<std::string>{"1M", "1U"}), stores) << "one reply, built again after the answer";
    ASSERT_FALSE(asked.empty());
    // The signature must fit the gateway's text as it was sent and the key of the user's
    // certificate, the one the password unlocked.
    EXPECT_TRUE(signatureVerifies(user.certPem(), asked, signature));
    EXPECT_EQ(user.sha1(), thumbprintOf(data().getAggAuthClientCert()));
}

}  // namespace
