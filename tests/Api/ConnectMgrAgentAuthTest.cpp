// The agent's user-authentication requests (message 24) pushed by agent-sim
// to a client that has no client certificate: which requests are answered,
// in which order and with which status, and which stay pending.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "PublicClientFixture.h"
#include "errors/CERTIFICATEINFOErrors.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/AnsweringApp.h"
#include "support/TestPki.h"
#include "support/AgentSimProcess.h"
#include "support/ConnectMgrInspector.h"
#include "support/HexDigest.h"
#include "support/ProfileDigest.h"
#include "support/SmartcardProbeCertificate.h"

namespace {

using boost::property_tree::ptree;
using testsupport::lowerHex;

class ConnectMgrAgentAuth : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    void startWith(const std::string& pushes)
    {
        root.write("scenario.json", "{\"afterFirstState\": [" + pushes + "]}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<publicclient::SeenApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    // "type status" of each answer agent-sim received, in order.
    std::vector<std::string> answers() const
    {
        std::vector<std::string> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("name", "") == "USER_AUTHENTICATION") {
                out.push_back(r.get<std::string>("attrs.attr0.kind", "?") + " " +
                              r.get<std::string>("attrs.attr17.status", "-"));
            }
        }
        return out;
    }
    publicclient::AppPtr<publicclient::SeenApp> app;
};

TEST_F(ConnectMgrAgentAuth, EachRequestGetsAtMostOneAnswerInOrder)
{
    // A thumbprint request without candidates, a second-certificate request
    // without one, a signing request for a certificate the client does not
    // use (no answer), an unknown type replacing it (no answer), and a
    // thumbprint request replacing that.
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 3},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 7},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 4, \"server\": \"0123456789ABCDEF0123456789ABCDEF01234567\","
              " \"text\": \"to be signed\", \"reason\": 4},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 0},"
              "{\"kind\": \"userAuth\", \"userAuthType\": 3}");
    char unknown[16];
    std::snprintf(unknown, sizeof unknown, "0x%08lX", static_cast<unsigned long>(CONNECTMGR_ERROR_UNKNOWN));
    const std::vector<std::string> expected{std::string("3 ") + unknown, std::string("7 ") + unknown,
                                            std::string("3 ") + unknown};
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    while (answers().size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(expected, answers());
    EXPECT_TRUE(logged("Certificate thumbprint does not match expected value"));
    EXPECT_TRUE(logged("Unknown User Authentication type"));
    EXPECT_EQ(2u, loggedCount("Unexpected User Auth while User Auth is in progress"));
}

TEST_F(ConnectMgrAgentAuth, AnAnswerWithoutAPendingRequestSendsNothing)
{
    startWith("");
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    EXPECT_EQ(CONNECTMGR_ERROR_NOT_INITIALIZED, mgr.sendAuthCompleteResponseToAgent(0));
    EXPECT_EQ(CONNECTMGR_ERROR_NOT_INITIALIZED, mgr.sendEapCredentialsResponseToAgent("user", "secret"));
    EXPECT_TRUE(logged("No Response Info for response"));
    EXPECT_TRUE(answers().empty());
}

// A second-certificate answer that cannot be built is logged under the
// setter that failed, and nothing is sent.
TEST_F(ConnectMgrAgentAuth, AFailedSecondCertificateAnswerNamesItsOwnSetter)
{
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 0}");
    ASSERT_TRUE(app->pumpUntil([&] { return logged("Unknown User Authentication type"); }));
    CCertificateInfoTlv empty;
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, ConnectMgrInspector::of(*app).sendCertThumbprintResponseToAgent(empty, true));
    EXPECT_TRUE(logged("Invoked Function: UserAuthenticationTlv::SetAggAuthCertThumbprintResponse\n"));
    EXPECT_FALSE(logged("Invoked Function: UserAuthenticationTlv::SetCertThumbprintResponse\n"));
    EXPECT_TRUE(answers().empty());
}

// An application that declines banners, answers a credentials prompt with
// "alice" and "secret" and a certificate-store password prompt with its
// key password.
class BridgeApp : public testsupport::AnsweringApp<publicclient::SeenApp> {
public:
    BridgeApp()
        : AnsweringApp({{{"certstorepswd"}, {{"certstorepswd", {"key-secret"}}}},
                        {{"username", "password"},
                         {{"username", {"alice"}}, {"password", {"secret"}}, {"verify_password", {"secret"}}}}},
                       false)
    {
    }
};

class ConnectMgrAgentBridge : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    // The pushes go out right after the attach; the connection is an IPsec
    // one from the start.
    void startWith(const std::string& pushes, const std::function<void(ConnectMgr&)>& beforeAttach = nullptr,
                   bool management = false)
    {
        // A management client connects as it attaches unless a tunnel is
        // on its way: the agent is connecting, as it is when it relays an
        // authentication.
        root.write("scenario.json", std::string("{\"expectedSecrets\": [\"secret\", \"token-1\", \"token-2\"],") +
                                        (management ? " \"state\": {\"state\": \"connecting\"}," : "") +
                                        " \"afterFirstState\": [" + pushes + "]}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<BridgeApp>();
        ConnectMgrInspector::setConnectionType(ConnectMgrInspector::of(*app), ConnectMgr::CONNTYPE_IPSEC);
        if (management) {
            app->setOperatingMode(Management);
        }
        if (beforeAttach) {
            beforeAttach(ConnectMgrInspector::of(*app));
        }
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    }
    std::vector<ptree> answerFrames() const
    {
        std::vector<ptree> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("name", "") == "USER_AUTHENTICATION") {
                out.push_back(r);
            }
        }
        return out;
    }
    // Delivers the application's events until n answers have arrived.
    std::vector<ptree> waitForAnswers(size_t n)
    {
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (answerFrames().size() < n && std::chrono::steady_clock::now() < giveUp) {
            app->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return answerFrames();
    }
    static std::string kindAndStatus(const ptree& frame)
    {
        return frame.get<std::string>("attrs.attr0.kind", "?") + " " + frame.get<std::string>("attrs.attr17.status", "-");
    }
    static std::string hex(long code)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%lX", static_cast<unsigned long>(code));
        return text;
    }
    publicclient::AppPtr<BridgeApp> app;
};

// Auth complete without aggregate authentication: the session values are
// kept for the downloader's arguments and the post-authentication work
// runs; the second request brings a banner the user declines, which ends it
// before that work.
TEST_F(ConnectMgrAgentBridge, AuthCompleteKeepsTheSessionValuesAndADeclinedBannerEndsIt)
{
    startWith(R"({"kind": "userAuth", "userAuthType": 5, "text": "data-1",
                  "args": ["token-1", "id-1", "profile-1.xml", "hash-1", "127.0.0.1", "", ""]},
                 {"kind": "userAuth", "userAuthType": 5, "text": "data-2", "pauseMs": 500,
                  "args": ["token-2", "id-2", "profile-2.xml", "hash-2", "127.0.0.1", "", "Authorised use only."]})");
    const std::vector<ptree> frames = waitForAnswers(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("5 " + hex(0), kindAndStatus(frames[0]));
    EXPECT_EQ("5 " + hex(CONNECTMGR_ERROR_USER_REJECTED_BANNER), kindAndStatus(frames[1]));
    EXPECT_TRUE(app->pumpUntil("banner Authorised use only."));
    EXPECT_EQ(1u, loggedCount("Skipping updates due to headend configuration."));
    size_t establishing = 0;
    for (const std::string& s : app->seen()) {
        establishing += s.find("Establishing VPN session...") != std::string::npos;
    }
    EXPECT_EQ(1u, establishing);

    const ConnectMgr::IKE_CONNECTION_INFO info = ConnectMgrInspector::ikeConnectInfo(ConnectMgrInspector::of(*app));
    EXPECT_EQ("token-2", info.SessionToken);
    EXPECT_EQ("id-2", info.SessionID);
    EXPECT_EQ(std::vector<uint8_t>({'d', 'a', 't', 'a', '-', '2'}), info.vecSessionData);
    EXPECT_EQ("profile-2.xml", info.ProfileURI);
    EXPECT_EQ("hash-2", info.ProfileHash);
    EXPECT_FALSE(logged("token-1"));
    EXPECT_FALSE(logged("token-2"));
}

// Auth complete with the downloader bypassed by the local policy: the
// profile the agent names must match the hash it gives before the answer.
// The management tunnel checks its own profile ("VpnMgmtTunProfile.xml" in
// its own directory) whatever name the agent gives, and checks nothing when
// none is given. A mismatch is the answer's status.
TEST_F(ConnectMgrAgentBridge, AuthCompleteChecksTheNamedProfileAgainstItsHash)
{
    root.write("GlimmerwayLocalPolicy.xml",
               "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>");
    const std::string user = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n</QuillonProfile>\n";
    const std::string mgmt =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><!-- management --></QuillonProfile>\n";
    root.write("vpn/profile/corp.xml", user);
    root.write("vpn/profile/mgmttun/VpnMgmtTunProfile.xml", mgmt);
    const std::string userHash = testsupport::profileDigest(user);
    const std::string mgmtHash = testsupport::profileDigest(mgmt);
    const struct {
        const char* what;
        bool management;
        const char* name;
        std::string hash;
        long status;
    } rows[] = {
        {"the user's profile and its hash", false, "corp.xml", userHash, 0},
        {"the user's profile and another's hash", false, "corp.xml", mgmtHash, CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"the management profile's hash", true, "corp.xml", mgmtHash, 0},
        {"the management tunnel given the user profile's hash", true, "corp.xml", userHash,
         CONNECTMGR_ERROR_PROFILE_MISMATCH},
        {"the management tunnel without a profile named", true, "", userHash, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        store->clear();
        std::remove((root.path() + "/received.jsonl").c_str());
        startWith(std::string(R"({"kind": "userAuth", "userAuthType": 5, "text": "data-1", "args": ["token-1", "id-1", ")") +
                      row.name + R"(", ")" + row.hash + R"(", "127.0.0.1", "", ""]})",
                  nullptr, row.management);
        const std::vector<ptree> frames = waitForAnswers(1);
        ASSERT_EQ(1u, frames.size());
        EXPECT_EQ("5 " + hex(row.status), kindAndStatus(frames[0]));
        EXPECT_TRUE(logged("Skipping updates due to local policy configuration."));
        EXPECT_EQ(row.status != 0, logged("ConnectMgr::verifyAndSync"));
        app.reset();
        agentSim.stop();
    }
}

// The gateway's chain as the agent relays it (PKCS#7): one the user's CA
// store vouches for is accepted without a question; one of an unknown CA is
// refused by the application and answered with the refusal's status.
TEST_F(ConnectMgrAgentBridge, ServerCertificateRequestsAreAnsweredWithTheVerdict)
{
    const testpki::Identity ca = testpki::makeCa("Bridge Root");
    const testpki::Identity stranger = testpki::makeCa("Stranger Root");
    root.write("home/.tavik/certificates/ca/root.pem", ca.certPem());
    root.write("trusted.pem", testpki::issue(ca, testpki::LeafOptions{}).certPem() + ca.certPem());
    root.write("untrusted.pem", testpki::issue(stranger, testpki::LeafOptions{}).certPem() + stranger.certPem());
    for (const char* name : {"trusted", "untrusted"}) {
        const std::string command = "openssl crl2pkcs7 -nocrl -certfile " + root.path() + "/" + name +
                                    ".pem -outform DER -out " + root.path() + "/" + name + ".p7b";
        ASSERT_EQ(0, std::system(command.c_str())) << command;
    }
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 6, \"server\": \"127.0.0.1\", \"dataFile\": \"" +
              root.path() + "/trusted.p7b\"}, {\"kind\": \"userAuth\", \"userAuthType\": 6, \"server\": "
                            "\"127.0.0.1\", \"dataFile\": \"" + root.path() + "/untrusted.p7b\"}");
    const std::vector<ptree> frames = waitForAnswers(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("6 " + hex(0), kindAndStatus(frames[0]));
    EXPECT_EQ("6", kindAndStatus(frames[1]).substr(0, 1));
    EXPECT_NE(hex(0), frames[1].get<std::string>("attrs.attr17.status", hex(0)));
    EXPECT_NE(std::string::npos, app->indexOf("certblocked 127.0.0.1")) << "only the unknown chain is asked about";
}

// EAP credentials: the prompt goes to the application, and the answer goes
// to the agent once it submits, value-protected.
TEST_F(ConnectMgrAgentBridge, EapCredentialsAreAnsweredWhenTheApplicationSubmits)
{
    startWith(R"({"kind": "userAuth", "userAuthType": 2, "text": "Sign in to the network.",
                  "args": ["Username:", "Password:", ""]})");
    const std::vector<ptree> frames = waitForAnswers(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("2", kindAndStatus(frames[0]).substr(0, 1));
    std::string matched;
    for (const auto& attr : frames[0].get_child("attrs")) {
        matched += attr.second.get<std::string>("matches", "");
    }
    EXPECT_NE(std::string::npos, matched.find("0")) << "the password travels protected and matches";
    EXPECT_FALSE(logged("secret"));
    CStringMap left;
    ConnectMgrInspector::data(ConnectMgrInspector::of(*app)).getCredentialMapCopy(left);
    EXPECT_TRUE(left.empty()) << "no answer stays in the connection data";
    EXPECT_EQ(std::string::npos, ConnectMgrInspector::data(ConnectMgrInspector::of(*app)).getLocation().find("secret"))
        << "an answer for the agent never lands in a gateway address";
}

const char kIpsecProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress>
      <PrimaryProtocol>IPsec</PrimaryProtocol></HostEntry>
  </ServerList>
</QuillonProfile>
)";

const char kPlainProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

std::string upper(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::vector<unsigned char> unhex(const std::string& hex)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Whether the signature is the certificate key's RSA PKCS#1 v1.5 signature
// of the data's SHA-256 digest.
bool verifies(const std::string& certPem, const std::string& data, const std::vector<unsigned char>& signature)
{
    BIO* bio = BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (cert == nullptr) {
        return false;
    }
    EVP_PKEY* key = X509_get_pubkey(cert);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok = key != nullptr && ctx != nullptr &&
                    EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                    EVP_DigestVerify(ctx, signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    X509_free(cert);
    return ok;
}

// Client certificates of a test CA in the user's PEM store and a profile
// whose host uses IPsec; the candidates are taken before the attach, as the
// connection set-up does before the agent asks.
class ConnectMgrAgentCerts : public ConnectMgrAgentBridge {
protected:
    void SetUp() override
    {
        ConnectMgrAgentBridge::SetUp();
        root.write("vpn/profile/main.xml", kIpsecProfile);
        root.write("home/.tavik/certificates/ca/root.pem", ca.certPem());
    }
    testpki::Identity client(const std::string& name, const std::string& password = std::string())
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        root.write("home/.tavik/certificates/client/" + name + ".pem", id.certPem());
        root.write("home/.tavik/certificates/client/private/" + name + ".key", id.keyPem(password));
        return id;
    }
    static std::function<void(ConnectMgr&)> takeCandidates(bool aggAuthInUse)
    {
        return [aggAuthInUse](ConnectMgr& mgr) {
            ASSERT_EQ(0, mgr.setConnectionData("Main"));
            ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_IPSEC);
            ConnectMgrInspector::setAggAuthInUse(mgr, aggAuthInUse);
        };
    }
    static std::string certInfoHex(const ptree& frame)
    {
        for (const auto& attr : frame.get_child("attrs")) {
            const std::string hex = attr.second.get<std::string>("hex", "");
            if (!hex.empty() && attr.first == "attr22") {
                return hex;
            }
        }
        return std::string();
    }
    testpki::Identity ca = testpki::makeCa("Bridge Client Root");
};

// Each thumbprint request takes the next candidate: two certificates, three
// requests. (The set-up of an IPsec host puts its pick in front once more,
// so that the agent is given it first; a host without that leaves exactly
// the two candidates.)
TEST_F(ConnectMgrAgentCerts, ThumbprintRequestsTakeTheCandidatesInTurnThenFail)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    const std::string first = upper(client("first").sha1());
    const std::string second = upper(client("second").sha1());
    startWith(R"({"kind": "userAuth", "userAuthType": 3}, {"kind": "userAuth", "userAuthType": 3},
                 {"kind": "userAuth", "userAuthType": 3})",
              takeCandidates(false));
    const std::vector<ptree> frames = waitForAnswers(3);
    ASSERT_EQ(3u, frames.size());
    const std::string a = certInfoHex(frames[0]);
    const std::string b = certInfoHex(frames[1]);
    EXPECT_EQ("3 -", kindAndStatus(frames[0]));
    EXPECT_EQ("3 -", kindAndStatus(frames[1]));
    const bool inOrder = a.find(lowerHex(first)) != std::string::npos && b.find(lowerHex(second)) != std::string::npos;
    const bool swapped = a.find(lowerHex(second)) != std::string::npos && b.find(lowerHex(first)) != std::string::npos;
    EXPECT_TRUE(inOrder || swapped) << "each answer carries one of the two certificates";
    EXPECT_EQ("3 " + hex(CONNECTMGR_ERROR_UNKNOWN), kindAndStatus(frames[2]));
    EXPECT_TRUE(logged("getNextClientCert return no certs"));
}

// A key that needs its password: the signing asks for the certificate-store
// password, and the answer resumes the same pending request, whose
// signature verifies with the certificate's public key. The certificate
// the agent was given is kept as the preference.
TEST_F(ConnectMgrAgentCerts, SigningWithAKeyPasswordAnswersTheSameRequestAfterThePrompt)
{
    const testpki::Identity id = client("locked", "key-secret");
    const std::string thumbprint = upper(id.sha1());
    startWith(R"({"kind": "userAuth", "userAuthType": 3},
                 {"kind": "userAuth", "userAuthType": 4, "server": ")" + thumbprint +
                  R"(", "text": "data the agent signs", "reason": 4})",
              takeCandidates(true));
    const std::vector<ptree> frames = waitForAnswers(2);
    ASSERT_EQ(2u, frames.size());
    EXPECT_EQ("3 -", kindAndStatus(frames[0]));
    EXPECT_EQ("4 -", kindAndStatus(frames[1]));
    const std::string signature = frames[1].get<std::string>("attrs.attr9.hex", "");
    ASSERT_FALSE(signature.empty());
    EXPECT_TRUE(verifies(id.certPem(), "data the agent signs", unhex(signature)));
    EXPECT_NE(std::string::npos, certInfoHex(frames[1]).find(lowerHex(thumbprint)));
    bool asked = false;
    for (const std::string& line : app->prompts()) {
        asked = asked || line.rfind("field certstorepswd|", 0) == 0;
    }
    EXPECT_TRUE(asked);
    EXPECT_FALSE(logged("key-secret"));
    const std::shared_ptr<const UserPreferences> user = ConnectMgrInspector::of(*app).getUserPreferences();
    ASSERT_NE(nullptr, user);
    EXPECT_EQ(thumbprint, user->getClientCertThumbprint());
}

// Before a signature goes to the agent the certificate is asked whether it
// lives on a smart card; a failure to tell is only a warning, and the
// signature still goes.
TEST_F(ConnectMgrAgentCerts, ASigningAnswerAsksTheSmartCardQuestionAndSurvivesItsFailure)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    const testpki::Identity id = client("probe");
    const std::string thumbprint = upper(id.sha1());
    long status = -1;
    SmartcardProbeCertificate probe(id.cert.get(), status);
    ASSERT_EQ(0, status);
    probe.smartcardStatus = CERTIFICATE_ERROR_UNEXPECTED;
    CertObj held(&probe, CertObj::ClientCertificate, false);
    startWith(R"({"kind": "userAuth", "userAuthType": 4, "server": ")" + thumbprint +
                  R"(", "text": "data the agent signs", "reason": 4})",
              [&held](ConnectMgr& mgr) {
                  ASSERT_EQ(0, mgr.setConnectionData("Main"));
                  ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_IPSEC);
                  ConnectMgrInspector::data(mgr).setClientAuthCert(&held);
              });
    const std::vector<ptree> frames = waitForAnswers(1);
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ("4 -", kindAndStatus(frames[0]));
    EXPECT_EQ("5175696c", frames[0].get<std::string>("attrs.attr9.hex", ""));
    EXPECT_EQ(1, probe.smartcardChecks.load());
    EXPECT_TRUE(logged("CCertificate::DetermineFromSmartcard"));
    // The manager goes before the certificate it points at.
    app.reset();
}

// The success path of an IPsec authentication the agent drives: each of the
// seven request types, sent once the previous one was answered, gets exactly
// one answer of its type, in order; the relayed form and the EAP request are
// answered once the application submits.
TEST_F(ConnectMgrAgentCerts, EachRequestTypeOfASuccessfulExchangeGetsItsOneAnswerInOrder)
{
    root.write("vpn/profile/main.xml", kPlainProfile);
    const testpki::Identity id = client("main");
    const std::string thumbprint = upper(id.sha1());
    root.write("trusted.pem", testpki::issue(ca, testpki::LeafOptions{}).certPem() + ca.certPem());
    const std::string command = "openssl crl2pkcs7 -nocrl -certfile " + root.path() + "/trusted.pem -outform DER -out " +
                                root.path() + "/trusted.p7b";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    const std::string form =
        "<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?>\\n<config-auth client=\\\"vpn\\\" type=\\\"auth-request\\\" "
        "aggregate-auth-version=\\\"2\\\"><opaque is-for=\\\"sg\\\"><auth-handle>1</auth-handle></opaque>"
        "<auth id=\\\"main\\\"><title>Login</title><message>Please enter your username and password.</message><form>"
        "<input type=\\\"text\\\" name=\\\"username\\\" label=\\\"Username:\\\"></input>"
        "<input type=\\\"password\\\" name=\\\"password\\\" label=\\\"Password:\\\"></input></form></auth></config-auth>";
    startWith("{\"kind\": \"userAuth\", \"userAuthType\": 1, \"awaitAnswer\": true, \"text\": \"" + form + "\"},"
              R"({"kind": "userAuth", "userAuthType": 2, "awaitAnswer": true, "text": "Sign in.",
                  "args": ["Username:", "Password:", ""]},
                 {"kind": "userAuth", "userAuthType": 3, "awaitAnswer": true},
                 {"kind": "userAuth", "userAuthType": 7, "awaitAnswer": true},
                 {"kind": "userAuth", "userAuthType": 4, "awaitAnswer": true, "server": ")" +
                  thumbprint + R"(", "text": "data the agent signs", "reason": 4},
                 {"kind": "userAuth", "userAuthType": 5, "awaitAnswer": true, "text": "data-1",
                  "args": ["token-1", "id-1", "profile-1.xml", "hash-1", "127.0.0.1", "", ""]},
                 {"kind": "userAuth", "userAuthType": 6, "server": "127.0.0.1", "dataFile": ")" +
                  root.path() + "/trusted.p7b\"}",
              [](ConnectMgr& mgr) {
                  ASSERT_EQ(0, mgr.setConnectionData("Main"));
                  ConnectMgrInspector::setConnectionType(mgr, ConnectMgr::CONNTYPE_IPSEC);
                  // The second certificate of a multiple-certificate exchange.
                  ConnectIfcData& data = ConnectMgrInspector::data(mgr);
                  data.setAggAuthClientCert(data.getClientAuthCert());
              });
    const std::vector<ptree> frames = waitForAnswers(7);
    std::vector<std::string> got;
    for (const ptree& frame : frames) {
        got.push_back(kindAndStatus(frame));
    }
    EXPECT_EQ(std::vector<std::string>({"1 -", "2 -", "3 -", "7 -", "4 -", "5 " + hex(0), "6 " + hex(0)}), got);
    ASSERT_EQ(7u, frames.size());
    EXPECT_GT(frames[0].get<size_t>("attrs.attr1.plainLength", 0), 0u) << "the reply document";
    EXPECT_NE(std::string::npos, certInfoHex(frames[2]).find(lowerHex(thumbprint)));
    EXPECT_NE(std::string::npos, frames[3].get<std::string>("attrs.attr25.hex", "").find(lowerHex(thumbprint)));
    EXPECT_TRUE(verifies(id.certPem(), "data the agent signs", unhex(frames[4].get<std::string>("attrs.attr9.hex", ""))));
    EXPECT_EQ(0u, loggedCount("Unexpected User Auth while User Auth is in progress"));
    EXPECT_FALSE(logged("secret"));
}

}  // namespace
