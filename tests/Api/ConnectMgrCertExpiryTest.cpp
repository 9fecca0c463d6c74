// The client certificate's expiry warning and the decision to enroll: the
// threshold of the default host's profile against the days a certificate of
// the PEM user store has left, the agent's expiry message (agent-sim pushes
// it), and the automatic-enrollment trigger with the one enrollment notice
// the client core sends to agent-sim.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/UserPreferences.h"
#include "CoreHarness.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "Api/Prompt/PromptEntry.h"
#include "support/AnsweringApp.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"

namespace {

using boost::property_tree::ptree;

// Validity offsets in this file are seconds from now, and most rows add 3600 to a multiple of
// this. The message counts whole days, so 10 * 86400 + 3600 = 867600 seconds still reads as 10
// days after the test has used up part of that spare hour.
const long kDay = 86400;

// A profile of one host, Alpha, whose initial settings hold enrollment as
// given (nothing when empty).
std::string profileWith(const std::string& enrollment, const std::string& entryExtra = std::string())
{
    // Both arguments are pasted in as raw XML without escaping, so callers must pass complete,
    // well-formed elements. entryExtra lands inside the one HostEntry, after its address.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>" + enrollment +
           "</ClientInitialization><ServerList><HostEntry><HostName>Alpha</HostName>"
           "<HostAddress>alpha.example</HostAddress>" +
           entryExtra + "</HostEntry></ServerList></QuillonProfile>\n";
}

// With scep the section also holds enrollment data, but only a CADomain and no
// DisplayGetCertButton. Rows rely on both facts: the data's presence suppresses the expiry
// warning, and the lacking button suppresses the manual offer.
std::string threshold(int days, bool scep)
{
    return "<CertificateEnrollment><CertificateExpirationThreshold>" + std::to_string(days) +
           "</CertificateExpirationThreshold>" + (scep ? "<CertificateSCEP><CADomain>ca.example</CADomain></CertificateSCEP>" : "") +
           "</CertificateEnrollment>";
}

// A client certificate written into the user's PEM store under home, valid
// until notAfter seconds from now; its thumbprint.
std::string storeClientCert(TempDir& root, const std::string& home, const testpki::Identity& ca,
                            const std::string& name, long notAfter)
{
    testpki::LeafOptions options;
    options.clientAuth = true;
    options.commonName = name;
    // A certificate's start has to lie before its end. For an expired one the start is therefore
    // derived from the end: -60 gives -86460, a day of validity that ended a minute ago. Otherwise
    // it began an hour ago.
    options.notBeforeOffset = notAfter < 0 ? notAfter - kDay : -3600;
    options.notAfterOffset = notAfter;
    options.keyUsage = "critical,digitalSignature";
    const testpki::Identity id = testpki::issue(ca, options);
    // The certificate and its key go into separate directories under the same base name. A second
    // call with the same home and name overwrites the pair, so tests that store several in one
    // home vary the name.
    root.write(home + "/.tavik/certificates/client/" + name + ".pem", id.certPem());
    root.write(home + "/.tavik/certificates/client/private/" + name + ".key", id.keyPem());
    // The SHA-1 thumbprint is the handle for everything that follows: tests open the stored
    // certificate by it, the agent's message names it, and the gateway scenario ties the login to
    // it.
    return id.sha1();
}

// A client certificate about to expire at a gateway that asks for one offers
// the get-certificate choice when the profile shows the button.
TEST(ConnectMgrCertExpiry, RenewalDueOffersManualEnrollmentOnlyWithTheButton)
{
    const testpki::Identity ca = testpki::makeCa("Renewal CA");
    const struct {
        const char* name;
        std::string enrollment;
        long notAfter;
        // Stands for two effects that must agree: the prompt offers the CA, and the old enrollment
        // address has been cleared.
        bool offered;
    } rows[] = {
        {"due, button", "<CertificateEnrollment><CertificateExpirationThreshold>14</CertificateExpirationThreshold>"
                        "<CertificateSCEP><DisplayGetCertButton>true</DisplayGetCertButton></CertificateSCEP>"
                        "</CertificateEnrollment>",
         3 * kDay + 3600, true},
        {"due, no button", threshold(14, true), 3 * kDay + 3600, false},
        {"not due", "<CertificateEnrollment><CertificateExpirationThreshold>14</CertificateExpirationThreshold>"
                    "<CertificateSCEP><DisplayGetCertButton>true</DisplayGetCertButton></CertificateSCEP>"
                    "</CertificateEnrollment>",
         30 * kDay, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new harness per row keeps profile, store and connection data apart, which is why each
        // row can reuse the certificate name "client".
        coreharness::CoreHarness h(profileWith(row.enrollment));
        h.recorder.defaultHost = "Alpha";
        const std::string thumbprint = storeClientCert(h.root, "home", ca, "client", row.notAfter);
        // The connection data is handed the address of this local object, which is destroyed
        // before the harness declared above it. The row therefore has to take the pointer out
        // again before it ends.
        CertObj cert(thumbprint, CertObj::ClientCertificate, false);
        ConnectIfcData& data = ConnectMgrInspector::data(*h.mgr());
        data.setClientAuthCertNeeded(true);
        data.setClientAuthCert(&cert);
        // A leftover address makes the update visible: it must be empty after an offer and still
        // "/stale" when nothing was offered.
        data.setEnrollmentCAHref("/stale");

        // The offer takes two steps, the threshold check and then the prompt update, and a row
        // only pins their combined result. With 3 days left against 14 the button decides; with 30
        // days left the certificate is not due, button or not.
        const bool due = h.mgr()->displayGetCertFromExpirationThreshold();
        ConnectPromptInfo prompt("Connect");
        if (due) {
            h.mgr()->updateConnectPromptForManualSCEP("Alpha", prompt);
        }
        EXPECT_EQ(row.offered, prompt.hasEnrollmentCA());
        EXPECT_EQ(row.offered, data.getEnrollmentCAHref().empty());
        // A failed certificate is no renewal.
        data.setClientAuthCertFailed(true);
        EXPECT_FALSE(h.mgr()->displayGetCertFromExpirationThreshold());
        // Removes the pointer to the row's local certificate before that object goes out of scope.
        data.clearClientAuthCert();
    }
}

// ---- the automatic-enrollment trigger (the management tunnel's refusal
// needs an application's operating mode: below, through agent-sim)

TEST(ConnectMgrCertExpiry, AutomaticEnrollmentIsDueOnlyAfterACertificateFailureAtTheNamedHost)
{
    // Names where the failure is recorded: ThisConnection sets it in the connection data,
    // EarlierInConnect in the manager's own flag. Either one alone has to be enough for
    // enrollment.
    enum Failure { None, ThisConnection, EarlierInConnect };
    // The enrollment host matches either the connect host's name or its address and group,
    // ignoring case: ALPHA.EXAMPLE/ENG fits alpha.example with group Eng. Without a group in the
    // entry the stored one is used, so alpha.example/Ops fits with "ops" stored and fails with
    // none. A matching host is still not enough when the section is absent or holds no
    // CertificateSCEP.
    const struct {
        const char* name;
        std::string enrollment;  // initial settings
        std::string entry;       // inside the host entry
        const char* connectHost;
        // The group stored in the user's preferences before the check, not one from the profile.
        const char* defaultGroup;
        Failure failure;
        bool expected;
    } rows[] = {
        {"no failure", "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
         "<UserGroup>Eng</UserGroup><AutomaticSCEPHost>alpha.example/Eng</AutomaticSCEPHost>", "Alpha", "", None, false},
        {"group in other letters", "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
         "<UserGroup>Eng</UserGroup><AutomaticSCEPHost>ALPHA.EXAMPLE/ENG</AutomaticSCEPHost>", "Alpha", "",
         ThisConnection, true},
        {"earlier failure of the connect", "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
         "<UserGroup>Eng</UserGroup><AutomaticSCEPHost>alpha.example/eng</AutomaticSCEPHost>", "Alpha", "",
         EarlierInConnect, true},
        {"the connect host itself", "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
         "<AutomaticSCEPHost>ALPHA</AutomaticSCEPHost>", "Alpha", "", ThisConnection, true},
        {"section's host with the stored group",
         "<CertificateEnrollment><AutomaticSCEPHost>alpha.example/Ops</AutomaticSCEPHost><CertificateSCEP/>"
         "</CertificateEnrollment>",
         "", "Alpha", "ops", ThisConnection, true},
        {"section's host without a group", "<CertificateEnrollment><AutomaticSCEPHost>alpha.example/Ops"
                                           "</AutomaticSCEPHost><CertificateSCEP/></CertificateEnrollment>",
         "", "Alpha", "", ThisConnection, false},
        {"another host", "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
         "<UserGroup>Eng</UserGroup><AutomaticSCEPHost>other.example/Eng</AutomaticSCEPHost>", "Alpha", "",
         ThisConnection, false},
        {"no enrollment data", "<CertificateEnrollment></CertificateEnrollment>",
         "<AutomaticSCEPHost>alpha</AutomaticSCEPHost>", "Alpha", "", ThisConnection, false},
        {"no enrollment section", "", "<AutomaticSCEPHost>alpha</AutomaticSCEPHost>", "Alpha", "", ThisConnection,
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        coreharness::CoreHarness h(profileWith(row.enrollment, row.entry));
        ConnectMgr& mgr = *h.mgr();
        mgr.SetConnectHost(row.connectHost);
        // With None both records stay untouched, so that row shows that a matching host and
        // enrollment data do not trigger anything by themselves.
        if (row.failure == ThisConnection) {
            ConnectMgrInspector::data(mgr).setClientAuthCertFailed(true);
        } else if (row.failure == EarlierInConnect) {
            ConnectMgrInspector::setHadCertFailure(mgr, true);
        }
        // A stored group is an input to the host match as well as something the later call clears,
        // so the row stops here if it could not be set.
        ASSERT_TRUE(mgr.changeUserPreferences([&](UserPreferences& user) { user.setDefaultGroup(row.defaultGroup); }));

        // The call without the flag has to come first. It must leave the stored group alone,
        // whereas the call with the flag may clear it, and in the "ops" row the match itself
        // depends on that group.
        EXPECT_EQ(row.expected, mgr.ShouldAutoSCEPEnroll(false));
        EXPECT_EQ(row.defaultGroup, mgr.getUserPreferences()->getDefaultGroup());
        // Asked with the flag, a due enrollment clears the stored group.
        EXPECT_EQ(row.expected, mgr.ShouldAutoSCEPEnroll(true));
        // The row with a stored group shows the clearing: "ops" is still there after the first
        // call and empty after the second.
        EXPECT_EQ(row.expected ? std::string() : std::string(row.defaultGroup),
                  mgr.getUserPreferences()->getDefaultGroup());
    }
}

// ---- through agent-sim

class AgentCertExpiry : public publicclient::PublicClientTest {
protected:
    void TearDown() override
    {
        // A fixture member would otherwise live until the fixture's destructor, which runs after
        // TearDown. Resetting it here ends the client before the base class takes down what it was
        // attached to.
        app.reset();
        PublicClientTest::TearDown();
    }
    // Reads the agent's whole receive log anew on each call, so it can be polled while the agent
    // is still writing. Ids are compared as text, the form they are read in.
    std::vector<ptree> frames(int id) const
    {
        std::vector<ptree> out;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id)) {
                out.push_back(r);
            }
        }
        return out;
    }
    // The caller must have created app already. A failed ASSERT here only returns from this
    // helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void attachWith(const std::string& scenario)
    {
        // The scenario has to be on disk first, since the agent is started with its path.
        root.write("scenario.json", scenario);
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    }

    testpki::Identity ca = testpki::makeCa("Agent Expiry CA");
    publicclient::AppPtr<publicclient::SeenApp> app;
};

// One profile per row, each with its own host; the row's default host picks
// the threshold. Each row ends with a marker notice, so what a row showed is
// exactly what came before its marker.
TEST_F(AgentCertExpiry, WarningFollowsTheDefaultHostsThreshold)
{
    // A warning is due when the whole days left do not exceed the threshold: 10 against 14 and 0
    // against 0 warn, 1 against 0 and 15 against 14 do not. A section with enrollment data gives
    // no warning even when due, and an expired certificate is logged instead of shown.
    const struct {
        const char* name;
        std::string enrollment;
        long notAfter;            // seconds from now
        // An index into this same table, so inserting or moving a row means renumbering. It is the
        // row's own position except for "default host without a section", which points at row 5.
        int defaultRow;           // the row whose host is the default host
        std::vector<std::string> notices;
        // The log check is given only the text and no starting point for the row, so the row that
        // writes this line belongs at the end of the table.
        bool expiredLogged;
    } rows[] = {
        {"ten days, threshold 14", threshold(14, false), 10 * kDay + 3600, 0,
         {"notice 0 Your VPN client certificate will expire in 10 days."}, false},
        {"enrollment data renews instead", threshold(14, true), 10 * kDay + 3600, 1, {}, false},
        {"last day, threshold 0", threshold(0, false), 3600, 2,
         {"notice 0 Your VPN client certificate will expire in 0 days."}, false},
        {"one day, threshold 0", threshold(0, false), kDay + 3600, 3, {}, false},
        {"fifteen days, threshold 14", threshold(14, false), 15 * kDay + 3600, 4, {}, false},
        {"no enrollment section", std::string(), 10 * kDay + 3600, 5, {}, false},
        // The connect host (row 0, threshold 14) is not the one that counts.
        {"default host without a section", threshold(14, false), 10 * kDay + 3600, 5, {}, false},
        {"expired", threshold(14, false), -60, 7, {}, true},
    };
    const size_t count = sizeof rows / sizeof rows[0];
    for (size_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        // The file, the host name and the address share the row's index, which is how defaultRow
        // finds its profile. All profiles are written before the one client that serves every row
        // is created.
        root.write("vpn/profile/row" + n + ".xml",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>" +
                       rows[i].enrollment + "</ClientInitialization><ServerList><HostEntry><HostName>Row" + n +
                       "</HostName><HostAddress>row" + n + ".example</HostAddress></HostEntry></ServerList>"
                       "</QuillonProfile>\n");
    }
    app = std::make_unique<publicclient::SeenApp>();
    ASSERT_NO_FATAL_FAILURE(attachWith("{}"));
    ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    // Stays at Row0 with its threshold of 14 throughout. Were it the host that counts, the one-day
    // row and both rows without a section for the default host would warn, since 1 and 10 are
    // within 14.
    mgr.SetConnectHost("Row0");

    for (size_t i = 0; i < count; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.name);
        std::string defaultHost = "Row" + std::to_string(row.defaultRow);
        app->setDefaultHost(defaultHost);
        ASSERT_EQ(defaultHost, app->getDefaultHostName());
        // All rows share one home, so the index in the name keeps each certificate from
        // overwriting an earlier one.
        const std::string thumbprint = storeClientCert(root, "home", ca, "client" + std::to_string(i), row.notAfter);
        CertObj cert(thumbprint, CertObj::ClientCertificate, false);
        // Shows that the certificate was found in the store; otherwise a missing warning could
        // come from a failed lookup and not from the threshold.
        ASSERT_EQ(0, cert.getLastStatus());
        const size_t before = app->seen().size();

        mgr.warnClientCertExpiry(&cert);
        // No certificate must mean no notice. The call comes before the marker, so anything it
        // showed would be counted against the row.
        mgr.warnClientCertExpiry(nullptr);
        const std::string marker = "row end " + std::to_string(i);
        mgr.errorNotice(marker, false, std::string());
        ASSERT_TRUE(app->pumpUntil("notice 0 " + marker));
        const std::vector<std::string> seen = app->seen();
        std::vector<std::string> shown;
        // Looks only at what arrived between the row's start and its marker. Entries that are not
        // notices, such as state changes, are passed over.
        for (size_t k = before; k < seen.size() && seen[k] != "notice 0 " + marker; ++k) {
            if (seen[k].rfind("notice ", 0) == 0) {
                shown.push_back(seen[k]);
            }
        }
        EXPECT_EQ(row.notices, shown);
        EXPECT_EQ(row.expiredLogged, logged("Certificate is expired"));
    }
}

// The management tunnel never asks for enrollment, whatever failed.
TEST_F(AgentCertExpiry, TheManagementTunnelNeverEnrolls)
{
    root.write("vpn/profile/alpha.xml", profileWith("<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
                                                    "<AutomaticSCEPHost>alpha</AutomaticSCEPHost>"));
    app = std::make_unique<publicclient::SeenApp>();
    ASSERT_NO_FATAL_FAILURE(attachWith("{}"));
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    mgr.SetConnectHost("Alpha");
    ConnectMgrInspector::data(mgr).setClientAuthCertFailed(true);
    // Enrollment is due in the default mode first, so the refusals below can only come from the
    // switch to Management.
    ASSERT_TRUE(mgr.ShouldAutoSCEPEnroll(false));
    app->setOperatingMode(Management);
    EXPECT_FALSE(mgr.needsCertEnrollment());
    EXPECT_FALSE(mgr.ShouldAutoSCEPEnroll(false));
}

// The agent names a certificate no store holds, then one with ten days
// left: the first is logged and answered with nothing, the second warns.
TEST_F(AgentCertExpiry, TheAgentsExpiryMessageWarnsForAKnownCertificateOnly)
{
    root.write("vpn/profile/alpha.xml", profileWith(threshold(14, false)));
    const std::string known = storeClientCert(root, "home", ca, "client", 10 * kDay + 3600);
    const std::string unknown(40, '0');
    app = std::make_unique<publicclient::SeenApp>();
    // Each raw string ends inside a JSON value: the quote before its closing parenthesis opens the
    // text in the JSON, and the next piece closes it. The unknown thumbprint goes first, which the
    // checks below depend on.
    ASSERT_NO_FATAL_FAILURE(attachWith(R"({"afterFirstState": [{"kind": "certExpiry", "text": ")" + unknown +
                                       R"("}, {"kind": "certExpiry", "text": ")" + known + R"("}]})"));

    // Once the second message's warning is shown, the first message has been dealt with too, so
    // the log and the count can be checked without another wait.
    ASSERT_TRUE(app->pumpUntil("notice 0 Your VPN client certificate will expire in 10 days."));
    EXPECT_TRUE(logged("failed to retrieve client certificate with thumbprint " + unknown));
    EXPECT_FALSE(logged("failed to retrieve client certificate with thumbprint " + known));
    size_t warnings = 0;
    for (const std::string& s : app->seen()) {
        // Adds one for each entry with these words whatever its number of days, so a warning for
        // the unknown certificate would be counted as well.
        warnings += s.find("will expire") != std::string::npos;
    }
    EXPECT_EQ(1u, warnings);
    // The client never answers the warning.
    EXPECT_TRUE(frames(MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY).empty());
}

// After a client-certificate failure at a host that names itself as its
// enrollment host, the connected state makes the client core tell the agent
// that automatic enrollment should run.
TEST_F(AgentCertExpiry, ACertificateFailureLeadsToOneEnrollmentNoticeWhenConnected)
{
    root.write("vpn/profile/alpha.xml",
               profileWith("<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment>",
                           "<UserGroup>Eng</UserGroup><AutomaticSCEPHost>alpha.example/eng</AutomaticSCEPHost>"));
    app = std::make_unique<publicclient::SeenApp>();
    ConnectMgr& mgr = ConnectMgrInspector::of(*app);
    mgr.SetConnectHost("Alpha");
    // The agent pushes the connected state right after its first state, and that state triggers
    // the notice. Host and failure must therefore be in place before attaching; no connect is made
    // that could set them later.
    ConnectMgrInspector::data(mgr).setClientAuthCertFailed(true);
    ASSERT_NO_FATAL_FAILURE(attachWith(R"({"afterFirstState": [{"kind": "state", "state": "connected"}]})"));

    ASSERT_TRUE(app->pumpUntil("state 1 Connected"));
    const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
    // The agent is another process and logs in its own time, so seeing Connected does not mean the
    // frame is logged yet. Events are processed meanwhile to keep the client going, and if the
    // limit passes, the check below reports the absence.
    while (frames(MESSAGE_ID_NAAT_SCEP_INITIATE).empty() && std::chrono::steady_clock::now() < giveUp) {
        app->ProcessEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAAT_SCEP_INITIATE).size());
    EXPECT_EQ(1u, loggedCount("Informing Agent legacy auto SCEP should be performed"));
}

// ---- after a tunnel start, against gateway-sim

// Logs in with the form's own fields.
class LoginApp : public testsupport::AnsweringApp<publicclient::SeenApp> {
public:
    // The form is described by its pair of field names, each with a list holding one answer. The
    // values must equal the user and password the gateway scenario is given.
    LoginApp() : AnsweringApp({{{"username", "password"}, {{"username", {"alice"}}, {"password", {"Rig4t-pa55"}}}}}) {}
};

// The gateway asks for the client certificate in the handshake and grants
// the session with it; once the tunnel is up, the certificate's ten days
// against the profile's threshold of 14 give the warning.
TEST_F(AgentCertExpiry, ATunnelStartedWithAnExpiringCertificateWarns)
{
    // Two authorities are at work: this one signs the gateway's certificate and goes into the
    // user's CA store, while the fixture's ca signs the client certificate and is given to the
    // gateway.
    const testpki::Identity serverCa = testpki::makeCa("Expiry Server CA");
    root.write("home/.tavik/certificates/ca/server-ca.pem", serverCa.certPem());
    const testpki::Identity leaf = testpki::issue(serverCa, testpki::LeafOptions{});
    root.write("server.pem", leaf.certPem());
    root.write("server.key", leaf.keyPem());
    root.write("client-ca.pem", ca.certPem());
    root.write("GlimmerwayLocalPolicy.xml",
               "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>");
    // The common name serves as a marker, searched for in the gateway's request log at the end.
    const std::string thumbprint = storeClientCert(root, "home", ca, "expiring-alice", 10 * kDay + 3600);
    testsupport::GatewaySimProcess gateway;
    testsupport::GatewayScenario scenario;
    scenario.tls("client_ca", "client-ca.pem");
    scenario.auth("groups", {"Eng"}).auth("user", "alice").auth("password", "Rig4t-pa55");
    // Ties the login to the certificate just stored, so the session depends on that one and not
    // merely on some certificate from the same CA.
    scenario.auth("client_cert_hash", thumbprint).path("/", testsupport::aggAuthAnswer());
    ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
    // The gateway's port is known only after its start, so the profile is written here. It is
    // spelled out because profileWith always uses the address alpha.example.
    root.write("vpn/profile/alpha.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>" +
                   threshold(14, false) + "</ClientInitialization><ServerList><HostEntry><HostName>Alpha</HostName>"
                   "<HostAddress>127.0.0.1:" + std::to_string(gateway.port()) +
                   "</HostAddress></HostEntry></ServerList></QuillonProfile>\n");
    app = std::make_unique<LoginApp>();
    ASSERT_NO_FATAL_FAILURE(
        attachWith(R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})"));
    ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));

    ASSERT_TRUE(app->connect("Alpha"));
    ASSERT_TRUE(app->pumpUntil("state 1 Connected")) << ::testing::PrintToString(app->seen());
    // Nothing in this test asks for the warning directly; it has to follow from the connect
    // itself. Ten days and an hour left count as 10, within the 14 of the profile.
    ASSERT_TRUE(app->pumpUntil("notice 0 Your VPN client certificate will expire in 10 days."));
    bool presented = false;
    for (const ptree& r : gateway.requests()) {
        // One request showing the certificate is enough; requests without one read as an empty
        // string and do not match.
        presented = presented || r.get<std::string>("client_cert", "").find("expiring-alice") != std::string::npos;
    }
    EXPECT_TRUE(presented);
    // The gateway is local to this test and would be gone before TearDown runs, so the client is
    // released here, ahead of the gateway it is connected to.
    app.reset();
    gateway.stop();
}

}  // namespace
