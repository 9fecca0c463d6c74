// The event manager with a recording application: when EventAvailable is
// raised, the priority order of delivery, slot coalescing, the single-logout
// rule, and stores from several threads at once.
#include "Api/EventMgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Api/ApplicationCallbacks.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/i18n/MsgWithArg.h"
#include "TestSeams.h"
#include "support/NeutralClientHub.h"

namespace {

// Records each callback as one line, and how often EventAvailable came.
class RecordingApp : public ApplicationCallbacks, public testsupport::NeutralClientHub {
public:

    std::vector<std::string> lines()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return m_lines;
    }
    void clear()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_lines.clear();
    }

    std::atomic<int> eventAvailable{0};
    std::atomic<bool> connectActive{false};
    EventMgr* mgr = nullptr;
    // Run inside the next NoticeCB, once.
    std::function<void()> onNotice;
    // Run inside the next UserPromptCB, once, before the prompt is read.
    std::function<void()> onPrompt;
    std::vector<UIControlStateType> buttonStates;

    bool isConnectRequestActive() override { return connectActive; }

protected:
    void add(const std::string& line)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_lines.push_back(line);
    }
    void StatsCB(VPNStats& stats) override { (void)stats;
        add("stats"); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        add("state " + std::to_string(state) + " " + text);
    }
    void BannerCB(const std::string& banner) override { add("banner " + banner); }
    void PreConnectReminderCB(const std::string& reminder) override { add("reminder " + reminder); }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        add("notice " + std::to_string(type) + (sensitive ? " sensitive " : " ") + notice);
        if (onNotice) {
            std::function<void()> action;
            action.swap(onNotice);
            action();
        }
    }
    void ExitNoticeCB(const std::string& notice, int rc) override { add("exit " + std::to_string(rc) + " " + notice); }
    void ServiceReadyCB() override { add("ready"); }
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        if (onPrompt) {
            std::function<void()> action;
            action.swap(onPrompt);
            action();
        }
        buttonStates.push_back(prompt.getSubmitButtonState());
        add("prompt " + std::to_string(prompt.getConnectPromptType()));
    }
    void WMHintCB(WMHint hint, WMHintReason) override { add("hint " + std::to_string(hint)); }
    void deliverWebLaunchHostCB(const std::string& host) override { add("host " + host); }
    void CertBlockedCB(const std::string& server) override { add("blocked " + server); }
    void CertWarningCB(const std::string& server, const std::list<std::string>& errors, bool allowImport) override
    {
        add("warning " + server + " " + std::to_string(errors.size()) + (allowImport ? " import" : ""));
    }
    void EventAvailable() override { ++eventAvailable; }
    void RequestEndCB(RequestKind kind, RequestOutcome outcome, const std::string& reason) override
    {
        add("end " + std::to_string(kind) + " " + std::to_string(outcome) + (reason.empty() ? "" : " " + reason));
    }

private:
    std::recursive_mutex m_mutex;
    std::vector<std::string> m_lines;
};

ConnectPromptInfo promptOf(ConnectPromptType type)
{
    ConnectPromptInfo prompt("Connect");
    prompt.setConnectPromptType(type);
    return prompt;
}

class EventMgrTest : public ::testing::Test {
protected:
    RecordingApp app;
    EventMgr mgr{app, app};
};

TEST_F(EventMgrTest, EventAvailableOncePerEmptyToNonEmptyAndNoneBeforeAttach)
{
    mgr.addMessage("one", MsgType_Info, false);
    mgr.setServiceReady();
    EXPECT_EQ(0, app.eventAvailable.load()) << "nothing is raised before attach";
    mgr.setAttached();
    EXPECT_EQ(1, app.eventAvailable.load()) << "attach raises the owed notice once";
    mgr.addMessage("two", MsgType_Info, false);
    mgr.addMessage("three", MsgType_Info, false);
    EXPECT_EQ(1, app.eventAvailable.load()) << "events were already waiting";

    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"notice 3 one", "notice 3 two", "notice 3 three", "ready"}), app.lines());
    EXPECT_FALSE(mgr.isEventAvailable());

    mgr.addMessage("four", MsgType_Info, false);
    EXPECT_EQ(2, app.eventAvailable.load()) << "empty again, so the next store raises it";
}

TEST_F(EventMgrTest, AttachWithNothingWaitingRaisesNothing)
{
    mgr.setAttached();
    EXPECT_EQ(0, app.eventAvailable.load());
    mgr.setWMHint(OPEN, CONNECT);
    EXPECT_EQ(1, app.eventAvailable.load());
}

TEST_F(EventMgrTest, AfterShutdownNothingIsRaisedOrDelivered)
{
    mgr.setAttached();
    mgr.setShutdown();
    mgr.addMessage("late", MsgType_Error, false);
    mgr.setBanner("late banner");
    EXPECT_EQ(0, app.eventAvailable.load());
    mgr.ProcessEvents();
    EXPECT_TRUE(app.lines().empty());
    EXPECT_TRUE(mgr.isEventAvailable()) << "kept until destruction";
}

TEST_F(EventMgrTest, DeliversInPriorityOrder)
{
    mgr.setAttached();
    std::list<std::string> errors{"expired", "name mismatch"};
    VPNStats stats;
    mgr.setCertBlocked("blocked.example");
    mgr.setCertWarning("warned.example", errors, true);
    mgr.setPreConnectReminder("remember");
    mgr.setBanner("welcome");
    mgr.setActiveHost("active.example");
    mgr.setStats(&stats);
    mgr.setServiceReady();
    EXPECT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    mgr.addMessage("a notice", MsgType_Warn, true);
    EXPECT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false));
    mgr.setWMHint(OPEN, CONNECT);
    mgr.setExitNotice("bye", 3);

    mgr.ProcessEvents();
    // The certificate warning is delivered before the blocked question; the
    // two share the server field, so the blocked one names the later server.
    EXPECT_EQ((std::vector<std::string>{"exit 3 bye", "hint 1", "state 0 Connecting", "notice 2 sensitive a notice",
                                        "prompt " + std::to_string(CREDENTIALS), "ready", "stats", "host active.example",
                                        "banner welcome", "reminder remember", "warning warned.example 2 import",
                                        "blocked "}),
              app.lines());
}

// A request's end comes after every event stored before it, whatever the
// priority of their kinds (a notice waits for the states, yet one stored
// before the end comes before it), and before the events stored after it.
TEST_F(EventMgrTest, ARequestEndComesAfterEverythingStoredBeforeIt)
{
    const std::string end = "end " + std::to_string(RequestKind_Connect) + " " +
                            std::to_string(RequestOutcome_Done);
    struct Case {
        const char* what;
        std::function<void(EventMgr&)> before;
        std::vector<std::string> beforeLines;
    };
    VPNStats stats;
    const Case cases[] = {
        {"a notice and a state", [](EventMgr& m) {
             m.addMessage("Connected to gw.", MsgType_Info, false);
             m.setState(CONNECTED, VPNSS_NORMAL, "Connected", false);
         }, {"state 1 Connected", "notice 3 Connected to gw."}},
         {"a prompt", [](EventMgr& m) { m.setConnectPromptInfo(promptOf(CREDENTIALS)); },
          {"prompt " + std::to_string(CREDENTIALS)}},
         {"the statistics", [&stats](EventMgr& m) { m.setStats(&stats); }, {"stats"}},
         {"an exit notice and a banner", [](EventMgr& m) {
             m.setBanner("welcome");
             m.setExitNotice("bye", 2);
         }, {"exit 2 bye", "banner welcome"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        mgr.setAttached();
        c.before(mgr);
        mgr.setRequestEnd(RequestKind_Connect, RequestOutcome_Done, "");
        mgr.addMessage("after", MsgType_Info, false);
        mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", false);
        mgr.ProcessEvents();
        std::vector<std::string> expected = c.beforeLines;
        expected.push_back(end);
        expected.push_back("state 4 Disconnected");
        expected.push_back("notice 3 after");
        EXPECT_EQ(expected, app.lines());
        mgr.setState(UNKNOWN, VPNSS_NORMAL, "Unknown", false);
        mgr.ProcessEvents();
    }
}

// The exit notice is a slot of the highest priority: stored alone before a
// request's end it still comes first, and stored after it it waits for it.
TEST_F(EventMgrTest, AnExitNoticeKeepsItsPlaceAroundARequestEnd)
{
    const std::string end = "end " + std::to_string(RequestKind_Connect) + " " +
                            std::to_string(RequestOutcome_AgentTerminating) + " ending";
    mgr.setAttached();
    mgr.setExitNotice("before", 1);
    mgr.setRequestEnd(RequestKind_Connect, RequestOutcome_AgentTerminating, "ending");
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"exit 1 before", end}), app.lines());

    app.clear();
    mgr.setRequestEnd(RequestKind_Connect, RequestOutcome_AgentTerminating, "ending");
    mgr.setExitNotice("after", 2);
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{end, "exit 2 after"}), app.lines());
}

// Nothing stored after a request's end takes the place of what waits before
// it: the prompt set the request showed (a listing's form) is delivered
// before the end, a set stored after the end follows it, and a slot's newer
// value keeps the older one's place.
TEST_F(EventMgrTest, NothingStoredAfterAnEndTakesThePlaceOfWhatWaitsBeforeIt)
{
    const std::string end = "end " + std::to_string(RequestKind_GroupList) + " " + std::to_string(RequestOutcome_Done);
    const auto prompt = [](ConnectPromptType type) { return "prompt " + std::to_string(type); };
    const auto ends = [](EventMgr& m) { m.setRequestEnd(RequestKind_GroupList, RequestOutcome_Done, ""); };
    VPNStats stats;
    struct Case {
        const char* what;
        std::function<void(EventMgr&)> store;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"a status set after the end",
         [&](EventMgr& m) {
             m.setConnectPromptInfo(promptOf(CREDENTIALS));
             ends(m);
             m.setConnectPromptInfo(promptOf(STATUS));
         },
         {prompt(CREDENTIALS), end, prompt(STATUS)}},
        {"a question after the end",
         [&](EventMgr& m) {
             m.setConnectPromptInfo(promptOf(STATUS));
             ends(m);
             m.setConnectPromptInfo(promptOf(PROXY));
         },
         {prompt(STATUS), end, prompt(PROXY)}},
        {"two sets after the end: the newer follows it",
         [&](EventMgr& m) {
             m.setConnectPromptInfo(promptOf(CREDENTIALS));
             ends(m);
             m.setConnectPromptInfo(promptOf(PROXY));
             m.setConnectPromptInfo(promptOf(STATUS));
         },
         {prompt(CREDENTIALS), end, prompt(STATUS)}},
        {"a set after the end with none waiting",
         [&](EventMgr& m) {
             ends(m);
             m.setConnectPromptInfo(promptOf(PROXY));
         },
         {end, prompt(PROXY)}},
        {"statistics after the end",
         [&](EventMgr& m) {
             m.setStats(&stats);
             ends(m);
             m.setStats(&stats);
         },
         {"stats", end}},
        {"a banner after the end",
         [&](EventMgr& m) {
             m.setBanner("first");
             ends(m);
             m.setBanner("second");
         },
         {"banner second", end}},
    };
    mgr.setAttached();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.clear();
        c.store(mgr);
        mgr.ProcessEvents();
        EXPECT_EQ(c.lines, app.lines());
        EXPECT_FALSE(mgr.isEventAvailable());
    }
}

// A single logout held behind a request's end is waiting as much as one in
// the slot.
TEST_F(EventMgrTest, ASingleLogoutHeldBehindAnEndRefusesNewPrompts)
{
    mgr.setAttached();
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    mgr.setRequestEnd(RequestKind_GroupList, RequestOutcome_Done, "");
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(SINGLELOGOUT)));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setConnectPromptInfo(promptOf(STATUS)));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", true));
}

TEST_F(EventMgrTest, RequestEndsQueueInOrderWithTheirReasons)
{
    mgr.setAttached();
    mgr.setRequestEnd(RequestKind_State, RequestOutcome_AgentLost, "The connection to the VPN service was lost.");
    mgr.setRequestEnd(RequestKind_Stats, RequestOutcome_NothingToDo, "");
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"end 3 4 The connection to the VPN service was lost.", "end 4 1"}),
              app.lines());
    EXPECT_FALSE(mgr.isEventAvailable());
}

TEST_F(EventMgrTest, DisconnectedStateWaitsBehindAWaitingPrompt)
{
    mgr.setAttached();
    mgr.addMessage("notice", MsgType_Info, false);
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    ASSERT_EQ(0, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", false));
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"notice 3 notice", "prompt " + std::to_string(CREDENTIALS), "state 4 Disconnected"}),
              app.lines());

    // A later state of another kind takes the precedence away again.
    app.clear();
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    ASSERT_EQ(0, mgr.setState(DISCONNECTED, VPNSS_INDEFINITE_DELAY, "Disconnected", false));
    ASSERT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false));
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"state 4 Disconnected", "state 0 Connecting", "prompt " + std::to_string(CREDENTIALS)}),
              app.lines());
}

TEST_F(EventMgrTest, SlotsKeepTheLatestValueAndQueuesKeepEveryEntry)
{
    mgr.setAttached();
    mgr.setBanner("first");
    mgr.setBanner("second");
    VPNStats stats;
    mgr.setStats(&stats);
    mgr.setStats(&stats);
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(PROXY)));
    EXPECT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false));
    EXPECT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false));
    EXPECT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", true));
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"state 0 Connecting", "state 0 Connecting", "prompt " + std::to_string(PROXY),
                                        "stats", "banner second"}),
              app.lines());

    app.clear();
    mgr.setStats(&stats);
    mgr.setStats(nullptr);
    mgr.ProcessEvents();
    EXPECT_TRUE(app.lines().empty()) << "a withdrawn statistics event is not delivered";
}

TEST_F(EventMgrTest, SingleLogoutPromptRefusesNewPromptsAndDisconnectedState)
{
    mgr.setAttached();
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(SINGLELOGOUT)));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", false));
    EXPECT_EQ(0, mgr.setState(CONNECTING, VPNSS_NORMAL, "Connecting", false));

    // Delivered and not yet answered: still refused.
    mgr.ProcessEvents();
    ASSERT_NE(nullptr, mgr.getPendingConnectPromptInfo());
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", false));
    EXPECT_EQ(EVENTMGR_ERROR_SSO_LOGOUT_PENDING, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));

    mgr.clearPendingConnectPromptInfo();
    EXPECT_EQ(0, mgr.setState(DISCONNECTED, VPNSS_NORMAL, "Disconnected", false));
    EXPECT_EQ(DISCONNECTED, mgr.getState());
}

// In the non-event model a prompt is delivered on the library thread that
// stored it while the application answers on its own thread: an answer that
// arrives while UserPromptCB still runs lets go of the pending set, and the
// callback's set stays valid until it returns. A copy taken for the answer
// is the set's own, and an auto-submitted set may be kept pending.
TEST_F(EventMgrTest, APromptAnsweredOnAnotherThreadOutlivesItsCallback)
{
    mgr.setAttached();
    ConnectPromptInfo shown = promptOf(CREDENTIALS);
    shown.setMessage("Please log in");
    ASSERT_EQ(0, mgr.setConnectPromptInfo(shown));
    std::unique_ptr<ConnectPromptInfo> answer;
    app.onPrompt = [this, &answer] {
        std::thread answering([this, &answer] {
            answer = mgr.copyPendingConnectPromptInfo([](const ConnectPromptInfo&) { return true; });
        });
        answering.join();
    };
    mgr.ProcessEvents();
    // The callback read its set after the answer let go of it.
    EXPECT_EQ((std::vector<std::string>{"prompt 1"}), app.lines());
    ASSERT_NE(nullptr, answer);
    EXPECT_EQ("Please log in", answer->getMessage());
    EXPECT_EQ(nullptr, mgr.getPendingConnectPromptInfo());
    EXPECT_EQ(nullptr, mgr.copyPendingConnectPromptInfo());

    // Kept when the answer says so; a plain copy never lets go.
    ASSERT_EQ(0, mgr.setConnectPromptInfo(shown));
    mgr.ProcessEvents();
    EXPECT_NE(nullptr, mgr.copyPendingConnectPromptInfo([](const ConnectPromptInfo&) { return false; }));
    EXPECT_NE(nullptr, mgr.copyPendingConnectPromptInfo());
    EXPECT_NE(nullptr, mgr.getPendingConnectPromptInfo());
}

TEST_F(EventMgrTest, PromptDuringAnActiveConnectRequestHasItsButtonDisabled)
{
    mgr.setAttached();
    app.connectActive = true;
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    mgr.ProcessEvents();
    app.connectActive = false;
    ASSERT_EQ(0, mgr.setConnectPromptInfo(promptOf(CREDENTIALS)));
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<UIControlStateType>{DISABLED, ENABLED}), app.buttonStates);
}

TEST_F(EventMgrTest, EventsStoredByACallbackAreDeliveredInTheSameCall)
{
    mgr.setAttached();
    app.onNotice = [this] {
        mgr.addMessage("from the callback", MsgType_Info, false);
        mgr.setState(CONNECTED, VPNSS_NORMAL, "Connected", false);
    };
    mgr.addMessage("first", MsgType_Info, false);
    mgr.addMessage("second", MsgType_Info, false);
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"notice 3 first", "state 1 Connected", "notice 3 second",
                                        "notice 3 from the callback"}),
              app.lines());
}

// Callbacks run without the event lock. A callback that waits for a store
// on another thread (as one that submits an answer waits for the core's
// lock, which that thread holds while storing) sees it complete, and the
// event stored is delivered by the same pass, after the callback.
TEST_F(EventMgrTest, ACallbackMayWaitForAStoreMadeOnAnotherThread)
{
    mgr.setAttached();
    std::atomic<bool> stored{false};
    bool storedWhileInCallback = false;
    std::thread producer;
    app.onNotice = [&] {
        producer = std::thread([&] {
            mgr.addMessage("from another thread", MsgType_Info, false);
            stored = true;
        });
        // Bounded so that a regression fails instead of hanging.
        const auto giveUp =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<uint64_t>(30000, TestSeams::ScaledMs(30000)));
        while (!stored && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        storedWhileInCallback = stored;
    };
    mgr.addMessage("first", MsgType_Info, false);
    mgr.ProcessEvents();
    producer.join();
    EXPECT_TRUE(storedWhileInCallback);
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"notice 3 first", "notice 3 from another thread"}), app.lines());
}

TEST_F(EventMgrTest, MessageWithArgumentsIsFilledIn)
{
    mgr.setAttached();
    MsgWithArg message("Connection attempt to %s failed.");
    message.addArgument("vpn.example");
    mgr.addMessage(message, MsgType_Error, false);
    mgr.ProcessEvents();
    EXPECT_EQ((std::vector<std::string>{"notice 0 Connection attempt to vpn.example failed."}), app.lines());
}

// The lock stays on when the non-event model is chosen: three threads store
// while a fourth delivers, and the sanitizers see every access serialised.
TEST_F(EventMgrTest, LockStaysOnWhileThreadsStoreAndDeliver)
{
    mgr.setAttached();
    mgr.disableThreadLocking();
    EXPECT_TRUE(mgr.isThreadLockingEnabled());
    const int perThread = 300;
    std::atomic<bool> stop{false};
    std::thread consumer([this, &stop] {
        while (!stop) {
            mgr.ProcessEvents();
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([this, t] {
            VPNStats stats;
            for (int i = 0; i < perThread; ++i) {
                mgr.addMessage("n" + std::to_string(t), MsgType_Info, false);
                mgr.setState(i % 2 == 0 ? CONNECTING : CONNECTED, VPNSS_NORMAL, "s", false);
                mgr.setStats(&stats);
                mgr.setBanner("b");
            }
        });
    }
    for (std::thread& producer : producers) {
        producer.join();
    }
    stop = true;
    consumer.join();
    mgr.ProcessEvents();
    size_t notices = 0;
    for (const std::string& line : app.lines()) {
        notices += line.rfind("notice ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(static_cast<size_t>(3 * perThread), notices);
}

}  // namespace
