// The application's answer to a prompt, routed by the prompt's type to the
// connection manager, the agent, the enrollment client or the headend
// selection; and what showing a prompt does on the way out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Api/ClientIfcInternal.h"
#include "Api/ConnectIfcData.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "CoreHarness.h"
#include "support/ConnectMgrInspector.h"

using coreharness::CoreHarness;

namespace {

using Events = std::vector<std::string>;

ConnectPromptInfo promptOf(ConnectPromptType type, bool canceled = false, bool agentRequest = false,
                           bool enrollmentRequest = false)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(type);
    prompt.setCanceled(canceled);
    prompt.setAgentRequest(agentRequest);
    prompt.setEnrollmentRequest(enrollmentRequest);
    prompt.addPromptEntry(new PromptEntry(PromptEntry::Password, "Password:", Prompt_Password, "pw-secret",
                                          PromptEntryBase::EmptyLabelValues));
    return prompt;
}

// What the connection manager did with the answer, as its own state and
// log show it.
struct ManagerSeen {
    bool idleTimerRunning;
    bool userResponse;
    bool authCancelled;
    bool disconnected;
    bool proxyCredentials;
};

ManagerSeen managerSeen(CoreHarness& h)
{
    ConnectMgr& mgr = *h.mgr();
    // Proxy credentials wait for the manager's next event.
    ConnectMgrInspector::takeHandedOver(mgr);
    return ManagerSeen{ConnectMgrInspector::idleTimerRunning(mgr), h.logged("Processing user response."),
                       mgr.isAuthCancelled(),
                       ConnectMgrInspector::connectionType(mgr) == ConnectMgr::CONNTYPE_NONE,
                       ConnectMgrInspector::data(mgr).hasProxy()};
}

TEST(ClientIfcAnswers, RoutedByPromptType)
{
    struct Case {
        const char* name;
        ConnectPromptType type;
        bool canceled;
        bool agentRequest;
        bool enrollmentRequest;
        uint32_t modes;
        bool userResponse;
        bool authCancelled;
        bool disconnected;
        bool proxyCredentials;
        Events coreCalls;
    };
    // Every answer ends the idle timer that showing the prompt started.
    const Case cases[] = {
        {"credentials go to the connection manager", CREDENTIALS, false, false, false, 0, true, false, false, false,
         {}},
        {"a cancelled answer cancels the authentication", CREDENTIALS, true, false, false, 0, false, true, false,
         false, {}},
        {"a declined certificate import is an answer, not a cancel", MANUAL_PKCS12_IMPORT, true, false, false, 0,
         true, false, false, false, {}},
        {"an agent's question is answered to the agent", CREDENTIALS, false, true, false, 0, false, false, false,
         false, {}},
        {"the state prompt's button is not a command-line client's", STATUS, false, false, false, CLI, false, false,
         false, false, {}},
        {"a quarantined graphical client disconnects", STATUS, false, false, false, GUI | Quarantined, false, false,
         true, false, {}},
        {"proxy credentials before any headend selection are for its probes", PROXY, false, false, false,
         AutomaticHeadendSelection, false, false, false, true, {"ahs 3"}},
        {"the agent's proxy question is answered to the agent, selection or not", PROXY, false, true, false,
         AutomaticHeadendSelection, false, false, false, false, {}},
        {"the answer to the enrollment's prompt goes to the enrollment client", CREDENTIALS, false, false, true,
         SCEPMode, false, false, false, false, {}},
        // The gateway's login form shown while an enrollment runs.
        {"a login answered during an enrollment goes to the connection manager", CREDENTIALS, false, false, false,
         SCEPMode, true, false, false, false, {}},
        // Without its token field there is nothing to decode: logged, and
        // the gateway answers the submission.
        {"a single sign-on answer whose token cannot be decoded still goes on", SINGLESIGNON, false, false, false, 0,
         true, false, false, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoreHarness h;
        h.core->setOperatingMode(static_cast<OperatingMode>(c.modes));
        // A prompt that is not the state prompt starts the idle timer.
        h.core->setUserPrompt(
            promptOf(c.type == STATUS ? CREDENTIALS : c.type, c.canceled, c.agentRequest, c.enrollmentRequest));
        h.deliver();
        ASSERT_TRUE(ConnectMgrInspector::idleTimerRunning(*h.mgr()));
        h.core->setUserPrompt(promptOf(c.type, c.canceled, c.agentRequest, c.enrollmentRequest));
        h.deliver();
        h.recorder.takeCalls();
        h.core->UserSubmit();
        const ManagerSeen seen = managerSeen(h);
        EXPECT_FALSE(seen.idleTimerRunning);
        EXPECT_EQ(c.userResponse, seen.userResponse);
        EXPECT_EQ(c.authCancelled, seen.authCancelled);
        EXPECT_EQ(c.disconnected, seen.disconnected);
        EXPECT_EQ(c.proxyCredentials, seen.proxyCredentials);
        EXPECT_EQ(c.coreCalls, h.recorder.takeCalls());
        EXPECT_EQ(c.enrollmentRequest, h.logged("Shunting SCEP info handling!"));
        EXPECT_EQ(c.type == SINGLESIGNON, h.logged("decodeSSOToken failed"));
        // The answer is the current prompt set from now on; after an answer
        // to the agent its password is gone.
        const ConnectPromptInfo current = h.core->getConnectPromptInfo();
        ASSERT_NE(nullptr, current.getPromptEntry(PromptEntry::Password));
        EXPECT_EQ(c.agentRequest ? "" : "pw-secret", current.getPromptEntry(PromptEntry::Password)->getValue());
    }
}

TEST(ClientIfcAnswers, ProxyAnswersDuringSelectionReachTheSelection)
{
    // Proxy credentials are kept only protected, as after the key exchange.
    CSingletonObfuscationMgr* keys = nullptr;
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(keys, nullptr, 0, false));
    unsigned int ref = 0;
    ASSERT_EQ(0, keys->GenerateSymmetricKey(ref));
    CoreHarness h;
    h.core->setOperatingMode(AutomaticHeadendSelection);
    ConnectPromptInfo prompt("Continue");
    prompt.setConnectPromptType(PROXY);
    prompt.addPromptEntry(
        new PromptEntry("proxyuser", "Proxy User:", Prompt_Input, "", PromptEntryBase::EmptyLabelValues));
    prompt.addPromptEntry(
        new PromptEntry("proxypswd", "Proxy Password:", Prompt_Password, "", PromptEntryBase::EmptyLabelValues));
    h.core->setUserPrompt(prompt);
    h.deliver();
    ConnectPromptInfo* pending = h.core->getEventMgr()->getPendingConnectPromptInfo();
    ASSERT_NE(nullptr, pending);
    pending->getPromptEntry("proxyuser")->setValue("alice");
    pending->getPromptEntry("proxypswd")->setValue("proxy-secret");
    h.recorder.takeCalls();
    h.core->UserSubmit();
    EXPECT_EQ((Events{"ahs 3"}), h.recorder.takeCalls());
    EXPECT_EQ("alice", h.recorder.ahsProxyUser);
    EXPECT_EQ("proxy-secret", h.recorder.ahsProxyPassword);
    keys->releaseInstance();
}

TEST(ClientIfcAnswers, SingleLogoutWakesTheWaitingManager)
{
    CoreHarness h;
    ConnectMgrInspector::armUserResponseEvent(*h.mgr());
    h.core->setUserPrompt(promptOf(SINGLELOGOUT));
    h.deliver();
    h.core->UserSubmit();
    EXPECT_TRUE(ConnectMgrInspector::userResponseSignalled(*h.mgr()));
    EXPECT_EQ(Events{}, h.deliver());
}

TEST(ClientIfcAnswers, StatePromptWithoutAnyGatewayAsksAgain)
{
    CoreHarness h;
    h.core->setOperatingMode(GUI);
    h.core->setUserPrompt(promptOf(STATUS));
    h.deliver();
    h.core->UserSubmit();
    EXPECT_EQ((Events{"prompt 4 [Password:] Please enter a secure gateway to connect to. (Connect)"}), h.deliver());

    // With the default gateway known, the button connects to it.
    h.recorder.defaultHost = "gw.example.com";
    h.core->UserSubmit();
    // The core refuses here (no agent link), and says why.
    EXPECT_TRUE(h.logged("Connect failed."));
    EXPECT_TRUE(h.logged("Connect button - no connect"));
}

TEST(ClientIfcAnswers, NothingToSubmitOrNotAttached)
{
    CoreHarness h;
    h.core->UserSubmit();
    EXPECT_TRUE(h.logged("UserSubmit failed: NULL ConnectPromptInfo"));
    h.core->getEventMgr()->setShutdown();
    h.core->UserSubmit();
    h.core->cancel();
    h.core->disconnect();
    EXPECT_EQ(3u, h.store->count("Called when API service not ready."));
    EXPECT_FALSE(h.logged("Processing user response."));
    EXPECT_FALSE(h.mgr()->isAuthCancelled());
    EXPECT_EQ(ConnectMgr::CONNTYPE_UNKNOWN, ConnectMgrInspector::connectionType(*h.mgr()));
}

TEST(ClientIfcAnswers, ShowingAPrompt)
{
    CoreHarness h;
    // A prompt other than the state prompt opens the window and starts the
    // idle timer; while a request runs its button is disabled.
    h.mgr()->connectRequest("gw.example.com", true, true);
    h.core->setUserPrompt(promptOf(CREDENTIALS));
    EXPECT_EQ((Events{"hint 1 5", "prompt 1 [Password:]  (Connect)"}), h.deliver());
    ConnectPromptInfo* pending = h.core->getEventMgr()->getPendingConnectPromptInfo();
    ASSERT_NE(nullptr, pending);
    EXPECT_EQ(DISABLED, pending->getSubmitButtonState());
    EXPECT_TRUE(ConnectMgrInspector::idleTimerRunning(*h.mgr()));

    h.mgr()->setConnectRequestComplete(true);
    h.core->setUserPrompt(promptOf(STATUS));
    EXPECT_EQ((Events{"prompt 4 [Password:]  (Connect)"}), h.deliver());
    pending = h.core->getEventMgr()->getPendingConnectPromptInfo();
    ASSERT_NE(nullptr, pending);
    EXPECT_EQ(ENABLED, pending->getSubmitButtonState());
    EXPECT_TRUE(h.logged("Connect request complete. Proceeding to cleanup."));

    // A logout prompt clears the user's earlier answer first.
    h.core->setBannerResponse(true);
    EXPECT_TRUE(h.core->isUserResponseSet());
    ConnectPromptInfo logout = promptOf(SINGLELOGOUT);
    h.core->sendSSoLogoutPrompt(logout);
    EXPECT_FALSE(h.core->isUserResponseSet());
}

TEST(ClientIfcAnswers, PasswordsOfTheCurrentAnswerAreCleared)
{
    CoreHarness h;
    h.core->setUserPrompt(promptOf(CREDENTIALS));
    h.deliver();
    h.core->UserSubmit();
    h.core->resetConnectPromptPasswordData();
    EXPECT_EQ("", h.core->getConnectPromptInfo().getPromptEntry(PromptEntry::Password)->getValue());
}

}  // namespace

namespace {

// The automatic connect at attach: only when the agent asked, the client is
// a management client, or the preference asks for it and nothing
// suppresses it.
TEST(ClientIfcAutoConnect, WhenItConnects)
{
    {
        CoreHarness h;
        h.recorder.defaultHost = "gw.example.com";
        EXPECT_TRUE(h.core->autoConnectIfEnabled(true));
        EXPECT_TRUE(h.core->autoConnectIfEnabled(false));  // AutoConnectOnStart is off by default
        EXPECT_FALSE(h.logged("has been requested"));
        EXPECT_FALSE(h.logged("Connect button - no connect"));
    }
    {
        // A management client connects even when suppressed; here the
        // connect is refused (no agent link), which fails the check.
        CoreHarness h;
        h.recorder.defaultHost = "gw.example.com";
        h.core->setOperatingMode(Management);
        EXPECT_FALSE(h.core->autoConnectIfEnabled(true));
        EXPECT_TRUE(h.logged("Connect button - no connect"));
        EXPECT_TRUE(h.logged("Connection attempt failed."));
        EXPECT_FALSE(h.agent()->isConnectRequestPending());
    }
    {
        // Nothing to do while the agent carries a tunnel or is terminating.
        CoreHarness h;
        h.core->setOperatingMode(Management);
        h.agent()->setCurrentState(STATE_CONNECTED);
        EXPECT_TRUE(h.core->autoConnectIfEnabled(false));
        h.agent()->setCurrentState(STATE_DISCONNECTED);
        h.agent()->setTerminateRequestPending(true);
        EXPECT_TRUE(h.core->autoConnectIfEnabled(false));
        EXPECT_FALSE(h.logged("Connect button - no connect"));
    }
}

}  // namespace
