// The connection manager in a client attached to agent-sim: its thread and
// events, the inbox for agent messages, the idle timer, the failure notices,
// the connection set-up and the connect-host notice, each checked against
// what agent-sim received.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Event/CTimerList.h"
#include "Api/CPublicProxies.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CRedirectTlv.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "errors/CONNECTIFCErrors.h"
#include "errors/CONNECTMGRErrors.h"
#include "support/ConnectMgrInspector.h"

namespace {

using boost::property_tree::ptree;

// An application whose headend selection, when set, ranked these hosts.
class App : public publicclient::SeenApp {
public:
    std::vector<std::string> getAHSHostList() override { return ahs; }
    std::vector<std::string> ahs;
};

const char kProfile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<QuillonProfile>
  <ClientInitialization>
    <BackupServerList><HostAddress>init-backup.example</HostAddress></BackupServerList>
  </ClientInitialization>
  <ServerList>
    <HostEntry><HostName>Main</HostName><HostAddress>main.example</HostAddress>
      <BackupServerList><HostAddress>b1.example</HostAddress><HostAddress>b2.example</HostAddress></BackupServerList>
    </HostEntry>
    <HostEntry><HostName>Plain</HostName><HostAddress>10.1.1.1</HostAddress></HostEntry>
    <HostEntry><HostName>Ike</HostName><HostAddress>ike.example</HostAddress>
      <PrimaryProtocol>IPsec</PrimaryProtocol><UserGroup>ikegroup</UserGroup></HostEntry>
    <HostEntry><HostName>Lower</HostName><HostAddress>lower.example</HostAddress>
      <PrimaryProtocol>ipsec</PrimaryProtocol></HostEntry>
    <HostEntry><HostName>H3</HostName><HostAddress>h3.example</HostAddress></HostEntry>
    <HostEntry><HostName>H4</HostName><HostAddress>h4.example</HostAddress></HostEntry>
    <HostEntry><HostName>H5</HostName><HostAddress>h5.example</HostAddress></HostEntry>
  </ServerList>
</QuillonProfile>
)";

class ConnectMgrAttached : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        root.write("vpn/profile/corp.xml", kProfile);
    }
    void TearDown() override
    {
        app.reset();
        PublicClientTest::TearDown();
    }

    void startAgent(const std::string& scenario)
    {
        root.write("scenario.json", scenario.empty() ? "{}" : scenario);
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
    }
    // Starts agent-sim and attaches a new client to it.
    void attach(const std::string& scenario = std::string())
    {
        startAgent(scenario);
        app = std::make_unique<App>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    ConnectIfcData& data() { return ConnectMgrInspector::data(mgr()); }

    // The frames agent-sim received with the message id, in order.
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
    // A downloader's request for the session's arguments, as the IPC thread
    // hands it over.
    void askForDownloaderArgs()
    {
        CIpcResponseInfo routing(nullptr, 0, 0);
        CIpcMessage* frame = nullptr;
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, MESSAGE_ID_REQUEST_DNLDR_ARGS,
                                                  MESSAGE_TYPE_CONNECTING_APP_BOUND, routing, false));
        EXPECT_EQ(0, mgr().SetInboundIpcMessage(frame, true));
        frame->destroyIpcMessage();
    }
    // The same request put on the manager's queue, so that its thread
    // answers it from the conversation as that thread sees it.
    void askOnTheManagersThread()
    {
        CIpcResponseInfo routing(nullptr, 0, 0);
        CIpcMessage* frame = nullptr;
        ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, MESSAGE_ID_REQUEST_DNLDR_ARGS,
                                                  MESSAGE_TYPE_CONNECTING_APP_BOUND, routing, false));
        EXPECT_EQ(0, mgr().addIpcMessage(*frame));
        frame->destroyIpcMessage();
        mgr().activateConnectEvent(ConnectMgr::CEID_PROCESS_IPC);
    }
    static bool waitFor(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + publicclient::waitLimit();
        while (std::chrono::steady_clock::now() < giveUp) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return done();
    }
    // The position of the first log record holding the text, or npos.
    size_t logIndex(const std::string& text) const
    {
        const std::vector<std::string> texts = store->texts();
        for (size_t i = 0; i < texts.size(); ++i) {
            if (texts[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return std::string::npos;
    }

    publicclient::AppPtr<App> app;
};

const char kNoBackups[] = "Backup server event set with no backup servers";
const char kNotActive[] = "\"Connect request active\" flag is no longer set";

// ---- the thread and its events

TEST_F(ConnectMgrAttached, AttachStartsAndDetachStopsTheThread)
{
    attach();
    EXPECT_TRUE(logged("ConnectMgr thread ID"));
    EXPECT_TRUE(ConnectMgrInspector::threadHasWakeUpEvent(mgr()));
    EXPECT_EQ(CONNECTMGR_ERROR_BAD_HANDLE, mgr().WaitForConnectThreadToStart());
    app->detach();
    // Joined: the loop has ended and taken its wake-up event with it.
    EXPECT_FALSE(ConnectMgrInspector::threadHasWakeUpEvent(mgr()));
    mgr().activateConnectEvent(ConnectMgr::CEID_CONNECT);
    EXPECT_TRUE(logged("NULL object. Cannot establish a connection at this time."));
}

TEST_F(ConnectMgrAttached, ExitIsHandledFirstAndTheRestOfItsPassStillRuns)
{
    attach();
    {
        // Posted while the thread cannot take them: one pass gets them all.
        CAutoLock hold(ConnectMgrInspector::connectLock(mgr()));
        mgr().activateConnectEvent(ConnectMgr::CEID_BACKUP_SERVER_CONNECT);
        mgr().activateConnectEvent(ConnectMgr::CEID_CLIENT_CERT_REQUEST);
        mgr().activateConnectEvent(ConnectMgr::CEID_CONNECT);
        mgr().activateConnectEvent(ConnectMgr::CEID_IMPORT_CERT_REQUEST);
        mgr().activateConnectEvent(ConnectMgr::CEID_UNKNOWN);
        mgr().activateConnectEvent(ConnectMgr::CEID_EXIT);
    }
    ASSERT_TRUE(waitFor([&] { return !ConnectMgrInspector::threadHasWakeUpEvent(mgr()); }));
    // The exit did not cut the pass short; 8 and 10 went without a word.
    EXPECT_EQ(1u, loggedCount(kNoBackups));
    EXPECT_EQ(1u, loggedCount(kNotActive));
    EXPECT_EQ(1u, loggedCount("Unknown event id."));
    EXPECT_LT(logIndex(kNoBackups), logIndex(kNotActive));
    EXPECT_LT(logIndex(kNotActive), logIndex("Unknown event id."));
    // After the loop a post is dropped with its log line.
    mgr().activateConnectEvent(ConnectMgr::CEID_BACKUP_SERVER_CONNECT);
    EXPECT_TRUE(logged("NULL object. Cannot establish a connection at this time."));
    EXPECT_EQ(1u, loggedCount(kNoBackups));
}

TEST_F(ConnectMgrAttached, EventsWaitForTheAgentLinkAndRunInOrder)
{
    attach();
    AgentIfc& agent = ConnectMgrInspector::agentOf(*app);
    agentSim.stop();
    ASSERT_TRUE(waitFor([&] { return !agent.IsIpcConnected(); }));
    mgr().activateConnectEvent(ConnectMgr::CEID_CONNECT);
    mgr().activateConnectEvent(ConnectMgr::CEID_BACKUP_SERVER_CONNECT);
    // More than one turn of the loop: nothing ran without the agent.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(logged(kNotActive));
    EXPECT_FALSE(logged(kNoBackups));

    startAgent("");
    ASSERT_TRUE(waitFor([&] { return logged(kNoBackups); }));
    EXPECT_LT(logIndex(kNotActive), logIndex(kNoBackups));
}

TEST(ConnectMgrWait, EarliestRunningTimerCappedAtTwoSeconds)
{
    CTimerList timers;
    long status = 0;
    CTimer early(status, &timers, &CTimer::EmptyOnTimerExpired, nullptr, 0);
    ASSERT_EQ(0, status);
    CTimer late(status, &timers, &CTimer::EmptyOnTimerExpired, nullptr, 0);
    ASSERT_EQ(0, status);

    EXPECT_EQ(2000u, ConnectMgr::eventWaitMs(timers));  // none runs
    ASSERT_EQ(0, late.StartTimer(5000));
    EXPECT_EQ(2000u, ConnectMgr::eventWaitMs(timers));
    ASSERT_EQ(0, early.StartTimer(300));
    const unsigned long wait = ConnectMgr::eventWaitMs(timers);
    EXPECT_LE(wait, 300u);
    EXPECT_GT(wait, 0u);
    ASSERT_EQ(0, early.StartTimer(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(0u, ConnectMgr::eventWaitMs(timers));  // overdue
}

// ---- the inbox

// A redirect frame as the agent sends it; an empty address is left out.
CIpcMessage* redirectFrame(const std::string& address, const std::string& primary, const std::string& secondary)
{
    long status = 0;
    CRedirectTlv redirect(status);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, redirect.SetRedirectAddress(address));
    if (!primary.empty()) {
        EXPECT_EQ(0, redirect.SetPrimaryIPAddress(primary));
    }
    if (!secondary.empty()) {
        EXPECT_EQ(0, redirect.SetSecondaryIPAddress(secondary));
    }
    CIpcMessage* frame = nullptr;
    EXPECT_EQ(0, redirect.getIpcMessage(frame));
    return frame;
}

TEST_F(ConnectMgrAttached, MessageBeforeTheThreadIsHandledByItsFirstPass)
{
    startAgent("");
    app = std::make_unique<App>();
    data().setServerCertThumbprint("AB12");
    CIpcMessage* frame = redirectFrame("redirected.example", "127.0.0.9", "127.0.0.10");
    ASSERT_NE(nullptr, frame);
    // No thread yet: the copy is queued and the caller goes on at once.
    EXPECT_EQ(0, mgr().SetInboundIpcMessage(frame, true));
    frame->destroyIpcMessage();
    EXPECT_EQ(1u, ConnectMgrInspector::queuedMessages(mgr()));

    ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    ConnectMgr& m = mgr();
    ASSERT_TRUE(waitFor([&] { return ConnectMgrInspector::queuedMessages(m) == 0; }));
    // Taken off the queue means taken up by this pass; the join waits for
    // the pass, so the connection data is read after its writes.
    app->detach();
    ConnectIfcData& redirected = ConnectMgrInspector::data(m);
    EXPECT_EQ("https://redirected.example", redirected.getURL().substr(0, 26));
    EXPECT_EQ("127.0.0.9", std::string(redirected.getPrimaryHostAddr().getIPAddrStr()));
    EXPECT_EQ("127.0.0.10", std::string(redirected.getSecondaryHostAddr().getIPAddrStr()));
    EXPECT_FALSE(redirected.hasServerCertHash());
}

TEST_F(ConnectMgrAttached, RedirectPushedByTheAgentAndAMissingAttribute)
{
    struct Case {
        const char* name;
        const char* args;  // JSON list of the addresses sent
        bool addressesUpdated;
        const char* failedAt;  // the call a failure is logged under
    };
    const Case cases[] = {
        {"both addresses", R"(["127.0.0.7", "127.0.0.8"])", true, nullptr},
        {"no primary address", R"([])", false, "CRedirectTlv::GetPrimaryIPAddress"},
        {"no secondary address", R"(["127.0.0.7"])", false, "CRedirectTlv::GetSecondaryIPAddress"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->clear();
        // The notice behind the redirect reaches the application only after
        // the IPC thread has put the redirect on the manager's queue.
        attach(std::string(R"({"afterFirstState": [{"kind": "redirect", "server": "moved.example", "args": )") +
               c.args + R"(}, {"kind": "userMessage", "userMessageType": 2, "text": "after the redirect"}]})");
        ConnectMgr& m = mgr();
        ASSERT_TRUE(app->pumpUntil("notice 2 after the redirect"));
        ASSERT_TRUE(waitFor([&] { return ConnectMgrInspector::queuedMessages(m) == 0; }));
        app->detach();  // joins the thread, which finishes the pass that took the redirect
        if (c.failedAt != nullptr) {
            EXPECT_TRUE(logged(c.failedAt));
        }
        // The URL is the first step and is taken in every case.
        EXPECT_EQ("https://moved.example", ConnectMgrInspector::data(m).getURL().substr(0, 21));
        const std::string primary = ConnectMgrInspector::data(m).getPrimaryHostAddr().getIPAddrStr();
        EXPECT_EQ(c.addressesUpdated, primary == "127.0.0.7");
        const std::string secondary = ConnectMgrInspector::data(m).getSecondaryHostAddr().getIPAddrStr();
        EXPECT_EQ(c.addressesUpdated, secondary == "127.0.0.8");
        app.reset();
        agentSim.stop();
    }
}

TEST_F(ConnectMgrAttached, DownloaderRequestsAreAnsweredOnTheCallersThreadInBothModels)
{
    attach();
    // An IPsec session needs nothing of a gateway exchange for its answer.
    ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_IPSEC);
    size_t answers = 0;
    for (bool eventModel : {true, false}) {
        for (int id : {MESSAGE_ID_REQUEST_DNLDR_ARGS, MESSAGE_ID_REQUEST_DNLDR_ARGS_MGMT}) {
            SCOPED_TRACE(std::to_string(id) + (eventModel ? " event model" : " direct model"));
            CIpcResponseInfo routing(nullptr, 0, 0);
            CIpcMessage* frame = nullptr;
            ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, static_cast<IPC_MESSAGE_ID>(id),
                                                      MESSAGE_TYPE_CONNECTING_APP_BOUND, routing, false));
            {
                // Held, the manager's thread can take nothing off its queue:
                // an empty queue after the call means the call answered.
                CAutoLock hold(ConnectMgrInspector::connectLock(mgr()));
                EXPECT_EQ(0, mgr().SetInboundIpcMessage(frame, eventModel));
                EXPECT_EQ(0u, ConnectMgrInspector::queuedMessages(mgr()));
            }
            frame->destroyIpcMessage();
            ++answers;
            EXPECT_TRUE(waitFor([&] { return frames(MESSAGE_ID_DOWNLOADER_ARGS).size() >= answers; }));
        }
    }
    EXPECT_EQ(answers, frames(MESSAGE_ID_DOWNLOADER_ARGS).size());
}

// Other threads change the conversation while the manager's thread reads
// it (here: answering queued downloader requests, which read the logout address,
// the proxy and the aggregate-auth state): each change reaches it whole, in
// the order made, and only through that thread. The thread sanitizer
// reports the race where a change is written in place.
TEST_F(ConnectMgrAttached, WhatOtherThreadsChangeReachesTheConversationOnTheManagersThread)
{
    attach();
    ConnectMgr& m = mgr();
    ConnectMgrInspector::setConnectionType(m, ConnectMgr::CONNTYPE_IPSEC);
    ConnectMgrInspector::setAggAuthInUse(m, true);
    // The last change made, for the answer given after it.
    std::atomic<int> made{0};
    struct Case {
        const char* name;
        std::function<void(int)> change;  // the i-th change, on another thread
        std::function<void(const ptree&)> check;  // the answer after the last
    };
    const Case cases[] = {
        {"the agent's logout address",
         [&](int i) { m.setExternalSSOLogoutUrlFromAgent("https://idp.example.com/slo/" + std::to_string(i)); },
         [&](const ptree& last) {
             EXPECT_EQ("https://idp.example.com/slo/" + std::to_string(made),
                       last.get<std::string>("attrs.externalSsoLogoutUrl", "none"));
         }},
        {"proxy credentials the user answered",
         [&](int i) {
             ProxyIfc proxy(BasicProxy, false);
             proxy.setProxyHostData("proxy" + std::to_string(i) + ".example", "3128");
             m.setProxyCredentials(proxy);
         },
         [&](const ptree& last) {
             EXPECT_EQ("proxy" + std::to_string(made) + ".example", last.get<std::string>("attrs.proxyHost", "none"));
         }},
        {"an IPsec group change",
         [&](int i) { m.setNewTunnelGroup("group" + std::to_string(i)); },
         [&](const ptree& last) {
             // It forgot the single sign-on values of the old group.
             EXPECT_EQ("none", last.get<std::string>("attrs.externalSsoLogoutUrl", "none"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = frames(MESSAGE_ID_DOWNLOADER_ARGS).size();
        // Changes go on until the manager's thread has answered every
        // request, so that they meet its reads.
        std::atomic<bool> answered{false};
        made = 0;
        std::thread other([&] {
            for (int i = 1; i < 2 || !answered; ++i) {
                c.change(i);
                made = i;
            }
        });
        for (int i = 0; i < 20; ++i) {
            askOnTheManagersThread();
        }
        const bool all = waitFor([&] { return frames(MESSAGE_ID_DOWNLOADER_ARGS).size() >= before + 20; });
        answered = true;
        other.join();
        ASSERT_TRUE(all);
        askOnTheManagersThread();  // answered after the last change
        ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_DOWNLOADER_ARGS).size() == before + 21; }));
        c.check(frames(MESSAGE_ID_DOWNLOADER_ARGS).back());
    }
}

// ---- the idle timer

TEST_F(ConnectMgrAttached, IdleTimerIsArmedForEveryPromptButTheStatePrompt)
{
    // The real lengths, so that what is left cannot have run out meanwhile.
    setenv("QUILLON_TEST_TIMEOUT_SCALE", "1", 1);
    TestSeams::Reload();
    attach();
    struct Case {
        ConnectPromptType type;
        uint32_t gatewaySeconds;
        unsigned long armedMs;  // 0: left as it was (stopped)
    };
    const Case cases[] = {
        {STATUS, 0, 0},
        {SINGLESIGNON, 0, 1800000},
        {CREDENTIALS, 0, 180000},
        {SINGLESIGNON, 45, 45000},
        {CREDENTIALS, 45, 45000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.gatewaySeconds));
        mgr().cancelAuthIdleTimer();
        data().setAuthIdleTimeoutSeconds(c.gatewaySeconds);
        ConnectPromptInfo prompt(std::string("Connect"));
        prompt.setConnectPromptType(c.type);
        // Taken before the timer is armed, read after what is left: what is
        // left and the time gone together make the armed length, however
        // slow the machine (each reading may lose a truncated millisecond).
        const uint64_t before = CTimeVal::MonotonicMs();
        mgr().onUserPromptRequested(prompt);
        EXPECT_EQ(c.armedMs != 0, ConnectMgrInspector::idleTimerRunning(mgr()));
        if (c.armedMs != 0) {
            const unsigned long left = ConnectMgrInspector::idleTimerMsLeft(mgr());
            const uint64_t gone = CTimeVal::MonotonicMs() - before;
            EXPECT_LE(left, c.armedMs);
            EXPECT_GE(left + gone + 1, c.armedMs);
        }
    }
    mgr().cancelAuthIdleTimer();
}

// A prompt shown on another thread arms the timer with the gateway's value
// while the manager's thread takes a new one from a reply: a race the
// thread sanitizer reports unless the value is shared safely.
TEST_F(ConnectMgrAttached, IdleTimerArmedOffTheManagersThreadReadsTheGatewayValueWhole)
{
    attach();
    ConnectIfcData& d = data();
    std::thread replies([&d] {
        for (uint32_t seconds = 1; seconds <= 2000; ++seconds) {
            d.setAuthIdleTimeoutSeconds(3600 + seconds % 2);
        }
    });
    ConnectPromptInfo prompt(std::string("Connect"));
    prompt.setConnectPromptType(CREDENTIALS);
    for (int i = 0; i < 2000; ++i) {
        mgr().onUserPromptRequested(prompt);
    }
    replies.join();
    mgr().onUserPromptRequested(prompt);
    const unsigned long left = ConnectMgrInspector::idleTimerMsLeft(mgr());
    EXPECT_LE(left, 3601000ul);
    EXPECT_GT(left, 1800000ul);
    mgr().cancelAuthIdleTimer();
}

TEST_F(ConnectMgrAttached, IdleTimerExpiryCancelsTheAuthenticationOnTheManagersThread)
{
    attach();
    data().setAuthIdleTimeoutSeconds(1);
    // The prompt belongs to an attempt the gateway is logging in: the agent
    // hears of the end of an attempt only.
    mgr().publishPhase(AttemptPhase::Contacting);
    ConnectPromptInfo prompt(std::string("Connect"));
    prompt.setConnectPromptType(CREDENTIALS);
    mgr().onUserPromptRequested(prompt);
    ASSERT_TRUE(waitFor([&] { return logged("AuthIdleTimer fired"); }));
    // The cancel runs on the manager's thread and tells the agent once.
    ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == 1; }));
    EXPECT_TRUE(mgr().isAuthCancelled());
    EXPECT_TRUE(logged("Authentication cancelled"));
    EXPECT_FALSE(ConnectMgrInspector::idleTimerRunning(mgr()));
}

// ---- failure reporting

TEST_F(ConnectMgrAttached, EachFailureEndsWithExactlyOneNoticeToTheAgent)
{
    attach();
    // The profile of the host is the current one.
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    struct Case {
        ConnectMgr::eNotifyAgentConnectFailType recorded;
        int notice;
        bool failedFlag;
    };
    const Case cases[] = {
        {ConnectMgr::NOTIFY_AGENT_NONE, MESSAGE_ID_NAPT_CONNECT_CANCELED, false},
        {ConnectMgr::NOTIFY_AGENT_CANCELED, MESSAGE_ID_NAPT_CONNECT_CANCELED, false},
        {ConnectMgr::NOTIFY_AGENT_FAILED, MESSAGE_ID_NAPT_CONNECT_FAILURE, true},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recorded);
        mgr().setConnectRequestFailed(false);
        mgr().setNotifyAgentOfConnectFailure(c.recorded);
        EXPECT_EQ(0, mgr().HandleConnectFailures("gw" + std::to_string(c.recorded) + ".example"));
        ++sent;
        ASSERT_TRUE(waitFor([&] {
            return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() + frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size() ==
                   sent;
        }));
        const std::vector<ptree> notices = frames(c.notice);
        ASSERT_FALSE(notices.empty());
        EXPECT_EQ("gw" + std::to_string(c.recorded) + ".example",
                  notices.back().get<std::string>("attrs.hostAddress", ""));
        EXPECT_EQ("corp.xml", notices.back().get<std::string>("attrs.profileName", "missing"));
        EXPECT_EQ(c.failedFlag, mgr().isConnectRequestFailed());
    }
    // The record is consumed: the next ending without a failure is a cancel.
    mgr().HandleConnectFailures("again.example");
    ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED).size() == 3; }));
    EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_FAILURE).size());
}

TEST_F(ConnectMgrAttached, ErrorNoticesFollowTheSuppressionRules)
{
    attach();
    struct Case {
        const char* name;
        bool suppress;
        const char* status;
        bool checkSuppression;
        std::vector<std::string> seen;
    };
    // The client suppresses pop-ups only for connects it did not start
    // itself; this one did, so only an explicit request makes a warning.
    const Case cases[] = {
        {"an error", false, "", false, {"notice 0 Failed."}},
        {"a status first, then the error", false, "Status text", false, {"notice 3 Status text", "notice 0 Failed."}},
        {"suppression asked: a warning", true, "", false, {"notice 2 Failed."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = app->seen().size();
        mgr().errorNotice("Failed.", c.suppress, c.status);
        ASSERT_TRUE(app->pumpUntil(c.seen.back()));
        const std::vector<std::string> all = app->seen();
        std::vector<std::string> notices;
        for (size_t i = before; i < all.size(); ++i) {
            if (all[i].rfind("notice", 0) == 0) {
                notices.push_back(all[i]);
            }
        }
        EXPECT_EQ(c.seen, notices);
    }
    mgr().showConnectError("Connect failed.", false, true);
    EXPECT_TRUE(app->pumpUntil("notice 0 Connect failed."));
    EXPECT_FALSE(app->isOperatingMode(ErrorSuppressed));
    // A network issue replaces the text.
    app->setOperatingMode(NetworkIssue);
    app->setNetworkStates(NES_NO_NETWORK_INTERFACE, NCS_UNRESTRICTED, NT_UNTRUSTED, false, false);
    mgr().showConnectError("Connect failed.", false, false);
    EXPECT_TRUE(app->pumpUntil(
        "notice 0 Could not connect to server.  Please verify Internet connectivity and server address."));
}

TEST_F(ConnectMgrAttached, ClientServicesPortOnlyForIPsec)
{
    attach();
    struct Case {
        const char* port;
        const char* expectedPort;
        bool httpRefused;
        bool warned;
    };
    const Case cases[] = {
        {"443", "4444", false, false}, {"8443", "8443", false, false}, {"0", "4444", true, false},
        {"abc", "4444", false, true},  {"65536", "4444", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        store->clear();
        data().setHost("ike.example:4444");
        delete ConnectMgrInspector::takeConnectIfc(mgr());
        // On an SSL connection nothing changes.
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_SSL);
        mgr().handleClientServicesPort(c.port);
        EXPECT_EQ("4444", data().getPort());
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_IPSEC);
        mgr().handleClientServicesPort(c.port);
        EXPECT_EQ(c.expectedPort, data().getPort());
        EXPECT_EQ(c.httpRefused, logged("HTTP access is not allowed due to SG policy."));
        EXPECT_EQ(c.httpRefused, mgr().getConnectIfc()->getHttpNotAllowed());
        EXPECT_EQ(c.warned, logged("Invalid Client Services port (" + std::string(c.port) + "), defaulting to: 4444"));
    }
}

TEST_F(ConnectMgrAttached, DelayAfterAFailureOrACertificateDisconnect)
{
    attach();
    // Nothing failed, no disconnect: no delay.
    EXPECT_FALSE(mgr().connectNeedsDelay("main.example"));
    // A certificate-authenticated connection to the default host was
    // disconnected just now: the next connect to it waits, once.
    std::string host = "Main";
    app->setDefaultHost(host);
    CTimeVal now;
    now.TimeStamp();
    app->resetLastDisconnectTime(static_cast<time_t>(now.GetSeconds()));
    mgr().setLastConnectType(CERTIFICATE);
    const std::string defaultHost = app->getDefaultHostName();
    EXPECT_FALSE(mgr().connectNeedsDelay("other.example"));
    EXPECT_TRUE(mgr().connectNeedsDelay(defaultHost));
    EXPECT_FALSE(mgr().connectNeedsDelay(defaultHost));
    // Not after a credentials prompt.
    app->resetLastDisconnectTime(static_cast<time_t>(now.GetSeconds()));
    mgr().setLastConnectType(CREDENTIALS);
    EXPECT_FALSE(mgr().connectNeedsDelay(defaultHost));
}

TEST_F(ConnectMgrAttached, OnlyARepeatWithinThreeSecondsOfAFailureToTheSameHostWaits)
{
    attach();
    ConnectMgrInspector::endFailedAttempt(mgr(), "failed.example");
    EXPECT_TRUE(mgr().connectNeedsDelay("failed.example"));
    EXPECT_FALSE(mgr().connectNeedsDelay("other.example"));
    // The stamp and the check read one clock: a failure three seconds back
    // no longer delays, however the wall clock stands.
    ConnectMgrInspector::ageConnectFailure(mgr(), 3);
    EXPECT_FALSE(mgr().connectNeedsDelay("failed.example"));
    ConnectMgrInspector::ageConnectFailure(mgr(), 3600);
    EXPECT_FALSE(mgr().connectNeedsDelay("failed.example"));
}

// ---- connection set-up

TEST_F(ConnectMgrAttached, BackupHostsFromTheEntryElseTheInitialSettingsThenTheSelection)
{
    attach();
    struct Case {
        const char* host;
        std::vector<std::string> ahs;
        std::list<std::string> backups;
    };
    const Case cases[] = {
        {"Main", {}, {"b1.example", "b2.example"}},
        {"Plain", {}, {"init-backup.example"}},
        // The first selected host is the one contacted; at most four follow.
        {"Main",
         {"Plain", "Ike", "H3", "H4", "H5", "Lower", "Main"},
         {"b1.example", "b2.example", "ike.example", "h3.example", "h4.example", "h5.example"}},
        {"Main", {"Plain"}, {"b1.example", "b2.example"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        app->ahs = c.ahs;
        mgr().setBackupHostList(c.host);
        EXPECT_EQ(c.backups, mgr().getBackupHostList());
    }
    EXPECT_EQ("b1.example", mgr().getNextBackupServer());
    EXPECT_EQ((std::list<std::string>{"b2.example"}), mgr().getBackupHostList());
    // A host no profile defines has the default settings: no backups.
    mgr().setBackupHostList("unknown.example");
    EXPECT_EQ(std::list<std::string>{}, mgr().getBackupHostList());
    EXPECT_EQ("", mgr().getNextBackupServer());
}

TEST_F(ConnectMgrAttached, ConvertedHostKeepsPortAndLocation)
{
    attach();
    const std::pair<const char*, const char*> cases[] = {
        {"vpn.example", "vpn.example"},
        {"vpn.example:8443", "vpn.example:8443"},
        {"vpn.example/grp", "vpn.example/grp"},
        {"https://vpn.example:444/a/b", "vpn.example:444/a/b"},
        {"vpn.example/", "vpn.example"},
        {"[fd00::1]:443", "[fd00::1]:443"},
    };
    for (const auto& c : cases) {
        data().reset();
        data().setHost(c.first);
        std::string converted;
        mgr().getConvertedHost(converted);
        EXPECT_EQ(c.second, converted) << c.first;
    }
}

TEST_F(ConnectMgrAttached, GroupUrlIsAHostWithAPathOrNoneThatNoProfileEntryNames)
{
    attach();
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"Main", false},  // the profile gives it an address of its own
        {"vpn.example/grp", true},
        {"vpn.example", true},
        {"vpn.example/", false},
    };
    for (const auto& c : cases) {
        mgr().SetConnectHost(c.first);
        EXPECT_EQ(c.second, mgr().isConnectHostAGroupURL()) << c.first;
    }
}

TEST_F(ConnectMgrAttached, SetUpTable)
{
    attach();
    struct Case {
        const char* host;
        const char* group;  // requested before the set-up
        std::string contacted;
        ConnectProtocolType protocol;
        std::vector<std::string> inInit;
    };
    const Case cases[] = {
        {"Main", "", "main.example", PROTOCOL_TYPE_SSL,
         {"aggregate-auth-version=\"2\"", "<group-access>https://main.example"}},
        {"Main", "Lab", "main.example", PROTOCOL_TYPE_SSL, {"<group-select>Lab</group-select>"}},
        // A posture token is kept with the host as written.
        {"Plain#rlmtoken=abc", "", "Plain", PROTOCOL_TYPE_SSL, {}},
        {"Plain", "", "10.1.1.1", PROTOCOL_TYPE_SSL, {}},
        {"Ike", "", "ike.example", PROTOCOL_TYPE_IPSEC, {"<group-access>ikegroup</group-access>"}},
        {"Lower", "", "lower.example", PROTOCOL_TYPE_SSL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " " + c.group);
        mgr().setConnectGroup(c.group);
        ASSERT_EQ(0, mgr().setConnectionData(c.host));
        EXPECT_EQ(c.contacted, data().getHost());
        EXPECT_EQ(c.protocol, data().getProtocolType());
        EXPECT_EQ("1", data().getAggAuthFlag());
        const std::string init = data().getAggAuthRequest();
        for (const std::string& part : c.inInit) {
            EXPECT_NE(std::string::npos, init.find(part)) << init;
        }
        // A requested group is used once.
        EXPECT_EQ("", mgr().getConnectGroup());
        if (c.group[0] != 0) {
            ASSERT_EQ(0, mgr().setConnectionData(c.host));
            EXPECT_EQ(std::string::npos, data().getAggAuthRequest().find("<group-select>"));
        }
        // No client certificate: the candidate list is empty.
        EXPECT_FALSE(data().hasClientAuthCert());
    }
}

TEST_F(ConnectMgrAttached, GroupAccessOfAnIPsecPeerWithoutUserGroupIsTheLastPathSegment)
{
    attach();
    data().reset();
    data().setHost("lower.example/outer/inner");
    data().setProtocolType(PROTOCOL_TYPE_IPSEC);
    std::string select;
    std::string access;
    mgr().getGroupInfo(select, access, false);
    EXPECT_EQ("", select);
    EXPECT_EQ("inner", access);
    // Without a requested group the stored default group is selected.
    const auto setGroup = [this](const std::string& group) {
        ASSERT_TRUE(mgr().changeUserPreferences([&group](UserPreferences& user) { user.setDefaultGroup(group); }));
    };
    setGroup("Def");
    mgr().getGroupInfo(select, access, false);
    EXPECT_EQ("Def", select);
    EXPECT_EQ("inner", access);
    setGroup("");
    // The fall-back takes the group cached by the last first request.
    mgr().setConnectGroup("Lab");
    mgr().getGroupInfo(select, access, false);
    mgr().setConnectGroup("");
    mgr().getGroupInfo(select, access, true);
    EXPECT_EQ("Lab", select);
    EXPECT_EQ("", access);
}

// ---- the connect-host notice

TEST_F(ConnectMgrAttached, ConnectHostNoticeAndItsAnswer)
{
    attach(R"({"connectHost": {"primaryAddress": "127.0.0.2", "deviceName": "box", "platformVersion": "6.1",
                               "deviceUniqueId": "U1"}})");
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    EXPECT_EQ(0, mgr().NotifyAgentOfConnectHostCB("main.example", true));

    const std::vector<ptree> notices = frames(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(1u, notices.size());
    const ptree& attrs = notices[0].get_child("attrs");
    EXPECT_EQ("main.example", attrs.get<std::string>("hostAddress", ""));
    EXPECT_EQ("corp.xml", attrs.get<std::string>("profileName", ""));
    EXPECT_EQ("SSL", attrs.get<std::string>("hostProtocol", ""));
    EXPECT_EQ(std::to_string(getpid()), attrs.get<std::string>("uiPid", ""));
    EXPECT_EQ("1", attrs.get<std::string>("determineProxy", ""));
    EXPECT_EQ("0", attrs.get<std::string>("tunnelScope", ""));

    EXPECT_EQ("main.example", mgr().getConnectHostFqdn());
    EXPECT_EQ("127.0.0.2", std::string(data().getPrimaryHostAddr().getIPAddrStr()));
    // The device identity is in the rebuilt first request, in its order.
    const std::string init = data().getAggAuthRequest();
    EXPECT_NE(std::string::npos, init.find("computer-name=\"box\"")) << init;
    EXPECT_NE(std::string::npos, init.find("platform-version=\"6.1\"")) << init;
    EXPECT_NE(std::string::npos, init.find("unique-id=\"U1\"")) << init;
}

TEST_F(ConnectMgrAttached, ConnectHostAnswersThatStopTheAttempt)
{
    struct Case {
        const char* name;
        const char* scenario;
        long status;
        bool invalidAnswer;
        bool waitRanOut;  // no answer counted, so the wait ran its full length
    };
    const Case cases[] = {
        {"refused", R"({"connectHost": {"continue": false, "stopReason": 9}})", CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT,
         false, false},
        {"no answer", R"({"connectHost": {"ignore": true}})", CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT, true, true},
        {"an answer for another host", R"({"connectHost": {"answerHost": "other.example"}})",
         CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT, true, true},
        // Names no host, so it is no other host's: it ends the wait as an
        // invalid answer instead of letting the wait run out.
        {"an answer without a host", R"({"connectHost": {"omitHost": true}})", CONNECTMGR_ERROR_NO_RESPONSE_FROM_AGENT,
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        store->clear();
        attach(c.scenario);
        ASSERT_EQ(0, mgr().setConnectionData("Main"));
        EXPECT_EQ(c.status, mgr().NotifyAgentOfConnectHostCB("main.example", false));
        EXPECT_EQ(1u, frames(MESSAGE_ID_NAPT_CONNECT_HOST).size());
        EXPECT_EQ(c.invalidAnswer, data().getResponseType() == ConnectIfcData::Response_UninitializedConnectParms);
        EXPECT_EQ(c.invalidAnswer, logged("Invalid agent response"));
        // A refusal is the agent's decision, not a fault: no log of it here.
        EXPECT_EQ(c.invalidAnswer, logged("ConnectMgr::processNotifyAgentConnectResponse"));
        EXPECT_EQ(c.waitRanOut, logged("could not be obtained from VPN Agent"));
        // The early returns leave the last notified host as it was.
        EXPECT_EQ("", mgr().getConnectHostFqdn());
        app.reset();
        agentSim.stop();
    }
}

// The agent asks for a connect as soon as the client has its first state,
// while attach is still finishing: the request waits for attach, whose own
// auto-connect check then makes the connect to the default host.
TEST_F(ConnectMgrAttached, AgentConnectRequestDuringAttachIsMadeByAttach)
{
    attach(R"({"afterFirstState": [{"kind": "initiateConnect"}],
               "connectHost": {"continue": false, "stopReason": 9}})");
    ASSERT_TRUE(app->pumpUntil([&] { return !frames(MESSAGE_ID_NAPT_CONNECT_HOST).empty(); }));
    const std::vector<ptree> notices = frames(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(1u, notices.size());
    EXPECT_EQ("main.example", notices[0].get<std::string>("attrs.hostAddress", ""));
    EXPECT_FALSE(logged("Called when API service not ready."));
}

TEST_F(ConnectMgrAttached, ProxyStringOfTheAnswerFillsThePublicProxyList)
{
    attach(R"({"connectHost": {"proxyString": "127.0.0.1:3128;http=10.0.0.5:80;[::1]:8080"}})");
    ASSERT_EQ(0, mgr().setConnectionData("Main"));
    EXPECT_EQ(0, mgr().NotifyAgentOfConnectHostCB("main.example", true));
    CPublicProxiesCommon* proxies = CPublicProxiesCommon::acquireInstance();
    ASSERT_NE(nullptr, proxies);
    std::vector<std::string> entries;
    bool first = true;
    while (proxies->NextProxyServer(first)) {
        const CProxyServer& p = proxies->GetCurProxyServer();
        entries.push_back(p.GetHostName() + ":" + std::to_string(p.GetPort()));
    }
    proxies->releaseInstance();
    // A plain-HTTP entry is refused; the others keep their order.
    EXPECT_EQ((std::vector<std::string>{"127.0.0.1:3128", "::1:8080"}), entries);
}

}  // namespace
