// What the connection manager decides for a gateway certificate the stores
// did not verify cleanly, in a client attached to agent-sim: which findings,
// modes and policies refuse without a word, when the blocked-server notice
// or the certificate warning (with or without the import choice) reaches the
// application, and when a certificate passes silently.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/ApiCert.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/ProfileMgr.h"
#include "Api/UserPreferences.h"
#include "CertificateTypes.h"
#include "PublicClientFixture.h"
#include "errors/CERTIFICATEErrors.h"
#include "support/ConnectMgrInspector.h"
#include "support/PreferenceMgrInspector.h"
#include "support/TestPki.h"
#include "support/OpenSslCommand.h"
#include "Api/CertObj.h"
#include "TestSeams.h"

namespace {

// Records the two certificate questions and answers them as told: the
// blocked-server notice with "unblock", the warning with "do not connect".
class CertApp : public publicclient::SeenApp {
public:
    // The copy is made under the lock, so a caller can compare the list at leisure while later
    // questions are still being noted.
    std::vector<std::string> asked()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_asked;
    }
    void setOperatingMode(OperatingMode mode) { ClientIfcBase::setOperatingMode(mode); }

protected:
    // The question is noted before it is answered, so the entry is already in the list when the
    // waiting decision gets its response.
    void CertBlockedCB(const std::string& server) override
    {
        note("blocked " + server);
        setCertBlockedResponse(true);
    }
    // The entry keeps the number of reasons and not their texts, so the expected strings do not
    // depend on wording: two findings without the import choice give "warning gateway.test
    // import=no reasons=2".
    void CertWarningCB(const std::string& server, const std::list<std::string>& reasons, bool allowImport) override
    {
        note("warning " + server + " import=" + (allowImport ? "yes" : "no") + " reasons=" +
             std::to_string(reasons.size()));
        setCertWarningResponse(false, false);
    }

private:
    void note(const std::string& s)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_asked.push_back(s);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_asked;
};

// None writes no policy file, Strict and RestrictStores each switch one element on before the
// attach, and Broken leaves a truncated file that is reloaded after it.
enum class Policy { None, Strict, RestrictStores, Broken };
enum class Mode { Plain, StartBeforeLogon, AlwaysOn };

// Attaches a client under a chosen policy, sets BlockUntrustedServers and runs one decision at a
// time. A row goes through attach(), the operating mode, the blocking setting and then decide();
// the mode and the setting need the attached client, so attach() has to come first.
class ServerCertDecisions : public publicclient::PublicClientTest {
protected:
    // The client is released while the base fixture is still standing. This also covers a test
    // that a fatal assertion ended before its own reset.
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    void attach(Policy policy)
    {
        // Strict, for instance, yields <StrictCertificateTrust>true</StrictCertificateTrust>
        // inside the policy element. The file is written ahead of the attach so that the client
        // starts with the policy in place.
        if (policy != Policy::None && policy != Policy::Broken) {
            const char* name = policy == Policy::Strict ? "StrictCertificateTrust" : "RestrictServerCertStore";
            root.write("GlimmerwayLocalPolicy.xml", std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                                "<GlimmerwayLocalPolicy><") +
                                                        name + ">true</" + name + "></GlimmerwayLocalPolicy>\n");
        }
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
        if (policy == Policy::Broken) {
            // Broken after the attach: the most restrictive policy asks for
            // FIPS mode, which an agent outside it would refuse at attach.
            root.write("GlimmerwayLocalPolicy.xml", "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy><FipsMode>false</Fips");
            CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
            ASSERT_TRUE(prefs != nullptr);
            // The reload has to report the load failure. If the truncated file were accepted, the
            // row would run under an ordinary policy and its refusal would prove nothing about
            // broken ones.
            ASSERT_EQ(PREFERENCEMGR_ERROR_LOCAL_POLICY_LOAD_FAILED, prefs->reloadLocalPolicy());
        }
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    static void setBlock(const std::string& value)
    {
        CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
        ASSERT_TRUE(prefs != nullptr);
        ASSERT_EQ(0, prefs->updatePreference(BlockUntrustedServers, value, true));
    }
    // Takes BlockUntrustedServers out of every source (user and global files,
    // the profile's defaults), so reading it fails.
    static void makeBlockUnreadable()
    {
        CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
        ASSERT_TRUE(prefs != nullptr);
        for (const PreferenceScope scope : {User, Global}) {
            prefs->changePreferenceFile(scope, [](UserPreferences& file) {
                // The lock is held from fetching the preference info until the entry is gone,
                // since the pointer refers to data owned by the file object. A file without
                // preference info has nothing to remove.
                CAutoLock guard(file.getPreferencesLock());
                if (PreferenceInfo* pInfo = file.getPreferenceInfo()) {
                    pInfo->removeAndDeletePreference(BlockUntrustedServers, false);
                }
            });
        }
        // With both files cleared, the profile's default would still supply a value, so it has to
        // go as well.
        ASSERT_TRUE(PreferenceMgrInspector::dropFromProfile(*prefs, BlockUntrustedServers));
        // Checked here because a setting that fell back to its default would also block, and the
        // row for an unreadable setting would then pass for the wrong reason.
        ASSERT_EQ("unreadable", blockValue());
    }
    // A missing manager and a failed read both become "unreadable", so callers can compare the
    // setting and its absence through one string.
    static std::string blockValue()
    {
        CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
        std::string value;
        if (prefs == nullptr || prefs->getPreferenceValue(BlockUntrustedServers, value) != 0) {
            return "unreadable";
        }
        return value;
    }
    // The decision runs on a thread of its own, as on the manager's thread,
    // while this one delivers the application's events: a question that
    // waits for its answer is answered.
    long decide(uint32_t findings, const std::vector<uint8_t>& der)
    {
        // The async policy is required: a deferred task would never report ready and the loop
        // below would not end. The lambda captures by reference, which holds because this function
        // does not return before it has collected the result.
        std::future<long> result = std::async(std::launch::async, [&] {
            return static_cast<long>(mgr().OnPeerCertVerificationError("gateway.test", findings, der));
        });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            app->ProcessEvents();
        }
        // Questions posted just before the decision ended are delivered too.
        for (int i = 0; i < 5; ++i) {
            // Five rounds with a pause of 5 ms keep delivery going for at least 25 ms. Without
            // them a late question could escape the rows that expect the application to be asked
            // nothing.
            app->ProcessEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return result.get();
    }

    publicclient::AppPtr<CertApp> app;
};

// Builds the byte vector from the string's full range, so zero bytes inside the DER encoding are
// kept.
std::vector<uint8_t> derOf(const testpki::Identity& id)
{
    const std::string der = id.der();
    return std::vector<uint8_t>(der.begin(), der.end());
}

// Cast to long to match what decide() returns, so that both sides of the comparison have the same
// type.
constexpr long kDisallowed = static_cast<long>(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED);
// Only a marker that selects the non-zero check; it is not itself compared with a status.
constexpr long kAnyFailure = -1;  // a refusal whose status comes from the answer's wait

// One decision and its expected outcome. The asked string stands for the whole list of questions,
// so a row can expect at most one.
struct Row {
    const char* name;
    uint32_t findings;
    Mode mode;
    Policy policy;
    const char* block;  // the BlockUntrustedServers value, nullptr: its default
    long status;        // kAnyFailure: any non-zero status
    const char* asked;  // what the application was asked, "" for nothing
};

// The rows that expect kDisallowed all set BlockUntrustedServers to "false" and expect no
// question, so their refusal cannot come from the blocking setting. What refuses them is the
// finding, the mode or the policy under test.
TEST_F(ServerCertDecisions, FindingsModesAndPoliciesDecideWhetherAndWhatIsAsked)
{
    const Row rows[] = {
        {"revoked with confirmable bits", CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_REVOKED, Mode::Plain, Policy::None,
         "false", kDisallowed, ""},
        {"pin failed alone", CERT_CONFIRM_PIN_FAILED, Mode::Plain, Policy::None, "false", kDisallowed, ""},
        {"start before logon", CERT_CONFIRM_UNTRUSTED, Mode::StartBeforeLogon, Policy::None, "false", kDisallowed,
         ""},
        {"always on", CERT_CONFIRM_UNTRUSTED, Mode::AlwaysOn, Policy::None, "false", kDisallowed, ""},
        {"strict trust", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::Strict, "false", kDisallowed, ""},
        {"restricted server stores are strict", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::RestrictStores, "false",
         kDisallowed, ""},
        {"a policy that fails to parse is the strictest", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::Broken, "false",
         kDisallowed, ""},
        {"blocking by default", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::None, nullptr, kAnyFailure,
         "blocked gateway.test"},
        {"blocking set", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::None, "true", kAnyFailure,
         "blocked gateway.test"},
        {"a setting that cannot be read blocks", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::None, "unreadable",
         kAnyFailure, "blocked gateway.test"},
        {"untrusted alone may be imported", CERT_CONFIRM_UNTRUSTED, Mode::Plain, Policy::None, "false", kAnyFailure,
         "warning gateway.test import=yes reasons=1"},
        {"expired is accepted but not imported", CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_EXPIRED, Mode::Plain,
         Policy::None, "false", kAnyFailure, "warning gateway.test import=no reasons=2"},
        {"invalid date alone is asked without import", CERT_CONFIRM_INVALID_DATE, Mode::Plain, Policy::None, "false",
         kAnyFailure, "warning gateway.test import=no reasons=1"},
    };
    // One certificate serves all rows because the findings are handed to the decision by the test
    // and are not worked out from the certificate. A plain self-signed one can therefore stand in
    // a row about revocation.
    const testpki::Identity cert = testpki::selfSigned(testpki::LeafOptions());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        attach(row.policy);
        if (row.mode == Mode::StartBeforeLogon) {
            app->setOperatingMode(StartBeforeLogon);
        } else if (row.mode == Mode::AlwaysOn) {
            app->setOperatingMode(AlwaysOnVpn);
        }
        // "unreadable" is a marker and is not stored as a value. The null test comes first, since
        // building a std::string from a null pointer is undefined; a null block leaves the default
        // in force.
        if (row.block != nullptr && std::string(row.block) == "unreadable") {
            ASSERT_NO_FATAL_FAILURE(makeBlockUnreadable());
        } else if (row.block != nullptr) {
            setBlock(row.block);
        }
        // rfind with position 0 can match only at the start, which makes this a prefix test: true
        // for "blocked gateway.test", false for a warning entry and for the empty string.
        const bool blocking = std::string(row.asked).rfind("blocked", 0) == 0;

        const long status = decide(row.findings, derOf(cert));

        if (row.status == kAnyFailure) {
            EXPECT_NE(0, status);
        } else {
            EXPECT_EQ(row.status, status);
        }
        const std::vector<std::string> asked = app->asked();
        if (*row.asked == '\0') {
            EXPECT_TRUE(asked.empty());
        } else {
            // The whole list is compared, so a second question fails the row just as a wrong one
            // does.
            EXPECT_EQ(std::vector<std::string>{row.asked}, asked);
        }
        // Nothing declined or blocked is remembered for the conversation.
        EXPECT_EQ("", ConnectMgrInspector::data(mgr()).getServerCertThumbprint());
        // kAnyFailure also admits other statuses, so the stored setting is looked at only when the
        // decision ended as declined. The row that began with "true" must then read "false".
        if (blocking && status == static_cast<long>(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE)) {
            // The unblock answer counts from the next attempt on.
            EXPECT_EQ("false", blockValue());
        }
        // The client goes first, then the agent, then the files they used. A leftover strict
        // policy would refuse the following rows silently, and the file in the home directory
        // would carry this row's state into the next attach. Unlinking a file that was not written
        // just fails, and the result is ignored.
        app.reset();
        agentSim.stop();
        unlink((root.path() + "/GlimmerwayLocalPolicy.xml").c_str());
        unlink((home + "/.vpn/.glimmerway").c_str());
    }
}

// Walks one client through the two ways to pass silently, the conversation's thumbprint and the
// server store. The running count of questions shows which decisions were silent: it stays at 0,
// rises to 1, stays at 1 and ends at 2.
TEST_F(ServerCertDecisions, AcceptedOrImportedCertificatesPassWithoutAQuestion)
{
    attach(Policy::None);
    // With blocking off, a certificate that is not let through leads to the warning, which CertApp
    // declines; hence the non-zero statuses below.
    setBlock("false");
    // Both identities are made from the same options, and the test relies on their thumbprints
    // being different.
    const testpki::Identity accepted = testpki::selfSigned(testpki::LeafOptions());
    const testpki::Identity other = testpki::selfSigned(testpki::LeafOptions());

    // Accepted earlier in this conversation: the transport's thumbprint.
    ConnectMgrInspector::data(mgr()).setServerCertThumbprint(accepted.sha1());
    // The name mismatch is added on purpose: a matching thumbprint covers more than the untrusted
    // finding, unlike the server store further down.
    EXPECT_EQ(0, decide(CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_NAME_MISMATCH, derOf(accepted)));
    EXPECT_TRUE(app->asked().empty());
    // Another certificate in the same conversation is asked about.
    EXPECT_NE(0, decide(CERT_CONFIRM_UNTRUSTED, derOf(other)));
    EXPECT_EQ(1u, app->asked().size());

    // Imported into the server store: silent while untrusted is the only
    // finding, asked about once anything else is found.
    ConnectMgrInspector::data(mgr()).setServerCertThumbprint("");
    ASSERT_EQ(0, mgr().importServerCert(derOf(other)));
    EXPECT_EQ(0, decide(CERT_CONFIRM_UNTRUSTED, derOf(other)));
    EXPECT_EQ(1u, app->asked().size());
    EXPECT_NE(0, decide(CERT_CONFIRM_UNTRUSTED | CERT_CONFIRM_EXPIRED, derOf(other)));
    EXPECT_EQ(2u, app->asked().size());
}

// Answers the two questions as the test sets them, and counts them.
class AnsweringCertApp : public publicclient::SeenApp {
public:
    // The answers are atomic because the test sets them while callbacks may read them elsewhere.
    // They start as false, so an application left alone declines and does not unblock.
    std::atomic<bool> unblock{false};
    std::atomic<bool> connect{false};
    std::atomic<bool> import{false};
    std::atomic<int> questions{0};

protected:
    // The answer is read when the question arrives, so a test has to set it before it starts the
    // decision.
    void CertBlockedCB(const std::string&) override
    {
        ++questions;
        setCertBlockedResponse(unblock);
    }
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override
    {
        ++questions;
        setCertWarningResponse(connect, import);
    }
};

// Runs decisions against an application whose answers the test chooses. IkeServerCert builds on it
// for the path that starts from a chain.
class ServerCertAnswers : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    // Events are delivered only until the decision is ready, with no further rounds afterwards, so
    // the question count can be read as soon as this returns.
    long decide(uint32_t findings, const std::vector<uint8_t>& der)
    {
        std::future<long> result = std::async(std::launch::async, [&] {
            return static_cast<long>(mgr().OnPeerCertVerificationError("gateway.test", findings, der));
        });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            app->ProcessEvents();
        }
        return result.get();
    }
    publicclient::AppPtr<AnsweringCertApp> app;
};

// The status of a declined warning, and also of the blocked notice whatever the user answered
// there: the attempt that raised the notice fails even when the answer is to unblock.
constexpr long kDeclined = static_cast<long>(CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE);

// What the user's answers do: an accepted certificate is remembered for the
// conversation (and with import kept in the server store), a declined or
// failed one is not, and unblocking counts only from the next attempt.
TEST_F(ServerCertAnswers, AnswersDecideWhatIsRememberedAndStored)
{
    // Each row runs two decisions on the same certificate. For "accept with import" the first asks
    // and returns 0, and the second passes from the store, leaving one question in all. For
    // "accept with a failing import" the first is refused although the user accepted, nothing is
    // remembered, and the second asks again, which makes two. The last row sets connect and import
    // to show that they do not count while the notice is the only question asked.
    const struct {
        const char* name;
        const char* block;
        bool unblock, connect, import;
        bool importFails;
        bool statusZero;    // else kDeclined, or (importFails) the import's failure
        bool remembered;    // the conversation's thumbprint
        bool inServerStore; // a later conversation passes without a question
        const char* blockAfter;
    } rows[] = {
        {"accept", "false", false, true, false, false, true, true, false, "false"},
        {"decline", "false", false, false, false, false, false, false, false, "false"},
        {"accept with import", "false", false, true, true, false, true, true, true, "false"},
        {"accept with a failing import", "false", false, true, true, true, false, false, false, "false"},
        {"blocked, unblocked for the next attempt", "true", true, false, false, false, false, false, false,
         "false"},
        {"blocked and left blocked", "true", false, true, true, false, false, false, false, "true"},
    };
    const testpki::Identity cert = testpki::selfSigned(testpki::LeafOptions());
    const std::vector<uint8_t> der = derOf(cert);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
        app->unblock = row.unblock;
        app->connect = row.connect;
        app->import = row.import;
        {
            CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
            ASSERT_TRUE(prefs != nullptr);
            ASSERT_EQ(0, prefs->updatePreference(BlockUntrustedServers, row.block, true));
        }
        // Done after the attach and before the decision, so the import meets the obstacle only
        // when the accepted certificate is about to be stored.
        if (row.importFails) {
            // The server store's directory is a file: nothing can be written.
            root.write("home/.tavik/certificates/server", "not a directory");
        }

        const long status = decide(CERT_CONFIRM_UNTRUSTED, der);

        EXPECT_EQ(1, app->questions.load());
        if (row.statusZero) {
            EXPECT_EQ(0, status);
        } else if (row.importFails) {
            EXPECT_NE(0, status);
            // The failure of the import must reach the caller as its own status and not be
            // reported as the user's refusal.
            EXPECT_NE(kDeclined, status);
        } else {
            EXPECT_EQ(kDeclined, status);
        }
        // A certificate that is not remembered leaves the thumbprint empty, not set to some
        // earlier value.
        EXPECT_EQ(row.remembered ? cert.sha1() : std::string(),
                  ConnectMgrInspector::data(mgr()).getServerCertThumbprint());
        {
            CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
            std::string value;
            ASSERT_EQ(0, prefs->getPreferenceValue(BlockUntrustedServers, value));
            EXPECT_EQ(row.blockAfter, value);
        }

        // The next conversation: only an imported certificate passes silently
        // (a stored unblock now leads to the warning).
        ConnectMgrInspector::data(mgr()).setServerCertThumbprint("");
        // From here on the application would decline, so a status of 0 can only come from the
        // server store.
        app->connect = false;
        app->import = false;
        const long again = decide(CERT_CONFIRM_UNTRUSTED, der);
        EXPECT_EQ(row.inServerStore ? 0 : kDeclined, again);
        // The count runs on from the first decision: 1 means the second one was silent, 2 means
        // that it asked.
        EXPECT_EQ(row.inServerStore ? 1 : 2, app->questions.load());

        app.reset();
        agentSim.stop();
        unlink((home + "/.vpn/.glimmerway").c_str());
        std::error_code ignored;
        // Removes the store whether it is a directory holding the imported certificate or the
        // plain file of the failing import. All rows share one certificate, so a leftover import
        // would make the next row pass without its question. The error_code overload keeps a
        // failed removal from throwing.
        std::filesystem::remove_all(home + "/.tavik/certificates/server", ignored);
    }
}

// The IKEv2 path: the agent hands the gateway's chain over for verification.
// A chain the stores vouch for passes without a word; an untrusted one is
// asked about, and once accepted the machine's client certificates are no
// longer candidates for this connect.
class IkeServerCert : public ServerCertAnswers {
protected:
    // The base comes first because the path is taken from its root directory. The variable is set
    // before the seams are reloaded so that they see it; it points at the "opt" tree where
    // clientCert() puts the machine's certificate.
    void SetUp() override
    {
        ServerCertAnswers::SetUp();
        setenv("QUILLON_TEST_OPT_ROOT", (root.path() + "/opt").c_str(), 1);
        TestSeams::Reload();
    }
    // The client is gone before the variable is removed, and the second reload keeps the
    // redirected root from reaching later tests.
    void TearDown() override
    {
        ServerCertAnswers::TearDown();
        unsetenv("QUILLON_TEST_OPT_ROOT");
        TestSeams::Reload();
    }
    // The base picks the owner: "opt" for the machine, "home" for the user. Certificate and key
    // share one name, with the key in the private subdirectory, and both belong to an identity
    // issued by the fixture's CA for client authentication.
    void clientCert(const std::string& base, const std::string& name)
    {
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = name;
        options.keyUsage = "critical,digitalSignature";
        const testpki::Identity id = testpki::issue(ca, options);
        root.write(base + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
        root.write(base + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem());
    }
    // Wraps the leaf alone in a DER PKCS#7 bundle without a CRL. The issuing CA is left out, so a
    // chain can only be vouched for by what is in the stores.
    std::vector<unsigned char> pkcs7Of(const testpki::Identity& leaf)
    {
        root.write("chain.pem", leaf.certPem());
        const testsupport::CommandResult made = testsupport::runOpenssl(
            {"crl2pkcs7", "-nocrl", "-certfile", root.path() + "/chain.pem", "-outform", "DER", "-out",
             root.path() + "/chain.p7b"});
        // A non-fatal check, because the fatal assertions of googletest cannot be used in a
        // function that returns a value.
        EXPECT_EQ(0, made.exitStatus) << made.output;
        std::ifstream in(root.path() + "/chain.p7b", std::ios::binary);
        // Stream buffer iterators read raw bytes; formatted extraction would skip those that look
        // like white space.
        return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Steps through the candidates until null, so the result is the number still left at the time
    // of the call.
    size_t candidates()
    {
        size_t n = 0;
        for (CertObj* c = mgr().nextClientCert(true); c != nullptr; c = mgr().nextClientCert(true)) {
            ++n;
        }
        return n;
    }
    // One CA issues the client certificates and the trusted gateway, so a single file in the CA
    // store is enough to vouch for that gateway.
    testpki::Identity ca = testpki::makeCa("Ike Test CA");
};

TEST_F(IkeServerCert, AnAcceptedUntrustedGatewayRemovesTheMachineCandidates)
{
    root.write("vpn/profile/main.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile><ServerList><HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress></HostEntry></ServerList></QuillonProfile>
)");
    // This is what separates the two gateways: the trusted one is issued by this CA, while the
    // stranger is self-signed and has no issuer in the store.
    root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
    // One machine and one user certificate give two candidates at the start. Accepting the
    // stranger must drop "host" and keep "alice", which leaves one.
    clientCert("opt", "host");
    clientCert("home", "alice");
    const testpki::Identity trusted = testpki::issue(ca, testpki::LeafOptions());
    const testpki::Identity stranger = testpki::selfSigned(testpki::LeafOptions());
    // The gateway is held by address, so a row can be recognised below by comparing pointers. In
    // the trusted row connect is false, which shows that its success does not come from an answer.
    const struct {
        const char* name;
        const testpki::Identity* gateway;
        bool connect;
        bool statusZero;
        int questions;
        size_t candidatesLeft;
    } rows[] = {
        {"trusted chain", &trusted, false, true, 0, 2},
        {"untrusted and accepted", &stranger, true, true, 1, 1},
        {"untrusted and declined", &stranger, false, false, 1, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
        app->connect = row.connect;
        // Selects the only host of the profile written above, before the verification and the
        // count of candidates.
        ASSERT_EQ(0, mgr().setConnectionData("Main"));
        {
            CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
            // Blocking is turned off so that the stranger leads to the warning, the question that
            // the row's connect flag answers.
            ASSERT_EQ(0, prefs->updatePreference(BlockUntrustedServers, "false", true));
        }
        const std::vector<unsigned char> chain = pkcs7Of(*row.gateway);
        // Filled in by the verification on the other thread and read only after get() has
        // returned, which orders the two accesses.
        uint32_t findings = 0;
        std::future<long> result = std::async(std::launch::async, [&] {
            return mgr().verifyServerCert("gateway.test", chain, CERT_CONTEXT_IKEv2, findings);
        });
        while (result.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
            app->ProcessEvents();
        }
        const long status = result.get();
        EXPECT_EQ(row.statusZero, status == 0) << std::hex << status;
        if (!row.statusZero) {
            EXPECT_EQ(kDeclined, status);
        }
        // Accepting the certificate changes the status but not the findings: the untrusted bit is
        // expected for the stranger in both of its rows.
        EXPECT_EQ(row.gateway == &stranger, (findings & CERT_CONFIRM_UNTRUSTED) != 0) << std::hex << findings;
        EXPECT_EQ(row.questions, app->questions.load());
        // The last row counts two again after the accepted row counted one, so the removal holds
        // for that connect and does not touch the stored certificates.
        EXPECT_EQ(row.candidatesLeft, candidates());
        app.reset();
        agentSim.stop();
        unlink((home + "/.vpn/.glimmerway").c_str());
    }
}

TEST(CertConfirmReasons, BitsMapInAscendingOrderAndUnmappedBitsAreLeftOut)
{
    // The mask 0x414 is 0x400 + 0x10 + 0x4: 0x4 gives Expired, 0x10 gives UntrustedSource, and
    // 0x400 has no reason and is dropped. 0x3200 is 0x2000 + 0x1000 + 0x200 and gives three
    // reasons starting from the lowest bit. The last mask is 0x1FF, nine adjacent bits for nine
    // reasons.
    const struct {
        uint32_t mask;
        std::list<CertConfirmReason> reasons;
    } rows[] = {
        {0x414, {CertConfirmReason_Expired, CertConfirmReason_UntrustedSource}},
        {0, {}},
        {0x400 | 0x800 | 0x4000 | 0x800000, {}},
        {0x3200, {CertConfirmReason_InvalidateDate, CertConfirmReason_SignatureAlgorithm, CertConfirmReason_KeySize}},
        {0x3FF & ~0x200u,
         {CertConfirmReason_Unspecified, CertConfirmReason_NameMismatch, CertConfirmReason_Expired,
          CertConfirmReason_NotValidYet, CertConfirmReason_UntrustedSource, CertConfirmReason_InvalidUse,
          CertConfirmReason_Revoked, CertConfirmReason_Malformed, CertConfirmReason_NotFipsCompliant}},
    };
    for (const auto& row : rows) {
        // Comparing lists checks the order as well as the content, so a reason in the wrong place
        // fails.
        EXPECT_EQ(row.reasons, ConnectMgr::GetCertConfirmReasonEnums(row.mask)) << std::hex << row.mask;
    }
    // The shared static map must equal a freshly built one, so it is both initialised and
    // unchanged by the lookups above.
    EXPECT_EQ(ConnectMgr::sm_certConfirmEnumMap, ConnectMgr::createCertConfirmEnumMap());
}

}  // namespace
