#pragma once
// What the headend-selection tests share: a temporary install root and home
// with the preference manager up, a resolver file of the test's own under
// the /etc seam and a system-bus address that leads nowhere (so the cache's
// environment never comes from the machine's configuration), profiles
// listing loopback headends, and a thread that drives the API_INSTANCE
// execution context the way the IPC thread does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Api/AHS/CHeadendSelection.h"
#include "Api/ApiThread.h"
#include "Api/VPNStats.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Api/PreferenceSetup.h"
#include "support/RecordingClientHub.h"

namespace ahstest {

// Must exist before the install root reloads the seams.
struct NetworkSeams {
    TempDir etc;
    explicit NetworkSeams(const std::string& resolver = "search x\nnameserver 10.0.0.10\n")
    {
        etc.write("resolv.conf", resolver);
        setenv("QUILLON_TEST_ETC_ROOT", etc.path().c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + etc.path() + "/no-bus").c_str(), 1);
    }
    ~NetworkSeams()
    {
        unsetenv("QUILLON_TEST_ETC_ROOT");
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
};

// The preference manager with the profiles and both files loaded.
struct LoadedManager : prefsetup::Manager {
    LoadedManager() { EXPECT_EQ(0, (*this)->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER)); }
};

// A profile with selection on (or off) listing the hosts as name/address.
inline std::string profile(const std::vector<std::pair<std::string, std::string>>& hosts, bool enabled = true,
                           const std::string& extraInit = std::string())
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n"
                       "<EnableAutomaticServerSelection UserControllable=\"false\">" +
                       std::string(enabled ? "true" : "false") + extraInit +
                       "</EnableAutomaticServerSelection>\n</ClientInitialization>\n<ServerList>\n";
    for (const auto& host : hosts) {
        text += "<HostEntry><HostName>" + host.first + "</HostName><HostAddress>" + host.second +
                "</HostAddress></HostEntry>\n";
    }
    return text + "</ServerList>\n</QuillonProfile>\n";
}

// Drives API_INSTANCE on a thread of its own while it lives.
class ApiLoop {
public:
    ApiLoop()
    {
        EXPECT_EQ(0, CExecutionContext::CreateMultitonInstance(m_pContext, CExecutionContext::API_INSTANCE));
        if (m_pContext != nullptr) {
            m_thread = std::thread([this] {
                while (!m_stop) {
                    m_pContext->WaitOnTimersAndEvents(20, false);
                }
            });
        }
    }
    ~ApiLoop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_pContext != nullptr) {
            m_pContext->releaseInstance();
        }
    }
    ApiLoop(const ApiLoop&) = delete;
    ApiLoop& operator=(const ApiLoop&) = delete;
    std::thread::id threadId() const { return m_thread.get_id(); }

private:
    CExecutionContext* m_pContext = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Records every ranking delivered.
class ResultRecorder : public testsupport::RecordingClientHub {
public:
    struct Result {
        unsigned reason;
        std::vector<std::string> hosts;
        long status;
        std::string extraInfo;
    };
    void AHSSelectedHost(const unsigned int reason, const std::vector<std::string>& hosts, const long status,
                         const std::string& extraInfo) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_results.push_back({reason, hosts, status, extraInfo});
    }
    std::vector<Result> results()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_results;
    }

private:
    std::mutex m_mutex;
    std::vector<Result> m_results;
};

// One whole run on its own thread, joined and deleted as the core does.
inline std::vector<ResultRecorder::Result> runSelection(unsigned reason, const std::string& lastHeadend,
                                                        ProxyIfc* pProxy = nullptr)
{
    ResultRecorder client;
    long status = -1;
    CHeadendSelection* pRun = new CHeadendSelection(&client, lastHeadend, reason, status);
    EXPECT_EQ(0, status);
    if (status != 0) {
        delete pRun;
        delete pProxy;
        return {};
    }
    pRun->SetProxy(pProxy);
    ApiThread thread(pRun);
    EXPECT_TRUE(thread.StartThread());
    thread.JoinThread();
    delete pRun;
    return client.results();
}

}  // namespace ahstest
