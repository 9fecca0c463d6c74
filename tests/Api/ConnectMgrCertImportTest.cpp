// Enrollment through the gateway's CA, end to end: gateway-sim's login form
// offers its CA, the recording application picks it and accepts the warning,
// the CA's address answers with a PKCS#12 bundle, a wrong password asks
// again, the right one imports into the PEM user store of a temporary home
// and the client connects anew, presenting the imported certificate in the
// TLS handshake, until the agent reports Connected.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/LocalRequest.h"
#include "Api/PreferenceMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/NssDatabase.h"
#include "support/OwnProcess.h"
#include "support/TestPki.h"

using boost::property_tree::ptree;

namespace {

const char kBundlePassword[] = "Imp0rt-pa55";

// Picks the gateway's CA on the first login form, accepts the warning,
// answers each PKCS#12 prompt with the next password, and logs in on a
// later login form. "pkcs12 <message> (<button>)" records each PKCS#12
// prompt, "banner <text>" each banner. direct: the library delivers its
// events inside its own calls (the direct model), and a PKCS#12 prompt is
// answered after its callback has returned, by answerImport().
class EnrollingApp : public publicclient::SeenApp {
public:
    EnrollingApp(std::vector<std::string> passwords, bool acceptWarning, bool direct = false)
        : m_passwords(std::move(passwords)), m_acceptWarning(acceptWarning), m_direct(direct)
    {
    }
    // Answers the PKCS#12 prompt shown last, outside any callback.
    bool answerImport()
    {
        if (m_import == nullptr || m_answered >= m_passwords.size()) {
            return false;
        }
        PromptEntry* password = m_import->getPromptEntry("password");
        m_import = nullptr;
        if (password == nullptr) {
            return false;
        }
        password->setValue(m_passwords[m_answered++]);
        UserSubmit();
        return true;
    }
    // The gateway's certificate is accepted when it is questioned.
    bool acceptServer = false;

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        SeenApp::UserPromptCB(prompt);
        if (prompt.getConnectPromptType() == MANUAL_PKCS12_IMPORT) {
            add("pkcs12 " + prompt.getMessage() + " (" + prompt.getSubmitButtonName() + ")");
            if (m_direct) {
                // The library keeps the set it shows until the next one.
                m_import = &prompt;
                return;
            }
            PromptEntry* password = prompt.getPromptEntry("password");
            if (password != nullptr && m_answered < m_passwords.size()) {
                password->setValue(m_passwords[m_answered++]);
                UserSubmit();
            }
            return;
        }
        PromptEntry* user = prompt.getPromptEntry("username");
        PromptEntry* password = prompt.getPromptEntry("password");
        if (user == nullptr || password == nullptr) {
            return;
        }
        if (prompt.hasEnrollmentCA() && !m_enrolled) {
            add("offered the CA");
            m_enrolled = true;
            prompt.setUseEnrollmentCA(true);
        } else {
            user->setValue("alice");
            password->setValue("Rig4t-pa55");
        }
        UserSubmit();
    }
    void BannerCB(const std::string& banner) override
    {
        add("banner " + banner);
        setBannerResponse(m_acceptWarning);
    }
    void CertWarningCB(const std::string& server, const std::list<std::string>& reasons, bool allowImport) override
    {
        if (!acceptServer) {
            SeenApp::CertWarningCB(server, reasons, allowImport);
            return;
        }
        add("certwarning " + server);
        setCertWarningResponse(true, false);
    }
    void EventAvailable() override
    {
        if (m_direct) {
            ClientIfc::EventAvailable();
        }
    }

private:
    std::vector<std::string> m_passwords;
    bool m_acceptWarning;
    bool m_direct;
    ConnectPromptInfo* m_import = nullptr;
    size_t m_answered = 0;
    bool m_enrolled = false;
};

class ConnectMgrCertImport : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        const testpki::Identity serverCa = testpki::makeCa("Import Server CA");
        root.write("home/.tavik/certificates/ca/server-ca.pem", serverCa.certPem());
        const testpki::Identity leaf = testpki::issue(serverCa, testpki::LeafOptions{});
        root.write("server.pem", leaf.certPem());
        root.write("server.key", leaf.keyPem());
        root.write("GlimmerwayLocalPolicy.xml",
                   "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>");

        const testpki::Identity enrollCa = testpki::makeCa("Gateway Enrollment CA");
        root.write("enroll-ca.pem", enrollCa.certPem());
        testpki::LeafOptions options;
        options.clientAuth = true;
        options.commonName = "enrolled-alice";
        options.keyUsage = "critical,digitalSignature";
        enrolled = testpki::issue(enrollCa, options);
        root.write("bundle.p12", testpki::pkcs12(enrolled, {enrollCa}, kBundlePassword));
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    // agentAnswers: the agent's connect-host answers in turn; direct: see
    // EnrollingApp.
    void start(std::vector<std::string> passwords, bool acceptWarning = true,
               const std::string& agentAnswers = R"([{"continue": true, "primaryAddress": "127.0.0.1"}])",
               bool direct = false)
    {
        // The gateway asks for a client certificate in every handshake and
        // trusts the enrollment CA's, where a test looks at what is presented.
        testsupport::GatewayScenario scenario;
        if (askClientCert) {
            scenario.tls("client_ca", "enroll-ca.pem");
        }
        scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
        scenario.auth("enrollment_ca", "/ca").path("/", testsupport::aggAuthAnswer());
        scenario.path("/ca", testsupport::Json::object(
                                 {{"body_file", bundleFile}, {"content_type", "application/x-pkcs12"}}));
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        root.write("scenario.json", R"({"connectHostAnswers": )" + agentAnswers + "}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<EnrollingApp>(std::move(passwords), acceptWarning, direct);
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }
    size_t seenCount(const std::string& text)
    {
        const std::vector<std::string> all = app->seen();
        return static_cast<size_t>(std::count(all.begin(), all.end(), text));
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(gateway.port()); }

    testpki::Identity enrolled;
    std::string bundleFile = "bundle.p12";
    bool askClientCert = true;
    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<EnrollingApp> app;
};

// An import opens NSS on the user's database, making one for a user who has
// none, and NSS stays open on it for the rest of the process: the client
// serves one user with one home. A test whose import must find NSS as a
// client run finds it (not yet open, or open on this test's home, never on
// an earlier test's home that is gone) runs in a process of its own.
TEST_F(ConnectMgrCertImport, AWrongPasswordAsksAgainAndTheRightOneConnectsWithTheImportedCertificate)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    start({"not-the-password", kBundlePassword});
    ASSERT_TRUE(app->connect(host()));

    ASSERT_TRUE(app->pumpUntil("notice 3 Certificate successfully imported. Establishing VPN..."));
    ASSERT_TRUE(app->pumpUntil("state 1 Connected")) << ::testing::PrintToString(app->seen());

    // The warning came before anything was fetched from the CA.
    EXPECT_EQ(1u, seenCount("offered the CA"));
    EXPECT_EQ(1u, seenCount("notice 3 Please respond to browser warning notice."));
    EXPECT_EQ(1u, seenCount("banner Certificate Enrollment - To successfully store your certificate please close all "
                            "web browser windows before proceeding.\n"));
    // No password at first, then the wrong one: asked twice, each time with
    // the import form.
    EXPECT_EQ(2u, seenCount("pkcs12 Please enter the password for certificate import. (Import)"));
    EXPECT_EQ(0u, seenCount("notice 3 Certificate Enrollment - Certificate import has failed."));

    // The exchange: a logout naming the CA, one GET of the CA's address
    // (the bundle's password never in a URL), then a new handshake that
    // presents the imported certificate.
    const std::vector<ptree> requests = gateway.requests();
    size_t logoutAt = requests.size();
    size_t caAt = requests.size();
    size_t caCount = 0;
    for (size_t i = 0; i < requests.size(); ++i) {
        const std::string body = requests[i].get<std::string>("body", "");
        if (body.find("type=\"logout\"") != std::string::npos && logoutAt == requests.size()) {
            logoutAt = i;
            EXPECT_NE(std::string::npos, body.find("Local CA in use.")) << body;
        }
        if (requests[i].get<std::string>("path", "") == "/ca") {
            caAt = std::min(caAt, i);
            ++caCount;
            EXPECT_EQ("GET", requests[i].get<std::string>("method", ""));
            EXPECT_FALSE(requests[i].get<bool>("has_query", true));
        }
        EXPECT_EQ(std::string::npos, requests[i].get<std::string>("body", "").find(kBundlePassword));
    }
    EXPECT_EQ(1u, caCount);
    ASSERT_LT(logoutAt, caAt);
    bool presented = false;
    for (size_t i = caAt + 1; i < requests.size(); ++i) {
        presented = presented || requests[i].get<std::string>("client_cert", "").find("enrolled-alice") !=
                                     std::string::npos;
    }
    EXPECT_TRUE(presented);

    // The bundle went into the user's PEM store, and the user's choice
    // follows it.
    std::string lower = enrolled.sha1();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    struct stat st {};
    EXPECT_EQ(0, stat((home + "/.tavik/certificates/client/" + lower + ".pem").c_str(), &st));
    ASSERT_NE(nullptr, mgr().getUserPreferences());
    EXPECT_EQ(enrolled.sha1(), mgr().getUserPreferences()->getClientCertThumbprint());
    // The object the import made was released when the new connect reset
    // the connection; the connection now holds the store's own.
    EXPECT_EQ(nullptr, ConnectMgrInspector::importedClientCert(mgr()));
}

// In the direct model the answer that completes an import runs on the
// caller's thread, and the new request for the imported certificate starts
// once that answer's run has ended. When the agent refuses that request's
// attempt, the attempt reports its own failure, once; the request itself
// was accepted, so the import does not report it again.
TEST_F(ConnectMgrCertImport, TheReconnectAfterAnImportRunsAfterTheAnswerInTheDirectModel)
{
    if (!testsupport::InOwnProcess()) {
        return;  // an import (see above)
    }
    askClientCert = false;
    ASSERT_NO_FATAL_FAILURE(start({kBundlePassword}, true,
                                  R"([{"continue": true, "primaryAddress": "127.0.0.1"},
                                      {"continue": false, "stopReason": 9}])",
                                  true));
    ASSERT_FALSE(app->isUsingEventModel());
    ASSERT_TRUE(app->connect(host()));
    ASSERT_EQ(1u, seenCount("pkcs12 Please enter the password for certificate import. (Import)"))
        << ::testing::PrintToString(app->seen());
    ASSERT_TRUE(app->answerImport());
    EXPECT_EQ(1u, seenCount("notice 3 Certificate successfully imported. Establishing VPN..."));
    EXPECT_EQ(2u, seenCount("notice 3 Contacting " + host() + "."));
    EXPECT_FALSE(mgr().isConnectRequestActive());
    EXPECT_EQ(0u, seenCount("notice 2 Unable to establish connection with newly imported Certificate."))
        << ::testing::PrintToString(app->seen());
    // What the agent was sent after the first connect-host notice: how many
    // notices, and the ends that followed.
    size_t hosts = 0;
    std::vector<std::string> ends;
    auto readAgentLog = [&] {
        hosts = 0;
        ends.clear();
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            const std::string id = r.get<std::string>("id", "");
            if (r.get<std::string>("event", "") != "frame") {
                continue;
            }
            hosts += id == std::to_string(MESSAGE_ID_NAPT_CONNECT_HOST);
            if (hosts != 0 && id == std::to_string(MESSAGE_ID_NAPT_CONNECT_FAILURE)) {
                ends.push_back("failed");
            } else if (hosts != 0 && id == std::to_string(MESSAGE_ID_NAPT_CONNECT_CANCELED)) {
                ends.push_back("cancelled");
            }
        }
        return hosts >= 2 && !ends.empty();
    };
    // The agent logs what it reads in its own time; once the end is there,
    // a settled log shows nothing more came.
    ASSERT_TRUE(waitFor(readAgentLog));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    readAgentLog();
    EXPECT_EQ(2u, hosts);
    EXPECT_EQ(std::vector<std::string>{"failed"}, ends);
}

// Declining the warning ends the attempt before the CA is asked; a bundle
// that is no PKCS#12 at all fails the import with the enrollment notice and
// imports nothing. Neither asks for a password.
TEST_F(ConnectMgrCertImport, ADeclinedWarningOrABrokenBundleEndsWithoutAnImport)
{
    const struct {
        const char* name;
        bool acceptWarning;
        const char* body;  // empty: the real bundle
        size_t caRequests;
        size_t failureNotices;
        // The session being authenticated is logged out once: at the end of
        // the attempt the declined warning ends, or as the enrollment
        // begins.
        size_t logouts;
    } rows[] = {
        {"declined warning", false, "", 0, 0, 1},
        {"broken bundle", true, "not a PKCS#12 container", 1, 1, 1},
    };
    askClientCert = false;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (*row.body != '\0') {
            bundleFile = "broken.p12";
            root.write(bundleFile, row.body);
        }
        ASSERT_NO_FATAL_FAILURE(start({kBundlePassword}, row.acceptWarning));
        ASSERT_TRUE(app->connect(host()));
        ASSERT_TRUE(app->pumpUntil("banner Certificate Enrollment - To successfully store your certificate please "
                                   "close all web browser windows before proceeding.\n"))
            << ::testing::PrintToString(app->seen());
        ASSERT_TRUE(waitFor([&] { return !mgr().isConnectRequestActive(); }));
        if (row.failureNotices != 0) {
            ASSERT_TRUE(app->pumpUntil("notice 0 Certificate Enrollment - Certificate import has failed."));
        }

        size_t caRequests = 0;
        size_t logouts = 0;
        for (const ptree& r : gateway.requests()) {
            caRequests += r.get<std::string>("path", "") == "/ca";
            logouts += r.get<std::string>("body", "").find("type=\"logout\"") != std::string::npos;
        }
        EXPECT_EQ(row.caRequests, caRequests);
        EXPECT_EQ(row.logouts, logouts);
        EXPECT_EQ(row.failureNotices, seenCount("notice 3 Certificate Enrollment - Certificate import has failed."));
        EXPECT_EQ(0u, seenCount("pkcs12 Please enter the password for certificate import. (Import)"));
        EXPECT_EQ(0u, seenCount("notice 3 Certificate successfully imported. Establishing VPN..."));
        EXPECT_EQ(nullptr, ConnectMgrInspector::importedClientCert(mgr()));
        EXPECT_NE(0, access((home + "/.tavik/certificates/client").c_str(), F_OK));

        app.reset();
        gateway.stop();
        agentSim.stop();
    }
}

// A first-time user: no NSS database, and a gateway no PEM store vouches
// for. The verification asks NSS, open without a database, and the user
// accepts the certificate; the enrollment of the same connect then imports
// the bundle, making the user's NSS database while the connection manager
// still holds what it holds from the verification.
TEST_F(ConnectMgrCertImport, AFirstTimeUserWhoseGatewayNssWasAskedAboutImportsIntoANewDatabase)
{
    if (!testsupport::InOwnProcess()) {
        return;  // an import (see above)
    }
    ASSERT_EQ(0, ::unlink((home + "/.tavik/certificates/ca/server-ca.pem").c_str()));
    askClientCert = false;
    ASSERT_NO_FATAL_FAILURE(start({kBundlePassword}));
    app->acceptServer = true;
    {
        CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
        ASSERT_TRUE(prefs != nullptr);
        ASSERT_EQ(0, prefs->updatePreference(BlockUntrustedServers, "false", true));
    }
    ASSERT_TRUE(app->connect(host()));

    ASSERT_TRUE(app->pumpUntil("notice 3 Certificate successfully imported. Establishing VPN..."))
        << ::testing::PrintToString(app->seen());
    EXPECT_LE(1u, seenCount("certwarning 127.0.0.1")) << "the gateway was vouched for without NSS";
    EXPECT_EQ(0u, seenCount("notice 3 Certificate Enrollment - Certificate import has failed."));
    struct stat st {};
    EXPECT_EQ(0, stat((home + "/.tavik/certificates/nssdb/cert9.db").c_str(), &st)) << "no NSS database was made";
    std::string lower = enrolled.sha1();
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    EXPECT_EQ(0, stat((home + "/.tavik/certificates/client/" + lower + ".pem").c_str(), &st));
}

// The two password forms of an import, and where their answers go: into the
// pending request, never into the address of the next request.
TEST_F(ConnectMgrCertImport, ImportPasswordsGoToTheRequestAndNeverIntoTheAddress)
{
    askClientCert = false;
    ASSERT_NO_FATAL_FAILURE(start({}));
    ConnectMgr& m = mgr();
    ConnectIfcData& data = ConnectMgrInspector::data(m);
    const struct {
        bool pkcs12;
        const char* message;
        const char* button;
        ConnectPromptType type;
        const char* field;
    } rows[] = {
        {true, "Please enter the password for certificate import.", "Import", MANUAL_PKCS12_IMPORT, "password"},
        {false, "Please enter your Certificate store password.", "Connect", CREDENTIALS, "certstorepswd"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        ConnectPromptInfo prompt = m.getCertPasswordRequestPrompts(row.pkcs12);
        EXPECT_EQ(row.message, prompt.getMessage());
        EXPECT_EQ(row.button, prompt.getSubmitButtonName());
        EXPECT_EQ(row.type, prompt.getConnectPromptType());
        ASSERT_EQ(1u, prompt.getListPromptEntry().size());
        PromptEntry* field = prompt.getListPromptEntry().front();
        EXPECT_EQ(row.field, field->getPromptName());
        EXPECT_EQ("Password", field->getPromptLabel());
        EXPECT_EQ(Prompt_Password, field->getPromptType());
        EXPECT_EQ("", field->getValue());

        ConnectMgrInspector::setLocalRequest(m, RequestType_PKCS12);
        data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
        data.setLocation("/ca");
        field->setValue("s3cret & more");
        m.generateResponse(data, prompt);
        EXPECT_EQ("/ca", data.getLocation());
        LocalRequest* request = ConnectMgrInspector::localRequest(m);
        ASSERT_NE(nullptr, request);
        EXPECT_EQ(row.pkcs12 ? "s3cret & more" : "", std::string(request->ms_PKCS12Password.c_str()));
        EXPECT_EQ(row.pkcs12 ? "" : "s3cret & more", std::string(request->ms_CertStorePassword.c_str()));
    }
}

}  // namespace
