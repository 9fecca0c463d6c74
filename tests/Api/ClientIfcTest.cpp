// The public interface and the core's lifecycle, through applications
// derived from it, against agent-sim on loopback: attach and detach, the
// refusals of attach, the delivery models, notices and questions, the
// untrusted-servers marker, FIPS required by the local policy, and attach,
// events and detach from several threads.
#include "Api/ClientIfc.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "Api/PreferenceMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/VPNStats.h"
#include "Common/HttpSession/CurlGlobal.h"
#include "Common/Logging/CAppLog.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/CurlSetupProbe.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"
#include "support/TimeoutScale.h"

using testsupport::AgentSimProcess;
using testsupport::CaptureLogger;
using testsupport::CaptureStore;

namespace {

// One recorded callback. The text starts with a word for the kind of callback and continues with
// its arguments, as in "exit 7 Terminating", so tests can look for a prefix or compare the whole
// entry.
struct Delivery {
    std::string what;
    std::thread::id thread;
};

// Records every callback with the thread it ran on. With eventModel set it
// replaces EventAvailable and only notes the signal.
template <class Base>
class RecordingApp : public Base {
public:
    // With true, events wait until the test calls ProcessEvents, usually through pumpUntil. With
    // false, the base class handles EventAvailable and signalled stays false, so pumpUntil would
    // only poll its condition.
    explicit RecordingApp(bool eventModel) : m_eventModel(eventModel) {}
    // Library threads stop calling this object before its fields go.
    ~RecordingApp() override { this->detach(); }

    // Returns a copy made under the lock, so a test can walk through it while library threads go
    // on adding entries.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        return m_deliveries;
    }
    // Matches from the start of an entry: rfind with position 0 can only find the prefix at index
    // 0. "state 4" therefore accepts an entry whatever state text follows the number.
    bool delivered(const std::string& prefix)
    {
        for (const Delivery& d : deliveries()) {
            if (d.what.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    // Runs ProcessEvents on this thread whenever signalled, until the
    // condition holds; whether it did.
    bool pumpUntil(const std::function<bool()>& condition)
    {
        const auto giveUp = std::chrono::steady_clock::now() + testsupport::Patience(30000);
        while (std::chrono::steady_clock::now() < giveUp) {
            // The flag is cleared before the events are processed, not after. A signal raised
            // while ProcessEvents runs then stays set and is served on the next turn instead of
            // being lost.
            if (signalled.exchange(false)) {
                this->ProcessEvents();
            }
            // Checked on every turn, signalled or not, because some conditions depend on the log
            // or on the core's answers rather than on a new delivery.
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::atomic<bool> signalled{false};
    // While false, an exit notice is only recorded and the test process lives on. The death test
    // sets it to let the base class act on the notice.
    std::atomic<bool> defaultExit{false};
    std::atomic<int> eventAvailableCalls{0};
    // Runs inside BannerCB, on whichever thread delivers the banner. It has no lock of its own, so
    // set it before the banner is stored.
    std::function<void(const std::string&)> onBanner;

protected:
    // The callbacks below record through here. The lock is released on return, so onBanner and the
    // base class's exit handling run without it.
    void add(const std::string& what)
    {
        std::lock_guard<std::recursive_mutex> guard(m_mutex);
        m_deliveries.push_back({what, std::this_thread::get_id()});
    }
    void StatsCB(VPNStats&) override { add("stats"); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        // The state goes in as its numeric value, which is why the tests wait for entries such as
        // "state 4".
        add("state " + std::to_string(state) + " " + text);
    }
    void BannerCB(const std::string& banner) override
    {
        add("banner " + banner);
        if (onBanner) {
            onBanner(banner);
        }
    }
    void NoticeCB(const std::string& notice, MessageType type, bool sensitive) override
    {
        // The sensitive mark stands between type and text: a sensitive error reads "notice 0
        // sensitive secret token 1234", a plain info notice "notice 3 new line".
        add("notice " + std::to_string(type) + (sensitive ? " sensitive " : " ") + notice);
    }
    void ExitNoticeCB(const std::string& notice, int rc) override
    {
        // Recorded before the base class gets its turn, since that call may end the process.
        add("exit " + std::to_string(rc) + " " + notice);
        if (defaultExit) {
            Base::ExitNoticeCB(notice, rc);
        }
    }
    void ServiceReadyCB() override { add("ready"); }
    void UserPromptCB(ConnectPromptInfo&) override { add("prompt"); }
    void CertBlockedCB(const std::string& server) override { add("blocked " + server); }
    void CertWarningCB(const std::string& server, const std::list<std::string>& errors, bool allowImport) override
    {
        // Holds the number of errors, not their texts: two errors with import allowed for
        // gw.example give "warning gw.example 2 import".
        add("warning " + server + " " + std::to_string(errors.size()) + (allowImport ? " import" : ""));
    }
    // May be called on a library thread. In the event model it must not deliver anything itself,
    // so it just raises an atomic flag for the thread that runs pumpUntil.
    void EventAvailable() override
    {
        ++eventAvailableCalls;
        if (m_eventModel) {
            signalled = true;
        } else {
            Base::EventAvailable();
        }
    }

private:
    bool m_eventModel;
    std::recursive_mutex m_mutex;
    std::vector<Delivery> m_deliveries;
};

using App = RecordingApp<ClientIfc>;

// Derived straight from the interface's base: it never makes the handshake.
class BaseOnlyApp : public RecordingApp<ClientIfcBase> {
public:
    BaseOnlyApp() : RecordingApp<ClientIfcBase>(true) {}
};

class ClientIfcTest : public publicclient::PublicClientTest {
protected:
    // Starts the simulator with no extra arguments. Tests that don't call this run without an
    // agent, which attach tolerates.
    void startAgent() { startAgentWith({}); }
};

TEST_F(ClientIfcTest, AttachDeliversServiceReadyAndStateOnTheApplicationsThreadAndDetachIsFinal)
{
    startAgent();
    App app(true);
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(app.isOperatingMode(CLI));
    EXPECT_TRUE(app.isUsingEventModel());
    EXPECT_TRUE(logged("Client[2] successfully attached to Agent."));

    // Both callbacks have to arrive before the loop below, otherwise it could pass without having
    // looked at them.
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("ready") && app.delivered("state 4"); }));
    for (const Delivery& d : app.deliveries()) {
        EXPECT_EQ(std::this_thread::get_id(), d.thread) << d.what;
    }

    // A second attach touches nothing.
    const size_t attachLines = loggedCount("successfully attached to Agent.");
    // The repeated call still answers true. The number of attach lines taken just before must stay
    // the same, which shows that no second attach to the agent took place.
    EXPECT_TRUE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(logged("Already attached"));
    EXPECT_EQ(attachLines, loggedCount("successfully attached to Agent."));
    EXPECT_FALSE(logged("Programming error: Attach already called."));

    // Detach may be repeated: two calls leave a single shutdown line. The destructor of
    // RecordingApp relies on this too, as it calls detach once more.
    app.detach();
    app.detach();
    EXPECT_EQ(1u, loggedCount("Shutting down vpnapi"));
    EXPECT_TRUE(app.isEventShutdown());

    // An object that was detached can't be attached again; an application needs a new one.
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(logged("Improper use of API. Attach may not be called after detach."));
    EXPECT_TRUE(logged("ClientIfcBase::attach failure"));
}

TEST_F(ClientIfcTest, AttachRefusals)
{
    {
        BaseOnlyApp app;
        EXPECT_FALSE(app.attach(ClientType_CLI, true, true, false));
        EXPECT_TRUE(logged("Improper use of API. ClientIfc is the intended interface to the API."));
    }
    {
        App app(true);
        EXPECT_FALSE(app.attach(ClientType_MGMT, true, true));
        EXPECT_TRUE(logged("Unsupported client type - 3"));
        // The refused client type must not leave its operating mode behind.
        EXPECT_FALSE(app.isOperatingMode(Management));
    }
}

// No FIPS provider exists here: FIPS mode cannot be enabled, and the
// application hears why, on its own thread, before attach answers.
TEST_F(ClientIfcTest, FipsThatCannotBeEnabledFailsAttachWithItsNotices)
{
    startAgent();
    App app(true);
    // Has to come before attach, which is where FIPS mode is tried and its failure reported.
    app.setOperatingMode(FIPS);
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    // Nothing has been pumped here, so whatever is in the list was delivered before attach
    // returned.
    const std::vector<Delivery> all = app.deliveries();
    // An assertion rather than an expectation, because the next lines read entries 0 and 1.
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(0u, all[0].what.rfind("notice 0 ", 0)) << all[0].what;
    // The exit notice repeats the text of the error notice: "notice 0 X" must be followed by "exit
    // 0 X". The check after it makes sure that X isn't empty.
    EXPECT_EQ("exit 0 " + all[0].what.substr(std::string("notice 0 ").size()), all[1].what);
    EXPECT_GT(all[0].what.size(), std::string("notice 0 ").size());
    EXPECT_EQ(std::this_thread::get_id(), all[0].thread);
    EXPECT_FALSE(app.delivered("ready"));
    EXPECT_TRUE(logged("ClientIfcBase::attach failure"));
}

TEST_F(ClientIfcTest, FipsRequiredByTheLocalPolicyFailsAttach)
{
    // The policy must be on disk before the application is constructed: the mode is already set
    // when it is checked ahead of attach.
    root.write("GlimmerwayLocalPolicy.xml",
               "<?xml version=\"1.0\"?>\n<GlimmerwayLocalPolicy><FipsMode>true</FipsMode></GlimmerwayLocalPolicy>\n");
    App app(true);
    EXPECT_TRUE(app.isOperatingMode(FIPS));
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(app.delivered("notice 0 "));
    EXPECT_TRUE(app.delivered("exit 0 "));
}

TEST_F(ClientIfcTest, DisabledServiceRefusesAttach)
{
    // Written before the application exists, so that the profile is there for whatever reads it
    // from construction to attach.
    root.write("vpn/profile/corp.xml",
               "<?xml version=\"1.0\"?>\n<QuillonProfile><ClientInitialization>"
               "<ServiceDisable>true</ServiceDisable></ClientInitialization></QuillonProfile>\n");
    App app(true);
    EXPECT_FALSE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(logged("VPN has been set to disabled"));
    EXPECT_TRUE(app.isOperatingMode(VPNDisabled));
}

// The marker lowers the block on untrusted servers only as a regular file
// of the user; whatever stands there is removed.
TEST_F(ClientIfcTest, UntrustedServersMarker)
{
    const std::string vpnDir = home + "/.vpn";
    ASSERT_EQ(0, mkdir(vpnDir.c_str(), 0700));
    const std::string marker = vpnDir + "/AllowUntrustedServers";
    struct Case {
        const char* name;
        bool link;
        const char* blockValue;
    };
    // The regular file turns blocking off, giving "false". The symbolic link is ignored and
    // blocking stays at "true", even though the link leads to a regular file.
    const Case cases[] = {{"regular file", false, "false"}, {"symbolic link", true, "true"}};
    for (const Case& c : cases) {
        // Each case starts without this file, so nothing the previous turn left in it can decide
        // the value read below. The result is ignored because the file may not exist.
        std::remove((vpnDir + "/.glimmerway").c_str());
        const std::string target = root.write("elsewhere", "");
        if (c.link) {
            // symlink fails if the name is taken, so this also depends on the previous turn's
            // marker having been removed.
            ASSERT_EQ(0, symlink(target.c_str(), marker.c_str()));
        } else {
            root.write("home/.vpn/AllowUntrustedServers", "");
        }
        App app(true);
        struct stat info {};
        // The marker must be gone as soon as the constructor returns. lstat looks at the name
        // itself, whereas stat would follow a link and could miss one whose target is gone.
        EXPECT_NE(0, lstat(marker.c_str(), &info)) << c.name;
        // Paired with releaseInstance at the end of the turn. The checks in between are
        // expectations, so a failing one doesn't skip the release.
        PreferenceMgr* prefs = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, prefs);
        std::string value;
        EXPECT_EQ(0, prefs->getPreferenceValue(BlockUntrustedServers, value));
        EXPECT_EQ(c.blockValue, value) << c.name;
        prefs->releaseInstance();
    }
    EXPECT_TRUE(logged("Ignoring " + marker + ": not a regular file owned by the user"));
}

TEST_F(ClientIfcTest, UnreachableAgentDoesNotFailAttach)
{
    // No agent was started. Attach still returns true, and the failure shows in the log and in
    // isAgentLinkUp.
    App app(true);
    EXPECT_TRUE(app.attach(ClientType_CLI, true, true));
    EXPECT_TRUE(logged("Client[2] failed to attach to Agent."));
    // The service is ready (attach finished) though the agent link is down.
    EXPECT_TRUE(app.isVPNServiceAvailable());
    EXPECT_FALSE(app.isAgentLinkUp());
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("ready"); }));
}

TEST_F(ClientIfcTest, DefaultEventAvailableDeliversOnTheStoringThread)
{
    startAgent();
    App app(false);
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    EXPECT_FALSE(app.isUsingEventModel());
    EXPECT_TRUE(logged("The API is operating in non event model mode."));
    // Each event is delivered inside its store, on the storing thread.
    std::thread::id producer;
    // Joined at once, so producer is set and the delivery is finished before this thread goes on.
    std::thread([&] {
        producer = std::this_thread::get_id();
        app.notice("from a library thread", MsgType_Info, false, false, false, false);
    }).join();
    app.notice("from the application", MsgType_Info, false, false, false, false);
    // A default-constructed id stands for no thread. If a notice never arrived, its id would stay
    // that way and the comparison below would fail.
    std::thread::id noticeThread, appNoticeThread;
    for (const Delivery& d : app.deliveries()) {
        if (d.what == "notice 3 from a library thread") {
            noticeThread = d.thread;
        }
        if (d.what == "notice 3 from the application") {
            appNoticeThread = d.thread;
        }
    }
    EXPECT_EQ(producer, noticeThread);
    EXPECT_EQ(std::this_thread::get_id(), appNoticeThread);
    // Delivered without any call to pumpUntil or ProcessEvents from this test.
    EXPECT_TRUE(app.delivered("ready"));
}

TEST_F(ClientIfcTest, NoticesAreLoggedMaskedWhenSensitiveAndSuppressedByMode)
{
    App app(true);
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("ready"); }));

    // The arguments after the type are, in order, an empty line first, force, state message and
    // sensitive, as the uses below show.
    app.notice("secret token 1234", MsgType_Error, false, false, false, true);
    app.notice("new line", MsgType_Info, true, false, false, false);
    app.notice("", MsgType_Status, false, false, true, false);
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("notice 3 new line"); }));
    // Only the log is masked; the callback still receives the full text, as the expected list
    // below shows.
    EXPECT_TRUE(logged("Message type error sent to the user:\n****"));
    for (const std::string& line : store->texts()) {
        EXPECT_EQ(std::string::npos, line.find("secret token")) << line;
    }

    // From the first notice of this test on (the absent agent has its own).
    std::vector<std::string> notices;
    for (const Delivery& d : app.deliveries()) {
        // Collecting starts at the notice that contains "secret" and then takes each later one, so
        // notices from before this point don't upset the exact comparison.
        if (d.what.rfind("notice", 0) == 0 && (!notices.empty() || d.what.find("secret") != std::string::npos)) {
            notices.push_back(d.what);
        }
    }
    // Three calls give four entries: the third argument of "new line" puts an empty notice of the
    // same type, "notice 3 ", ahead of it. The status with empty text is delivered as "notice 4 ".
    EXPECT_EQ((std::vector<std::string>{"notice 0 sensitive secret token 1234", "notice 3 ", "notice 3 new line",
                                        "notice 4 "}),
              notices);

    // Error suppression: errors and alerts become warnings, other kinds need
    // force, a warning type, or a state message after a state message.
    struct Case {
        const char* text;
        MessageType type;
        bool force;
        bool stateMsg;
        bool sensitive;
        const char* delivered;  // null: dropped
    };
    // The order of the rows matters. s1 follows the ordinary warning w and is dropped, yet it
    // counts as the previous state message, so s2 passes unchanged as "notice 4 s2". s3 isn't a
    // state message and is dropped again. Among the alerts, a becomes a warning while the
    // sensitive sa is dropped.
    const Case cases[] = {
        {"e", MsgType_Error, false, false, false, "notice 2 e"},
        {"a", MsgType_Alert, false, false, false, "notice 2 a"},
        {"sa", MsgType_Alert, false, false, true, nullptr},
        {"ea", MsgType_Ephemeral_Alert, false, false, false, "notice 2 ea"},
        {"i", MsgType_Info, false, false, false, nullptr},
        {"fi", MsgType_Info, true, false, false, "notice 3 fi"},
        {"w", MsgType_Warn, false, false, false, "notice 2 w"},
        {"s1", MsgType_Status, false, true, false, nullptr},
        {"s2", MsgType_Status, false, true, false, "notice 4 s2"},
        {"s3", MsgType_Status, false, false, false, nullptr},
    };
    // Set only now, so the notices checked above went through without suppression.
    app.setOperatingMode(ErrorSuppressed);
    for (const Case& c : cases) {
        app.notice(c.text, c.type, false, c.force, c.stateMsg, c.sensitive);
    }
    // A warning passes the suppression, and it is stored last. Once it has been delivered, the
    // rows before it have had their turn, and an absent entry really means dropped.
    app.notice("end", MsgType_Warn, false, false, false, false);
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("notice 2 end"); }));
    for (const Case& c : cases) {
        if (c.delivered != nullptr) {
            EXPECT_TRUE(app.delivered(c.delivered)) << c.text;
        } else {
            for (const Delivery& d : app.deliveries()) {
                // Compares the last word of the entry: "notice 2 ea" gives "ea". An entry without
                // a space, such as "ready", is compared whole, because npos + 1 wraps to 0.
                EXPECT_NE(d.what.substr(d.what.rfind(' ') + 1), c.text) << "dropped: " << c.text;
            }
        }
    }
    // The sensitive alert is still an alert, and dropped as one.
    EXPECT_TRUE(logged("Message type alert sent to the user:\n****"));
}

TEST_F(ClientIfcTest, ExitNoticeAndQuestionsAreAnsweredThroughTheCore)
{
    App app(true);
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("ready"); }));

    // The answer is given from within the callback, while pumpUntil is running ProcessEvents. The
    // handler must be in place before the banner is stored.
    app.onBanner = [&](const std::string&) { app.setBannerResponse(true); };
    app.setBanner("Authorised use only");
    // Storing the banner leaves the question open; the answer comes when the pump below delivers
    // it.
    EXPECT_FALSE(app.isUserResponseSet());
    ASSERT_TRUE(app.pumpUntil([&] { return app.isUserResponseSet(); }));
    EXPECT_TRUE(app.getUserResponse());

    app.setCertWarning("gw.example", {"expired", "name mismatch"}, true);
    EXPECT_FALSE(app.isUserResponseSet());
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("warning gw.example 2 import"); }));
    // Here the answer comes after the callback has returned, so a question may be answered either
    // way. The first value is the user's decision, the second the consent to import.
    app.setCertWarningResponse(true, true);
    EXPECT_TRUE(app.isUserResponseSet());
    EXPECT_TRUE(app.getUserResponse());
    EXPECT_TRUE(app.getCertImportResponse());

    app.setCertBlocked("blocked.example");
    // A new question clears the previous answer, so the yes given to the certificate warning can't
    // count for the blocked server.
    EXPECT_FALSE(app.isUserResponseSet());
    EXPECT_TRUE(app.getCertImportResponse()) << "kept until the next warning answer";
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("blocked blocked.example"); }));
    app.setCertBlockedResponse(false);
    EXPECT_FALSE(app.getUserResponse());

    app.setPreConnectReminder("Bring your token");
    // RecordingApp has no override for this callback, so the default's log line is the sign that
    // the reminder was delivered.
    ASSERT_TRUE(app.pumpUntil([&] { return loggedCount("User did not implement PreConnectReminderCB.") == 1; }));
    app.setPreConnectReminderResponse();
    EXPECT_TRUE(app.isUserResponseSet());
    EXPECT_FALSE(app.getUserResponse()) << "a reminder has no yes or no";

    app.notice("before exit", MsgType_Info, false, false, false, false);
    // Stored after the notice and before anything is pumped, so both are waiting when delivery
    // starts and the order seen is the core's choice.
    app.ExitNotice("Terminating", 7);
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("exit 7 Terminating"); }));
    const std::vector<Delivery> all = app.deliveries();
    // If the notice were not delivered, noticeAt would stay 0 and the comparison below would fail,
    // since no index is less than 0.
    size_t exitAt = 0, noticeAt = 0;
    for (size_t i = 0; i < all.size(); ++i) {
        exitAt = all[i].what == "exit 7 Terminating" ? i : exitAt;
        noticeAt = all[i].what == "notice 3 before exit" ? i : noticeAt;
    }
    EXPECT_LT(exitAt, noticeAt) << "the exit notice goes first";

    app.detach();
    // After detach these calls must simply return; the refused notice leaves its text in the log.
    app.setBanner("late");
    app.notice("late", MsgType_Error, false, false, false, false);
    EXPECT_TRUE(logged("Notice received when API service not ready"));
    EXPECT_TRUE(logged("Notice received when API service not ready:\nlate"));
}

TEST_F(ClientIfcTest, DefaultExitNoticeEndsTheProcessWithItsCode)
{
    // In this style the child process runs the test program afresh instead of continuing from a
    // plain fork, which matters in a process that may have other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The condition given to pumpUntil is never true, so the child keeps delivering until the exit
    // notice ends it with code 5. If that doesn't happen, the statement finishes without exiting
    // and the test fails.
    EXPECT_EXIT(
        {
            App app(true);
            app.attach(ClientType_CLI, true, true);
            app.defaultExit = true;
            app.ExitNotice("Exiting", 5);
            app.pumpUntil([] { return false; });
        },
        ::testing::ExitedWithCode(5), "");
}

// Most commands never make a request: the core leaves libcurl alone and the
// first transport sets it up. In a process of its own, libcurl must still
// take an allocator handed to it after the core came and went, which it
// does only while nothing has set it up.
TEST_F(ClientIfcTest, TheCoreLeavesTheHttpLibraryToTheFirstRequest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The inner block destroys the application before libcurl is asked. The child's exit code
    // carries the answer to the parent: 0 if the allocator was taken, 1 if not.
    EXPECT_EXIT(
        {
            {
                App app(true);
                app.attach(ClientType_CLI, true, true);
            }
            std::exit(testsupport::curlTakesAnAllocator() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Once a request set libcurl up, the core's end ends it too: an allocator
// handed to libcurl afterwards is taken again.
TEST_F(ClientIfcTest, TheCoreEndsTheHttpLibraryARequestSetUp)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Differs from the previous test in the Ensure call: libcurl is set up when the application
    // goes, so code 0 requires that the core has ended it by then.
    EXPECT_EXIT(
        {
            {
                App app(true);
                app.attach(ClientType_CLI, true, true);
                CurlGlobal::Ensure();  // what the first transport does
            }
            std::exit(testsupport::curlTakesAnAllocator() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// Library threads store events while the application delivers and then
// detaches; the sanitizers watch every shared field.
TEST_F(ClientIfcTest, AttachEventsAndDetachFromSeveralThreads)
{
    startAgent();
    App app(true);
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    std::atomic<bool> stop{false};
    std::vector<std::thread> producers;
    // t is captured by value because the loop changes it; app and stop are shared by reference and
    // must outlive the threads.
    for (int t = 0; t < 3; ++t) {
        producers.emplace_back([&app, &stop, t] {
            VPNStats stats;
            // Ends after 200 rounds or as soon as stop is set, so a producer may or may not still
            // be running when detach is called.
            for (int i = 0; !stop && i < 200; ++i) {
                app.notice("n" + std::to_string(t), MsgType_Info, false, false, false, false);
                app.setState(i % 2 == 0 ? CONNECTING : DISCONNECTED, DISCONNECTED, VPNSS_NORMAL, true, false);
                app.setStats(stats);
                app.setOperatingMode(t == 0 ? NetworkIssue : Quarantined);
                // The result isn't needed; the call reads the modes while other threads are
                // changing them.
                app.isOperatingMode(NetworkIssue);
                app.setBanner("b");
                app.setBannerResponse(true);
            }
        });
    }
    // Waits for notices from two of the producers, so detach comes after events from different
    // threads have been delivered.
    ASSERT_TRUE(app.pumpUntil([&] { return app.delivered("notice 3 n2") && app.delivered("notice 3 n0"); }));
    // Called before stop is set, so that producers can still be storing events during and after
    // the shutdown.
    app.detach();
    stop = true;
    for (std::thread& producer : producers) {
        // The producers use app by reference, so they must be finished before it is destroyed at
        // the end of the test.
        producer.join();
    }
    EXPECT_TRUE(app.isEventShutdown());
}

}  // namespace
