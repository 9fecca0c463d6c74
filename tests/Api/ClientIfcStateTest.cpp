// The core's state machinery: what each reported state delivers to the
// application (state, notices, status prompt, window hints, exit notice) and
// what it does to the connection manager's request, as a table of cases; the
// state texts and state messages typed out by hand.
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "Api/ClientIfcInternal.h"
#include "Api/StateTexts.h"
#include "Api/ConnectIfcData.h"
#include "Api/LocalRequest.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "CoreHarness.h"
#include "support/ConnectMgrInspector.h"

using coreharness::CoreHarness;

namespace {

using Events = std::vector<std::string>;

const char kUnreachable[] = "notice 0 Could not connect to server.  Please verify Internet connectivity and server address.";

// A new connection minimises the window: MinimizeOnConnect is on by default.
const char kMinimize[] = "hint 0 5";

// What the connection manager holds when the state arrives, set through its
// own operations (a pending local request as the answer handling leaves it).
struct Course {
    bool active = false;         // a connect request runs
    bool localRequest = false;   // ...with a local request of the first kind pending
    bool backups = false;        // the host's profile entry names a backup server
    bool singleSignOn = false;   // the last prompt was a single sign-on
    bool authCancelled = false;
};

// The profile of the host whose backup server a course may name.
const char kBackupProfile[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization/><ServerList>"
    "<HostEntry><HostName>gw.example</HostName><HostAddress>gw.example</HostAddress>"
    "<BackupServerList><HostAddress>backup.example</HostAddress></BackupServerList></HostEntry>"
    "</ServerList></QuillonProfile>\n";

void apply(const Course& c, ConnectMgr& mgr)
{
    if (c.backups) {
        mgr.setBackupHostList("gw.example");
        ASSERT_EQ(std::list<std::string>{"backup.example"}, mgr.getBackupHostList());
    }
    mgr.setConnectRequestActive(c.active);
    if (c.localRequest) {
        ConnectMgrInspector::setLocalRequest(mgr, RequestType_PKCS12);
    }
    if (c.singleSignOn) {
        mgr.setLastConnectType(SINGLESIGNON);
    }
    mgr.setAuthCancelled(c.authCancelled);
}

struct StateCase {
    const char* name;
    VPNState committed;  // the event manager's last committed state before
    Course course;
    CONNECT_FAILURE_REASON failure;
    uint32_t modes;
    VPNState state;
    VPNState previous;
    VPNSubState subState;
    bool updateMsg;
    bool onlyUI;
    bool initial;
    Events delivered;
    bool backupTried;
    bool requestCompleted;
    Events coreCalls;
};

std::vector<StateCase> stateCases()
{
    Course backups;
    backups.backups = true;
    Course sso;
    sso.active = true;
    sso.singleSignOn = true;
    Course ssoCancelled = sso;
    ssoCancelled.authCancelled = true;
    Course connect;
    connect.active = true;
    connect.localRequest = true;
    Course another;
    another.active = true;
    const Course none;

    return {
        {"unknown reaches the application as disconnected, without the disconnect side effects", CONNECTING, none,
         CFR_NONE, 0, UNKNOWN, UNKNOWN, VPNSS_NORMAL, true, false, true, {"state 4 Unknown", "notice 3 "}, false,
         false, {}},
        {"disconnecting after disconnected is dropped", DISCONNECTED, none, CFR_NONE, 0, DISCONNECTING, CONNECTED,
         VPNSS_NORMAL, true, false, false, {}, false, false, {}},
        {"disconnecting from connected", CONNECTED, none, CFR_NONE, 0, DISCONNECTING, CONNECTED, VPNSS_NORMAL, true,
         false, false, {"state 3 Disconnecting", "notice 3 Disconnect in progress, please wait..."}, false, false, {}},
        {"disconnected during a connect request is suppressed", CONNECTING, connect, CFR_NONE, 0,
         DISCONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false, {}, false, false, {}},
        {"disconnected during another request ends it and is delivered", CONNECTING, another, CFR_NONE,
         0, DISCONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false,
         {"state 4 Disconnected", "notice 3 VPN session ended."}, false, true, {}},
        {"an unreachable host with backup servers tries the next one instead", CONNECTING, backups,
         CFR_HOST_UNREACHABLE, 0, DISCONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false, {}, true, false, {}},
        {"no backup server on a network issue: the failure and a status prompt", CONNECTING, backups,
         CFR_HOST_UNREACHABLE, NetworkIssue, DISCONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false,
         {"state 4 Disconnected", kUnreachable, "prompt 4 [Network Accessible] VPN session ended. (Connect)"}, false,
         true, {}},
        {"an unreachable host without backup servers", CONNECTING, none, CFR_HOST_UNREACHABLE, 0, DISCONNECTED,
         CONNECTING, VPNSS_NORMAL, true, false, false,
         {"state 4 Disconnected", "notice 3 VPN session ended.", kUnreachable}, false, true, {}},
        {"disconnected again without a request skips the bookkeeping", DISCONNECTED, none, CFR_NONE, 0, DISCONNECTED,
         DISCONNECTED, VPNSS_NORMAL, true, false, false, {"state 4 Disconnected"}, false, false, {}},
        {"after a single sign-on connect the disconnected report waits; the hint still goes", CONNECTED, sso,
         CFR_NONE, 0, DISCONNECTED, DISCONNECTING, VPNSS_NORMAL, true, false, false, {"hint 3 3"}, false, true, {}},
        {"a cancelled single sign-on is reported at once", CONNECTED, ssoCancelled, CFR_NONE, 0, DISCONNECTED,
         DISCONNECTING, VPNSS_NORMAL, true, false, false,
         {"hint 3 3", "state 4 Disconnected", "notice 3 Ready to connect."}, false, true, {}},
        {"the management tunnel exits once up", CONNECTING, none, CFR_NONE, Management, CONNECTED, CONNECTING,
         VPNSS_NORMAL, true, false, false,
         {"exit 100006 The management tunnel has been established, exiting.", kMinimize, "state 1 Connected"}, false, false,
         {}},
        {"the management tunnel exits once down, with no headend selection", CONNECTED, none, CFR_NONE,
         Management | AutomaticHeadendSelection, DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false, false,
         {"exit 100007 The management tunnel has been terminated, exiting.", "state 4 Disconnected",
          "notice 3 VPN session ended."},
         false, true, {}},
        {"a disconnect starts a headend selection", CONNECTED, none, CFR_NONE, AutomaticHeadendSelection,
         DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false, false,
         {"state 4 Disconnected", "notice 3 VPN session ended."}, false, true, {"ahs 5"}},
        {"a refresh of the display starts none", DISCONNECTED, none, CFR_NONE, AutomaticHeadendSelection,
         DISCONNECTED, DISCONNECTED, VPNSS_NORMAL, true, true, false, {"state 4 Disconnected"}, false, false, {}},
        {"quarantined: remediation text and a status prompt to disconnect", CONNECTING, none, CFR_NONE, Quarantined,
         CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false,
         {kMinimize, "state 1 Remediation Required",
          "prompt 4 [Quarantined - Remediation Required] To attempt a normal connection please reconnect. "
          "(Disconnect)"},
         false, false, {}},
        {"quarantined with always-on: the prompt offers to reconnect", CONNECTING, none, CFR_NONE,
         Quarantined | AlwaysOnVpn, CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false,
         {kMinimize, "state 1 Remediation Required",
          "prompt 4 [Quarantined - Remediation Required] To attempt a normal connection, select Reconnect. "
          "(Reconnect)"},
         false, false, {}},
        {"connected without session information says nothing yet", CONNECTING, none, CFR_NONE, 0, CONNECTED,
         CONNECTING, VPNSS_NORMAL, true, false, false, {kMinimize, "state 1 Connected"}, false, false, {}},
        {"reconnecting with an indefinite delay on a usable network has no text", CONNECTED, none, CFR_NONE, 0,
         RECONNECTING, CONNECTED, VPNSS_INDEFINITE_DELAY, true, false, false, {"state 2 ", "notice 3 "}, false, false,
         {}},
    };
}

// The backup attempt and the clean-up go to the manager's thread, which does
// not run here: the attempt's post is dropped with its log line, the
// completion logs its own.
bool backupTried(const CoreHarness& h) { return h.logged("NULL object. Cannot establish a connection at this time."); }
bool requestCompleted(const CoreHarness& h) { return h.logged("Connect request complete. Proceeding to cleanup."); }

TEST(ClientIfcState, SetStateTable)
{
    for (const StateCase& c : stateCases()) {
        SCOPED_TRACE(c.name);
        CoreHarness h(kBackupProfile);
        // The network has been the same for two reports: only the tunnel
        // state changes.
        h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
        h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
        h.committed(c.committed);
        apply(c.course, *h.mgr());
        h.agent()->SetConnectionFailure(c.failure);
        h.core->setOperatingMode(static_cast<OperatingMode>(c.modes));
        h.recorder.takeCalls();

        h.core->setState(c.state, c.previous, c.subState, c.updateMsg, c.onlyUI, c.initial);

        EXPECT_EQ(c.delivered, h.deliver());
        EXPECT_EQ(c.backupTried, backupTried(h));
        EXPECT_EQ(c.requestCompleted, requestCompleted(h));
        EXPECT_EQ(c.coreCalls, h.recorder.takeCalls());
        if (c.state == DISCONNECTED && !c.onlyUI && !c.course.localRequest) {
            // The failure reason is read once and cleared.
            EXPECT_EQ(CFR_NONE, h.agent()->GetConnectionFailure(false));
        }
    }
}

TEST(ClientIfcState, TheLastDisconnectTimeIsSetOnlyAfterATunnelAndResetAlways)
{
    CoreHarness h;
    h.core->setLastDisconnectTime(1234);
    EXPECT_EQ(0, h.core->getLastDisconnectTime()) << "no tunnel yet in this process";
    h.core->resetLastDisconnectTime(1);
    h.core->setLastDisconnectTime(1234);
    EXPECT_EQ(1234, h.core->getLastDisconnectTime());
    h.core->resetLastDisconnectTime(0);
    EXPECT_EQ(0, h.core->getLastDisconnectTime());
}

TEST(ClientIfcState, SuppressedDisconnectedStaysWithTheRequest)
{
    CoreHarness h;
    h.committed(CONNECTING);
    Course connect;
    connect.active = true;
    connect.localRequest = true;
    apply(connect, *h.mgr());
    h.core->setState(DISCONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_TRUE(h.logged("Supressing disconnected state since we have a connect request active!"));
    EXPECT_TRUE(h.mgr()->isConnectRequestActive());
    EXPECT_EQ(CONNECTING, h.core->getEventMgr()->getState());
}

TEST(ClientIfcState, ShutDownEventManagerTakesNoState)
{
    CoreHarness h;
    h.committed(CONNECTED);
    h.core->getEventMgr()->setShutdown();
    h.core->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false, false);
    EXPECT_TRUE(h.logged("Received when API service not ready."));
    EXPECT_EQ(CONNECTED, h.core->getEventMgr()->getState());
    EXPECT_FALSE(requestCompleted(h));
    EXPECT_EQ(UNKNOWN, h.core->getCurrentState());
    EXPECT_EQ(VPNSS_NORMAL, h.core->getCurrentSubState());
}

// The captive-portal notice comes once per portal episode; a second
// unreachable-host failure in the same portal gets the plain failure text.
TEST(ClientIfcState, CaptivePortalNoticeOncePerEpisode)
{
    const std::string portal =
        "notice 0 The service provider in your current location is restricting access to the Internet. You need to "
        "log on with the service provider before you can establish a VPN session. You can try this by visiting any "
        "website with your browser.";
    CoreHarness h;
    h.core->setNetworkStates(NES_CAPTIVE_PORTAL_DETECTED, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
    h.committed(CONNECTED);

    h.core->setCurrentStateErrorMessage(DISCONNECTED, CFR_HOST_UNREACHABLE);
    EXPECT_EQ((Events{"hint 1 5", portal}), h.deliver());
    h.core->setCurrentStateErrorMessage(DISCONNECTED, CFR_HOST_UNREACHABLE);
    EXPECT_EQ((Events{kUnreachable}), h.deliver());
    // A connected state ends the episode.
    h.core->setCurrentStateErrorMessage(CONNECTED, CFR_NONE);
    EXPECT_EQ(Events{}, h.deliver());
    h.core->setCurrentStateErrorMessage(RECONNECTING, CFR_NONE);
    EXPECT_EQ((Events{"hint 1 5", portal}), h.deliver());
}

TEST(ClientIfcState, LastErrorIsClearedByANewConnection)
{
    CoreHarness h;
    h.core->setLastVpnError(VPNError_Network_Error);
    EXPECT_EQ(VPNError_Network_Error, h.core->getLastVpnError());
    h.core->setState(CONNECTED, CONNECTED, VPNSS_NORMAL, true, false, false);
    EXPECT_EQ(VPNError_Network_Error, h.core->getLastVpnError());
    h.core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_EQ(VPNSuccess, h.core->getLastVpnError());
}

// The agent hears once per tunnel that legacy enrollment should run; when
// it cannot be told, the failure is logged, the rest of the state change
// still runs, and the next connected state tries again.
TEST(ClientIfcState, EnrollmentNoticeOncePerTunnel)
{
    const std::string informing = "Informing Agent legacy auto SCEP should be performed";
    // Enrollment is due: the client certificate failed at a host whose
    // profile has enrollment data and names itself as the enrollment host.
    CoreHarness h("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile><ClientInitialization>"
                  "<CertificateEnrollment><CertificateSCEP/></CertificateEnrollment></ClientInitialization>"
                  "<ServerList><HostEntry><HostName>enroll.example</HostName><HostAddress>enroll.example</HostAddress>"
                  "<AutomaticSCEPHost>enroll.example</AutomaticSCEPHost></HostEntry></ServerList></QuillonProfile>\n");
    h.mgr()->SetConnectHost("enroll.example");
    ConnectMgrInspector::data(*h.mgr()).setClientAuthCertFailed(true);
    ASSERT_TRUE(h.mgr()->ShouldAutoSCEPEnroll(false));

    h.agent()->setConnectedToAgent(false);
    h.core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_TRUE(h.logged("SCEPIfc::InformatAgentManualRequest"));
    // (The agent-attach notice may follow, once in the process.)
    const Events delivered = h.deliver();
    ASSERT_LE(2u, delivered.size());
    EXPECT_EQ((Events{kMinimize, "state 1 Connected"}), Events(delivered.begin(), delivered.begin() + 2));

    h.agent()->setConnectedToAgent(true);
    h.core->setState(CONNECTED, RECONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_EQ(2u, h.store->count(informing));
    h.core->setState(CONNECTED, RECONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_EQ(2u, h.store->count(informing));
    h.core->setState(DISCONNECTED, CONNECTED, VPNSS_NORMAL, true, false, false);
    h.core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false);
    EXPECT_EQ(3u, h.store->count(informing));
}

// ---- texts, typed from the tables

struct TextCase {
    VPNState state;
    VPNSubState subState;
    NETENV_STATE netEnv;
    const char* host;
    const char* text;
};

TEST(ClientIfcState, StateTexts)
{
    const NETENV_STATE ok = NES_NETWORK_ACCESSIBLE;
    const TextCase cases[] = {
        {CONNECTING, VPNSS_SESSION_EXPIRING, ok, "gw", "Connecting"},
        {CONNECTED, VPNSS_SESSION_EXPIRING, ok, "gw.example", "Connected (gw.example - session expiring soon)"},
        {CONNECTED, VPNSS_NORMAL, ok, "gw.example", "Connected (gw.example)"},
        {CONNECTED, VPNSS_SESSION_EXPIRING, ok, "", "Connected (session expiring soon)"},
        {CONNECTED, VPNSS_INDEFINITE_DELAY, ok, "", "Connected"},
        {RECONNECTING, VPNSS_INDEFINITE_DELAY, NES_NO_PUBLIC_INTERFACE, "",
         "Reconnecting (waiting for a usable network interface)"},
        {RECONNECTING, VPNSS_INDEFINITE_DELAY, NES_NO_NETWORK_INTERFACE, "",
         "Reconnecting (waiting for network connectivity)"},
        {RECONNECTING, VPNSS_INDEFINITE_DELAY, NES_NO_DNS_CONNECTIVITY, "", ""},
        {RECONNECTING, VPNSS_MTU_ADJUSTMENT_PENDING, ok, "", "Reconnecting (optimizing connection)"},
        {RECONNECTING, VPNSS_SESSION_EXPIRING, ok, "gw", "Reconnecting"},
        {DISCONNECTING, VPNSS_MT_DISCONNECTED_DISABLED, ok, "", "Disconnecting"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_DISABLED, ok, "", "Disconnected (disabled)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_TRUSTED_NW, ok, "", "Disconnected (trusted network)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_USER_TUNNEL_ACTIVE, ok, "", "Disconnected (user tunnel active)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_LAUNCH_FAILED, ok, "", "Disconnected (process launch failed)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_CONNECT_FAILED, ok, "", "Disconnected (connect failed)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_BAD_VPN_CONFIG, ok, "", "Disconnected (invalid VPN configuration)"},
        {DISCONNECTED, VPNSS_MT_DISCONNECTED_SW_UP_PENDING, ok, "", "Disconnected (software update pending)"},
        {DISCONNECTED, VPNSS_SESSION_EXPIRING, ok, "", "Disconnected"},
        {PAUSING, VPNSS_NORMAL, ok, "", "Pausing"},
        {PAUSED, VPNSS_NORMAL, ok, "", "Paused"},
        {SSOPOLLING, VPNSS_NORMAL, ok, "", "Single sign-on waiting"},
        {UNKNOWN, VPNSS_NORMAL, ok, "gw", "Unknown"},
        {static_cast<VPNState>(7), VPNSS_NORMAL, ok, "", "Unknown"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(c.text, StateTexts::getStateText(c.state, c.subState, c.netEnv, c.host))
            << c.state << " " << c.subState;
    }
    // A host is a value, never a format.
    EXPECT_EQ("Connected (%s%n)", StateTexts::getStateText(CONNECTED, VPNSS_NORMAL, ok, "%s%n"));
}

struct MessageCase {
    VPNState state;
    VPNState previous;
    VPNSubState subState;
    NETENV_STATE netEnv;
    NETWORK_TYPE netType;
    const char* message;  // nullptr: no message, the caller's stays
};

TEST(ClientIfcState, StateMessages)
{
    const NETENV_STATE ok = NES_NETWORK_ACCESSIBLE;
    const MessageCase cases[] = {
        {CONNECTING, DISCONNECTED, VPNSS_NORMAL, ok, NT_UNTRUSTED, "Establishing VPN session..."},
        {CONNECTED, CONNECTING, VPNSS_NORMAL, ok, NT_UNTRUSTED, "Connected to secure gateway."},
        {RECONNECTING, CONNECTED, VPNSS_INDEFINITE_DELAY, NES_NO_PUBLIC_INTERFACE, NT_UNTRUSTED,
         "Reconnecting, waiting for a usable network interface..."},
        {RECONNECTING, CONNECTED, VPNSS_INDEFINITE_DELAY, NES_NO_NETWORK_INTERFACE, NT_UNTRUSTED,
         "Reconnecting, waiting for network connectivity..."},
        {RECONNECTING, CONNECTED, VPNSS_INDEFINITE_DELAY, ok, NT_UNTRUSTED, nullptr},
        {RECONNECTING, CONNECTED, VPNSS_MTU_ADJUSTMENT_PENDING, ok, NT_UNTRUSTED, "Optimizing connection..."},
        {RECONNECTING, CONNECTED, VPNSS_NORMAL, ok, NT_UNTRUSTED, "Reconnecting to ..."},
        {DISCONNECTING, CONNECTED, VPNSS_NORMAL, ok, NT_UNTRUSTED, "Disconnect in progress, please wait..."},
        {DISCONNECTED, CONNECTED, VPNSS_NORMAL, NES_NO_NETWORK_INTERFACE, NT_UNTRUSTED,
         "Verify your network connection."},
        {DISCONNECTED, CONNECTED, VPNSS_NORMAL, NES_NO_PUBLIC_INTERFACE, NT_UNTRUSTED,
         "Verify your network connection."},
        {DISCONNECTED, CONNECTED, VPNSS_NORMAL, NES_NO_DNS_CONNECTIVITY, NT_UNTRUSTED,
         "Network error. Unable to lookup host names."},
        {DISCONNECTED, CONNECTED, VPNSS_NORMAL, NES_CAPTIVE_PORTAL_DETECTED, NT_UNTRUSTED,
         "Use a browser to gain access."},
        {DISCONNECTED, CONNECTED, VPNSS_NORMAL, ok, NT_UNTRUSTED, "VPN session ended."},
        {DISCONNECTED, DISCONNECTING, VPNSS_NORMAL, ok, NT_UNTRUSTED, "Ready to connect."},
        {DISCONNECTED, UNKNOWN, VPNSS_NORMAL, ok, NT_TRUSTED, "On a trusted network."},
        {PAUSING, CONNECTED, VPNSS_NORMAL, ok, NT_TRUSTED, "Pausing VPN session..."},
        {PAUSED, PAUSING, VPNSS_NORMAL, ok, NT_UNTRUSTED, "VPN session paused."},
        {PAUSED, PAUSING, VPNSS_NORMAL, ok, NT_TRUSTED, "On a trusted network - VPN session paused."},
        {SSOPOLLING, CONNECTING, VPNSS_NORMAL, ok, NT_UNTRUSTED, ""},
        {UNKNOWN, CONNECTING, VPNSS_NORMAL, ok, NT_UNTRUSTED, ""},
    };
    CoreHarness h;
    for (const MessageCase& c : cases) {
        h.core->setNetworkStates(c.netEnv, NCS_UNRESTRICTED, c.netType, false, false);
        MsgWithArg message("untouched");
        h.core->getStateMessage(c.state, c.previous, c.subState, c.netEnv, message);
        std::string rendered;
        MsgCatalog::getMessage(message, rendered, true);
        EXPECT_EQ(c.message != nullptr ? c.message : "untouched", rendered) << c.state << " " << c.netEnv;
    }

    // A suppressed error is not followed by a state message of its own.
    h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
    h.core->setOperatingMode(ErrorSuppressed);
    h.core->notice("Login failed.", MsgType_Error, false, false, false, false);
    MsgWithArg message("untouched");
    h.core->getStateMessage(DISCONNECTED, CONNECTED, VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, message);
    EXPECT_STREQ("untouched", message.getMessage());

    // The host the connection manager talks to is named.
    h.mgr()->setConnectHostCurrent("gw.example");
    MsgWithArg connected;
    h.core->getStateMessage(CONNECTED, CONNECTING, VPNSS_NORMAL, NES_NETWORK_ACCESSIBLE, connected);
    std::string rendered;
    MsgCatalog::getMessage(connected, rendered, true);
    EXPECT_EQ("Connected to gw.example.", rendered);
}

}  // namespace
