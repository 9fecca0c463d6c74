#pragma once
// The ground of the tests that drive the client through its public interface
// against agent-sim on loopback: a captured log, a temporary install root and
// home, the seams that point the client at the agent on a port of its own and
// accept this test's own user as the agent, the long waits at 1/20 (fitted
// to the build: TimeoutScale), and an
// application that records the states and notices delivered to it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Api/ClientIfc.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/CaptureLogger.h"
#include "support/UnreportedEnd.h"
#include "support/SilentCallbacks.h"
#include "support/TempDir.h"
#include "support/TimeoutScale.h"

namespace publicclient {

// How long a test waits for what the client should deliver. The fixture
// shortens the library's own waits through the timeout scale; the test's
// patience is not shortened with them, so a busy machine only slows a run.
inline std::chrono::milliseconds waitLimit()
{
    return std::max(testsupport::Patience(30000), std::chrono::milliseconds(TestSeams::ScaledMs(30000)));
}

// The tests' application objects are detached before they are destroyed:
// the library's threads may call an application's virtual members until
// detach returns, and a derived class's destructor runs before the library's.
struct DetachFirst {
    DetachFirst() = default;
    template <class U>
    DetachFirst(const std::default_delete<U>&)
    {
    }
    template <class T>
    void operator()(T* app) const
    {
        app->detach();
        delete app;
    }
};
template <class T>
using AppPtr = std::unique_ptr<T, DetachFirst>;

// The agent seams alone, for a test whose install root and home are set
// elsewhere; clearAgentSeams undoes them.
inline void setAgentSeams(uint16_t port)
{
    setenv("QUILLON_TEST_AGENT_PORT", std::to_string(port).c_str(), 1);
    setenv("QUILLON_TEST_AGENT_UID", std::to_string(getuid()).c_str(), 1);
    setenv("QUILLON_TEST_TIMEOUT_SCALE", testsupport::TimeoutScaleText(0.05).c_str(), 1);
    TestSeams::Reload();
}

inline void clearAgentSeams()
{
    for (const char* name : {"QUILLON_TEST_AGENT_PORT", "QUILLON_TEST_AGENT_UID", "QUILLON_TEST_TIMEOUT_SCALE"}) {
        unsetenv(name);
    }
    TestSeams::Reload();
}

// Records "state <state> <text>" and "notice <type> <text>"; a test's own
// application adds what else it needs through add(). Events are delivered
// only by pumpUntil.
class SeenApp : public testsupport::SilentCallbacks<ClientIfc> {
public:
    // An application with fields of its own detaches in its own destructor
    // too, before they go.
    ~SeenApp() override { detach(); }

    std::vector<std::string> seen()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_seen;
    }
    size_t indexOf(const std::string& text)
    {
        const std::vector<std::string> all = seen();
        for (size_t i = 0; i < all.size(); ++i) {
            if (all[i] == text) {
                return i;
            }
        }
        return std::string::npos;
    }
    // Delivers until done() holds; whether it does.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto giveUp = std::chrono::steady_clock::now() + waitLimit();
        while (std::chrono::steady_clock::now() < giveUp) {
            ProcessEvents();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Delivers until the text has been seen; whether it was.
    bool pumpUntil(const std::string& text)
    {
        return pumpUntil([&] { return indexOf(text) != std::string::npos; });
    }

protected:
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back(s);
    }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        add("state " + std::to_string(state) + " " + text);
    }
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        add("notice " + std::to_string(type) + " " + notice);
    }
    void EventAvailable() override {}
    // Certificate questions are refused, as the command-line client refuses
    // them: "certblocked <server>" / "certwarning <server>".
    void CertBlockedCB(const std::string& untrustedServer) override
    {
        add("certblocked " + untrustedServer);
        setCertBlockedResponse(false);
    }
    void CertWarningCB(const std::string& untrustedServer, const std::list<std::string>&, bool) override
    {
        add("certwarning " + untrustedServer);
        setCertWarningResponse(false, false);
    }
    // Each prompt delivered: "prompt <type> <message>", then one
    // "field <name>|<label>|<type>|<on or off>|<value>" per field, in order.
    // Kept apart from seen().
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_prompts.push_back("prompt " + std::to_string(prompt.getConnectPromptType()) + " " + prompt.getMessage());
        for (const PromptEntry* e : prompt.getListPromptEntry()) {
            m_prompts.push_back("field " + e->getPromptName() + "|" + e->getPromptLabel() + "|" +
                                std::to_string(e->getPromptType()) + "|" + (e->isEnabled() ? "on" : "off") + "|" +
                                e->getValue());
        }
    }

public:
    std::vector<std::string> prompts()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_prompts;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
    std::vector<std::string> m_prompts;
};

// The direct model: events are delivered by the library, inside its own
// calls, on the thread that stores them; no manager's thread runs.
class DirectSeenApp : public SeenApp {
protected:
    void EventAvailable() override { ClientIfc::EventAvailable(); }
};

class PublicClientTest : public ::testing::Test {
protected:
    // installDir: the install root's place below the temporary directory,
    // empty for the directory itself. The home is its "home".
    explicit PublicClientTest(const std::string& installDir = std::string())
        : installRoot(installDir.empty() ? root.path() : root.path() + "/" + installDir)
    {
    }

    void SetUp() override
    {
        long status = -1;
        log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
        port = agentPort.port();
        ASSERT_NE(0, port);
        ASSERT_EQ(0, mkdir(home.c_str(), 0700));
        setenv("QUILLON_TEST_INSTALL_ROOT", installRoot.c_str(), 1);
        setenv("QUILLON_TEST_HOME", home.c_str(), 1);
        setAgentSeams(port);
    }
    // The application's members are gone by now (it detached): a request
    // the library let go of unended anywhere in the test has left its line.
    ~PublicClientTest() override
    {
        std::string ends;
        for (const std::string& text : store->texts()) {
            if (text.find(" request ends in ") != std::string::npos ||
                text.find(testsupport::kUnreportedEndLog) != std::string::npos) {
                ends += text + "\n";
            }
        }
        EXPECT_EQ(std::string::npos, ends.find(testsupport::kUnreportedEndLog)) << ends;
    }
    void TearDown() override
    {
        agentSim.stop();
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        unsetenv("QUILLON_TEST_HOME");
        clearAgentSeams();
    }
    // Starts agent-sim, logging what it receives, with these further flags.
    // Starts agent-sim with an empty scenario and attaches a new application
    // as the command-line client, until it has learned the Disconnected state.
    // Call it through ASSERT_NO_FATAL_FAILURE.
    template <class App>
    void attachToIdleAgent(AppPtr<App>& rApp)
    {
        root.write("scenario.json", "{}");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        rApp = std::make_unique<App>();
        ASSERT_TRUE(rApp->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(rApp->pumpUntil("state 4 Disconnected"));
    }
    void startAgentWith(const std::vector<std::string>& flags)
    {
        std::vector<std::string> args{"--log", root.path() + "/received.jsonl"};
        args.insert(args.end(), flags.begin(), flags.end());
        ASSERT_TRUE(agentSim.start(args, {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}})) << agentSim.output();
    }
    bool logged(const std::string& text) const { return store->has(text); }
    size_t loggedCount(const std::string& text) const { return store->count(text); }

    std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    std::unique_ptr<CAppLog> log;
    TempDir root;
    const std::string installRoot;
    const std::string home = root.path() + "/home";
    // Held for the whole test, so that no other test's stand-in or client
    // takes the port between its choice and the agent's start.
    testsupport::ReservedLoopbackPort agentPort;
    uint16_t port = 0;
    testsupport::AgentSimProcess agentSim;
};

}  // namespace publicclient
