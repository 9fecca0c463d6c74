// The network states the agent reports: the operating-mode bits derived from
// them and from the Always-On preferences of a real profile, the re-run of
// the state handling for a pure network change, the display texts typed out
// by hand, the captive-portal decisions and the one-time agent-attach notice.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfcInternal.h"
#include "Api/StateTexts.h"
#include "Api/ConnectMgr.h"
#include "Api/PreferenceMgr.h"
#include "Common/i18n/MsgWithArg.h"
#include "CoreHarness.h"
#include "support/OwnProcess.h"
#include "support/PausePoint.h"
#include "support/TempDir.h"
#include "TestSeams.h"

using coreharness::CoreHarness;

namespace {

using Events = std::vector<std::string>;

TEST(ClientIfcNetwork, NetworkIssueFollowsTheEnvironment)
{
    struct Case {
        uint32_t env;
        int issue;  // 1 set, 0 clear, -1 unchanged
    };
    const Case cases[] = {
        {NES_NO_NETWORK_INTERFACE, 1}, {NES_NO_PUBLIC_INTERFACE, 1},  {NES_NO_DNS_CONNECTIVITY, 1},
        {NES_CAPTIVE_PORTAL_DETECTED, 1}, {NES_AUTH_PROXY_DETECTED, 0}, {NES_NETWORK_ACCESSIBLE, 0},
        {NES_SECURE_GATEWAY_ACCESSIBLE, 0}, {0, -1}, {NES_NO_DNS_CONNECTIVITY | NES_NETWORK_ACCESSIBLE, -1},
        {0x80, -1},
    };
    CoreHarness h;
    for (const Case& c : cases) {
        for (bool before : {false, true}) {
            if (before) {
                h.core->setOperatingMode(NetworkIssue);
            } else {
                h.core->unsetOperatingMode(NetworkIssue);
            }
            h.core->setNetworkStates(static_cast<NETENV_STATE>(c.env), NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
            const bool expected = c.issue < 0 ? before : c.issue == 1;
            EXPECT_EQ(expected, h.core->isOperatingMode(NetworkIssue)) << c.env << " " << before;
            // An unknown value is still stored and shown as unknown.
            EXPECT_EQ(static_cast<NETENV_STATE>(c.env), h.core->getCurrentNetEnvState());
        }
    }
    EXPECT_TRUE(h.logged("Unknown Network Environment state: 0"));
    EXPECT_TRUE(h.logged("Unknown Network Environment state: 36"));
}

TEST(ClientIfcNetwork, ValuesAreStoredTogetherWithThePreviousEnvironment)
{
    CoreHarness h;
    h.core->setNetworkStates(NES_NO_DNS_CONNECTIVITY, NCS_RESTRICTED, NT_TRUSTED, false, false);
    h.core->setNetworkStates(NES_CAPTIVE_PORTAL_DETECTED, NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL, NT_UNTRUSTED, true,
                             false);
    EXPECT_EQ(NES_CAPTIVE_PORTAL_DETECTED, h.core->getCurrentNetEnvState());
    EXPECT_EQ(NES_NO_DNS_CONNECTIVITY, h.core->getPreviousNetEnvState());
    EXPECT_EQ(NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL, h.core->getCurrentNetCtrlState());
    EXPECT_EQ(NT_UNTRUSTED, h.core->getCurrentNetType());
    EXPECT_FALSE(h.core->isOperatingMode(OnTrustedNetwork));
    // The browser flag is never stored.
    EXPECT_FALSE(h.core->isQVBrowserForCPRemediation());
    // A refresh hands the same values back: the previous equals the current.
    h.core->refreshOperatingModeForCurrentNetStates();
    EXPECT_EQ(NES_CAPTIVE_PORTAL_DETECTED, h.core->getPreviousNetEnvState());
}

// A refresh racing the IPC thread's reports never writes back an older
// report: once a refresh that began after a report has ended, the stored
// values and the operating-mode bits are the report's.
TEST(ClientIfcNetwork, ARefreshNeverWritesBackAnOlderReport)
{
    CoreHarness h;
    // The management tunnel shows no state, so each refresh is only the
    // values and the bits, and the two threads meet often.
    h.core->setOperatingMode(Management);
    std::atomic<bool> done{false};
    std::atomic<unsigned> refreshes{0};
    std::thread refresher([&] {
        while (!done) {
            h.core->refreshOperatingModeForCurrentNetStates();
            ++refreshes;
        }
    });
    int lost = 0;
    for (int i = 0; i < 4000; ++i) {
        const bool trusted = i % 2 == 0;
        const NETENV_STATE env = trusted ? NES_NETWORK_ACCESSIBLE : NES_CAPTIVE_PORTAL_DETECTED;
        const NETWORK_TYPE type = trusted ? NT_TRUSTED : NT_UNTRUSTED;
        h.core->setNetworkStates(env, NCS_UNRESTRICTED, type, false, false);
        // The refresh running during the report ends with the next count;
        // the one after began after the report.
        const unsigned seen = refreshes;
        while (refreshes < seen + 2) {
            std::this_thread::yield();
        }
        const ClientIfcInternal::NetStates net = h.core->netStates();
        const bool whole = net.netEnv == env && net.netType == type &&
                           h.core->isOperatingMode(OnTrustedNetwork) == trusted &&
                           h.core->isOperatingMode(NetworkIssue) == !trusted;
        lost += whole ? 0 : 1;
    }
    done = true;
    refresher.join();
    EXPECT_EQ(0, lost);
}

// The same race made to happen in its one harmful order: a refresh reads the
// stored values, a report stores and applies newer ones, and only then does
// the refresh derive and store its bits. No later refresh comes to mend what
// it wrote: the bits must already be the report's.
TEST(ClientIfcNetwork, ARefreshThatReadBeforeAReportLeavesTheReportsBits)
{
    // The pause seam is read when the harness starts the core.
    struct PauseSeam {
        explicit PauseSeam(const std::string& dir) { setenv("QUILLON_TEST_PAUSE_DIR", dir.c_str(), 1); }
        ~PauseSeam()
        {
            unsetenv("QUILLON_TEST_PAUSE_DIR");
            TestSeams::Reload();
        }
    };
    TempDir pauses;
    const PauseSeam seam(pauses.path());
    CoreHarness h;
    h.core->setOperatingMode(Management);
    h.core->setNetworkStates(NES_CAPTIVE_PORTAL_DETECTED, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
    ASSERT_TRUE(h.core->isOperatingMode(NetworkIssue));
    testsupport::PausePoint held(pauses.path(), "network-refresh-read");
    std::thread refresher([&] { h.core->refreshOperatingModeForCurrentNetStates(); });
    const bool reached = held.waitReached();
    EXPECT_TRUE(reached);
    if (reached) {
        h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, NT_TRUSTED, false, false);
    }
    held.release();
    refresher.join();
    EXPECT_EQ(NES_NETWORK_ACCESSIBLE, h.core->getCurrentNetEnvState());
    EXPECT_FALSE(h.core->isOperatingMode(NetworkIssue));
    EXPECT_TRUE(h.core->isOperatingMode(OnTrustedNetwork));
}

TEST(ClientIfcNetwork, DisconnectAllowedWithoutAlwaysOn)
{
    CoreHarness h;
    for (NETWORK_TYPE type : {NT_TRUSTED, NT_UNTRUSTED, NT_UNDEFINED}) {
        h.core->unsetOperatingMode(DisconnectAllowed);
        h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, type, false, false);
        EXPECT_TRUE(h.core->isOperatingMode(DisconnectAllowed)) << type;
        EXPECT_EQ(type == NT_TRUSTED, h.core->isOperatingMode(OnTrustedNetwork)) << type;
    }
    EXPECT_TRUE(h.core->CanRemediateCaptivePortal());
    EXPECT_TRUE(h.core->policyAllowsCaptivePortalRemediation());
}

// The Always-On preferences do not exist on this platform: every read fails,
// is logged, and counts as empty, so a disconnect is allowed on a trusted
// network only.
TEST(ClientIfcNetwork, DisconnectAllowedWithAlwaysOnAndUnreadablePreferences)
{
    CoreHarness h;
    h.core->setOperatingMode(AlwaysOnVpn);
    for (NETWORK_TYPE type : {NT_TRUSTED, NT_UNTRUSTED, NT_UNDEFINED}) {
        h.core->setNetworkStates(NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, type, false, false);
        EXPECT_EQ(type == NT_TRUSTED, h.core->isOperatingMode(DisconnectAllowed)) << type;
    }
    EXPECT_TRUE(h.logged("TrustedNetworkPolicy"));
    EXPECT_TRUE(h.logged("AllowVPNDisconnect"));
}

TEST(ClientIfcNetwork, ANetworkChangeShowsTheCurrentStateAgain)
{
    const Events dnsFailure = {
        "state 4 Disconnected",
        "prompt 4 [Limited Access - DNS Failure] Network error. Unable to lookup host names. (Connect)"};
    {
        CoreHarness h;
        h.core->setNetworkStates(NES_NO_DNS_CONNECTIVITY, NCS_UNRESTRICTED, NT_UNTRUSTED, false, true);
        EXPECT_EQ(dnsFailure, h.deliver());
        // Only the display: the request and the failure reason stay alone.
        EXPECT_FALSE(h.logged("Connect request complete. Proceeding to cleanup."));
        EXPECT_FALSE(h.mgr()->isConnectRequestActive());
    }
    {
        CoreHarness h;
        h.core->setNetworkStates(NES_NO_DNS_CONNECTIVITY, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
        EXPECT_EQ(Events{}, h.deliver());
    }
    {
        CoreHarness h;
        h.core->setOperatingMode(Management);
        h.core->setNetworkStates(NES_NO_DNS_CONNECTIVITY, NCS_UNRESTRICTED, NT_UNTRUSTED, false, true);
        EXPECT_EQ(Events{}, h.deliver());
    }
    {
        // While the agent authenticates without DNS, its next state is
        // the one worth showing.
        CoreHarness h;
        h.agent()->setCurrentState(STATE_AUTHENTICATING);
        h.core->setNetworkStates(NES_NO_DNS_CONNECTIVITY, NCS_UNRESTRICTED, NT_UNTRUSTED, false, true);
        EXPECT_EQ(Events{}, h.deliver());
        h.core->setNetworkStates(NES_NO_NETWORK_INTERFACE, NCS_UNRESTRICTED, NT_UNTRUSTED, false, true);
        EXPECT_FALSE(h.deliver().empty());
    }
}

TEST(ClientIfcNetwork, TextTables)
{
    EXPECT_EQ("Network Access: Restricted", StateTexts::getNetCtrlText(NCS_RESTRICTED));
    EXPECT_EQ("Network Access: Blocked", StateTexts::getNetCtrlText(NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL));
    EXPECT_EQ("Network Access: Available", StateTexts::getNetCtrlText(NCS_UNRESTRICTED));
    EXPECT_EQ("Network Access: Unknown", StateTexts::getNetCtrlText(static_cast<NETCTRL_STATE>(3)));

    EXPECT_EQ("Trusted", StateTexts::getNetTypeText(NT_TRUSTED));
    EXPECT_EQ("Untrusted", StateTexts::getNetTypeText(NT_UNTRUSTED));
    EXPECT_EQ("Undefined", StateTexts::getNetTypeText(NT_UNDEFINED));
    EXPECT_EQ("Unknown", StateTexts::getNetTypeText(static_cast<NETWORK_TYPE>(3)));

    struct Env {
        uint32_t env;
        const char* full;
        const char* simple;
    };
    const Env envs[] = {
        {NES_NO_NETWORK_INTERFACE, "No Network Connectivity", "Unavailable"},
        {NES_NO_PUBLIC_INTERFACE, "No Network Connectivity", "Unavailable"},
        {NES_NO_DNS_CONNECTIVITY, "Limited Access - DNS Failure", "No DNS"},
        {NES_CAPTIVE_PORTAL_DETECTED, "Web Authentication Required", "Web Auth"},
        {NES_AUTH_PROXY_DETECTED, "Authenticating Proxy Detected", "Auth Proxy"},
        {NES_NETWORK_ACCESSIBLE, "Network Accessible", "Available"},
        {NES_SECURE_GATEWAY_ACCESSIBLE, "Network Accessible", "Available"},
        {0, "Network Access: Unknown", "Unknown"},
        {NES_NETWORK_ACCESSIBLE | NES_SECURE_GATEWAY_ACCESSIBLE, "Network Access: Unknown", "Unknown"},
    };
    for (const Env& e : envs) {
        const NETENV_STATE env = static_cast<NETENV_STATE>(e.env);
        EXPECT_EQ(e.full, StateTexts::getNetEnvText(env, false)) << e.env;
        EXPECT_EQ(e.simple, StateTexts::getNetEnvText(env, true)) << e.env;
        EXPECT_EQ(e.simple, StateTexts::getNetworkStatusSimpleText(env, NCS_UNRESTRICTED)) << e.env;
    }
    EXPECT_EQ("Network Access: Restricted",
              StateTexts::getNetworkStatusSimpleText(NES_NETWORK_ACCESSIBLE, NCS_RESTRICTED));
    EXPECT_EQ("Network Access: Blocked", StateTexts::getNetworkStatusSimpleText(
                                             NES_NETWORK_ACCESSIBLE, NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL));
    EXPECT_EQ("Network Access: Unknown",
              StateTexts::getNetworkStatusSimpleText(NES_NETWORK_ACCESSIBLE, static_cast<NETCTRL_STATE>(9)));
    EXPECT_EQ("Remediation Required", StateTexts::getQuarantinedStatusText());
}

TEST(ClientIfcNetwork, StatusHeaderText)
{
    struct Case {
        const char* name;
        uint32_t modes;
        bool requestFailed;
        VPNState state;
        uint32_t env;
        NETCTRL_STATE ctrl;
        NETWORK_TYPE type;
        const char* text;
    };
    const Case cases[] = {
        {"portal on an untrusted network", NetworkIssue, false, DISCONNECTED, NES_CAPTIVE_PORTAL_DETECTED,
         NCS_UNRESTRICTED, NT_UNTRUSTED, "Web Authentication Required"},
        {"portal on a trusted network", NetworkIssue, false, DISCONNECTED, NES_CAPTIVE_PORTAL_DETECTED,
         NCS_UNRESTRICTED, NT_TRUSTED, "Network Access: Blocked"},
        {"network issue with always-on", NetworkIssue | AlwaysOnVpn, true, DISCONNECTED, NES_NO_DNS_CONNECTIVITY,
         NCS_RESTRICTED, NT_UNTRUSTED, "Limited Access - DNS Failure"},
        {"reachable without always-on", NetworkIssue, true, DISCONNECTED, NES_NETWORK_ACCESSIBLE, NCS_RESTRICTED,
         NT_UNTRUSTED, "Network Accessible"},
        {"always-on, restricted, disconnect allowed", AlwaysOnVpn | DisconnectAllowed, true, DISCONNECTED,
         NES_NETWORK_ACCESSIBLE, NCS_RESTRICTED, NT_UNTRUSTED, "VPN Connection Required"},
        {"always-on, unrestricted, no failed request", AlwaysOnVpn, false, DISCONNECTED,
         NES_SECURE_GATEWAY_ACCESSIBLE, NCS_UNRESTRICTED, NT_UNTRUSTED, "Network Access: Available"},
        {"always-on, partly restricted, no failed request", AlwaysOnVpn, false, DISCONNECTED, NES_NETWORK_ACCESSIBLE,
         NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL, NT_UNTRUSTED, "Network Access: Blocked"},
        // The failure policy cannot be read here, so it is not "Closed".
        {"always-on, failed request, no disconnect", AlwaysOnVpn, true, DISCONNECTED, NES_NETWORK_ACCESSIBLE,
         NCS_RESTRICTED, NT_UNTRUSTED, "Trying to Reach VPN Server"},
        {"quarantined", Quarantined, false, CONNECTED, NES_NETWORK_ACCESSIBLE, NCS_UNRESTRICTED, NT_UNTRUSTED,
         "Quarantined - Remediation Required"},
        {"otherwise the state text", AlwaysOnVpn, true, CONNECTED, NES_NETWORK_ACCESSIBLE, NCS_RESTRICTED,
         NT_UNTRUSTED, "Connected"},
        {"disconnected without issue or always-on", 0, true, DISCONNECTED, NES_NO_DNS_CONNECTIVITY, NCS_RESTRICTED,
         NT_UNTRUSTED, "Disconnected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        h.core->setNetworkStates(static_cast<NETENV_STATE>(c.env), c.ctrl, c.type, false, false);
        h.core->unsetOperatingMode(static_cast<OperatingMode>(NetworkIssue | DisconnectAllowed));
        h.core->setOperatingMode(static_cast<OperatingMode>(c.modes));
        h.mgr()->setConnectRequestFailed(c.requestFailed);
        EXPECT_EQ(c.text, h.core->getNetworkStatusText(c.state, VPNSS_NORMAL, static_cast<NETENV_STATE>(c.env), c.ctrl));
    }
}

TEST(ClientIfcNetwork, CaptivePortalUnderAlwaysOn)
{
    CoreHarness h;
    h.core->setOperatingMode(AlwaysOnVpn);
    h.core->setNetworkStates(NES_CAPTIVE_PORTAL_DETECTED, NCS_RESTRICTED, NT_TRUSTED, false, false);
    EXPECT_FALSE(h.core->CanRemediateCaptivePortal());
    // An unreadable failure policy allows remediation.
    EXPECT_TRUE(h.core->policyAllowsCaptivePortalRemediation());
    EXPECT_TRUE(h.logged("ConnectFailurePolicy"));
    EXPECT_EQ("The service provider in your current location is restricting access to the secure gateway. You need "
              "to log on with the service provider before you can establish a VPN session. You can try this by "
              "visiting any website with your browser.",
              h.core->getCaptivePortalDetectedMsg());
    h.core->setNetworkStates(NES_CAPTIVE_PORTAL_DETECTED, NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL, NT_TRUSTED, false,
                             false);
    EXPECT_TRUE(h.core->CanRemediateCaptivePortal());
}

TEST(ClientIfcNetwork, ServiceDisableAndMinimizeOnConnect)
{
    {
        CoreHarness h("<?xml version=\"1.0\"?>\n<QuillonProfile><ClientInitialization>"
                      "<ServiceDisable>true</ServiceDisable><MinimizeOnConnect>true</MinimizeOnConnect>"
                      "</ClientInitialization></QuillonProfile>\n");
        EXPECT_FALSE(h.core->isAvailable());
        EXPECT_TRUE(h.core->isOperatingMode(VPNDisabled));
        EXPECT_TRUE(h.logged("VPN has been set to disabled"));
        h.core->processMinimize();
        EXPECT_EQ((Events{"hint 0 5"}), h.deliver());
    }
    {
        CoreHarness h;
        h.core->setOperatingMode(VPNDisabled);
        EXPECT_TRUE(h.core->isAvailable());
        EXPECT_FALSE(h.core->isOperatingMode(VPNDisabled));
    }
}

// The notice that the VPN service cannot be contacted comes once in the
// life of the process, however many operations find the agent out of reach;
// the test starts where no earlier test has shown it yet.
TEST(ClientIfcNetwork, AgentAttachNoticeOnlyOnce)
{
    if (!testsupport::InOwnProcess()) {
        return;
    }
    {
        CoreHarness h;
        h.agent()->setConnectedToAgent(false);
        EXPECT_NE(nullptr, h.core->getAgentIfc(true));
        EXPECT_EQ(Events{}, h.deliver());
        h.core->getAgentIfc(false);
        h.core->isConnected(false);
        h.core->disconnect();
        // The disconnect goes on after the notice: while disconnected the
        // agent is asked nothing and the state is reported again.
        EXPECT_EQ((Events{"state 4 Disconnected", "notice 3 ", "notice 0 Unable to proceed.\nCannot contact the VPN service.",
                          "notice 3 Ready to connect."}),
                  h.deliver());
    }
    CoreHarness again;
    again.agent()->setConnectedToAgent(false);
    again.core->getAgentIfc(false);
    EXPECT_EQ(Events{}, again.deliver());
}

// The one-time notice (perhaps shown by an earlier test of this process) does
// not hold the statistics back: the application gets the last it was sent.
TEST(ClientIfcNetwork, StatisticsWithoutTheAgentStillReachTheApplication)
{
    CoreHarness h;
    h.agent()->setConnectedToAgent(false);
    h.core->getStats();
    const Events events = h.deliver();
    EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "stats"));
}

// Without the agent a disconnect still runs its steps after the one-time
// notice (shown at most once per process, so perhaps by an earlier test):
// the refused request is reported every time, not only the first.
TEST(ClientIfcNetwork, DisconnectWithoutTheAgentIsRefusedEveryTime)
{
    CoreHarness h;
    h.agent()->setConnectedToAgent(false);
    h.agent()->setCurrentState(STATE_CONNECTED);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        h.core->disconnect();
        const Events events = h.deliver();
        EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "notice 0 VPN disconnect request failed."));
    }
}

// A save of the preferences without the agent tells the failed save every
// time, after the one-time notice (perhaps shown by an earlier test).
TEST(ClientIfcNetwork, SaveWithoutTheAgentIsReportedEveryTime)
{
    CoreHarness h;
    h.agent()->setConnectedToAgent(false);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        h.core->getPreferences();
        EXPECT_FALSE(h.core->savePreferences());
        // The agent facade tells the application object itself.
        EXPECT_EQ(Events{"0 Error saving preferences. Please retry, or restart Tavik Quillon."},
                  h.recorder.takeNotices());
    }
}

}  // namespace
