#pragma once
// A client core driven directly, with an application stand-in that records
// every callback the event manager delivers and every call the core makes
// on the application's interface object. The install root, home and
// profiles live in a temporary directory; the agent facade is not attached,
// so the test sets the agent's state through it.
//
//   CoreHarness h;                 // or CoreHarness h(profileXml);
//   h.core->setState(CONNECTED, CONNECTING, VPNSS_NORMAL, true, false, false);
//   EXPECT_EQ(expected, h.deliver());
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Api/AgentIfc.h"
#include "Api/ClientIfcBase.h"
#include "Api/ClientIfcInternal.h"
#include "Api/EventMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "TestSeams.h"
#include "support/CaptureLogger.h"
#include "support/UnreportedEnd.h"
#include "support/TempDir.h"

namespace coreharness {

class Recorder : public ClientIfcBase {
public:
    Recorder() : ClientIfcBase(WithoutCore{}) {}

    // Callbacks delivered since the last take, in delivery order.
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_events);
        return out;
    }
    // Calls the core made on this object, in call order.
    std::vector<std::string> takeCalls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

    void startAHS(const unsigned int reason, const ProxyIfc& proxy) override
    {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            ahsProxyUser = proxy.getProxyUser().GetValue();
            ahsProxyPassword = proxy.getProxyPswd().GetValue();
        }
        call("ahs " + std::to_string(reason));
    }
    void deliverActiveHost(const std::string& host, ConnectProtocolType protocol, bool) override
    {
        call("active " + host + " " + std::to_string(protocol));
    }
    std::string getDefaultHostName() override { return defaultHost; }
    bool IsAHSCachingRestricted() override { return cachingRestricted; }
    // The application's operating modes, as the connection manager asks
    // for them (none unless a test sets one).
    bool isOperatingMode(OperatingMode mode) override { return (modes.load() & mode) != 0; }
    void setOperatingMode(OperatingMode mode) override { modes |= mode; }
    void unsetOperatingMode(OperatingMode mode) override { modes &= ~static_cast<uint32_t>(mode); }
    std::atomic<uint32_t> modes{0};
    // Notices handed to the application object itself (the connection
    // manager's go there; without a core behind this object they would
    // vanish), as "<type> <text>", taken apart from the delivered events.
    using ClientIfcBase::notice;
    void notice(const std::string& text, MessageType type, bool, bool, bool, bool) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_notices.push_back(std::to_string(type) + " " + text);
    }
    std::vector<std::string> takeNotices()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_notices);
        return out;
    }

    std::string defaultHost;
    bool cachingRestricted = false;
    // The credentials the last selection was started with.
    std::string ahsProxyUser;
    std::string ahsProxyPassword;

protected:
    void StatsCB(VPNStats&) override { add("stats"); }
    void StateCB(VPNState state, VPNSubState, std::string text) override
    {
        add("state " + std::to_string(state) + " " + text);
    }
    void BannerCB(const std::string& banner) override { add("banner " + banner); }
    void NoticeCB(const std::string& notice, MessageType type, bool) override
    {
        add("notice " + std::to_string(type) + " " + notice);
    }
    void ExitNoticeCB(const std::string& notice, int rc) override
    {
        add("exit " + std::to_string(rc) + " " + notice);
    }
    void ServiceReadyCB() override {}
    // "prompt <type> [<first field label>] <message> (<caption>)"
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        std::string first;
        if (!prompt.getListPromptEntry().empty()) {
            first = prompt.getListPromptEntry().front()->getPromptLabel();
        }
        add("prompt " + std::to_string(prompt.getConnectPromptType()) + " [" + first + "] " + prompt.getMessage() +
            " (" + prompt.getSubmitButtonName() + ")");
    }
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        add("hint " + std::to_string(hint) + " " + std::to_string(reason));
    }
    void CertBlockedCB(const std::string&) override {}
    void CertWarningCB(const std::string&, const std::list<std::string>&, bool) override {}
    void EventAvailable() override
    {
        if (onEventAvailable) {
            onEventAvailable();
        }
    }

public:
    // Runs where the event manager tells the application that an event
    // waits: on the thread that queued it, inside the queueing call.
    std::function<void()> onEventAvailable;

private:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(what);
    }
    void call(const std::string& what)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(what);
    }

    std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_notices;
};

// The temporary root, the captured log and one core over a recorder.
class CoreHarness {
public:
    // profileXml, when given, becomes the only profile file.
    explicit CoreHarness(const std::string& profileXml = std::string())
    {
        long status = -1;
        log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
        EXPECT_EQ(0, mkdir((root.path() + "/home").c_str(), 0700));
        if (!profileXml.empty()) {
            root.write("vpn/profile/test.xml", profileXml);
        }
        setenv("QUILLON_TEST_INSTALL_ROOT", root.path().c_str(), 1);
        setenv("QUILLON_TEST_HOME", (root.path() + "/home").c_str(), 1);
        TestSeams::Reload();
        core = std::make_unique<ClientIfcInternal>(&recorder);
        core->Init();
        core->getEventMgr()->setAttached();
        agent()->setConnectedToAgent(true);
        agent()->setCurrentState(STATE_DISCONNECTED);
        // The preferences-loaded hint of Init belongs to no test's sequence.
        deliver();
    }
    ~CoreHarness()
    {
        core.reset();
        // A request the core let go of unended has left its line.
        EXPECT_FALSE(logged(testsupport::kUnreportedEndLog));
        unsetenv("QUILLON_TEST_INSTALL_ROOT");
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }
    CoreHarness(const CoreHarness&) = delete;
    CoreHarness& operator=(const CoreHarness&) = delete;

    AgentIfc* agent() { return core->getAgentIfc(true); }
    ConnectMgr* mgr() { return core->getConnectMgr(); }
    // Delivers what waits and returns it.
    std::vector<std::string> deliver()
    {
        core->ProcessEvents();
        return recorder.take();
    }
    // Makes the event manager's last committed state this one, quietly.
    void committed(VPNState state)
    {
        core->getEventMgr()->setState(state, VPNSS_NORMAL, "setup", true);
        deliver();
    }
    bool logged(const std::string& text) const { return store->has(text); }

    std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    std::unique_ptr<CAppLog> log;
    TempDir root;
    Recorder recorder;
    std::unique_ptr<ClientIfcInternal> core;
};

}  // namespace coreharness
