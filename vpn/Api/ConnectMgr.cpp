#include "Api/ConnectMgr.h"

#include <chrono>

#include "Common/Logging/CAppLog.h"
#include "IpcMessageIds.h"
#include "TestSeams.h"

namespace {
const uint64_t kThreadStartWaitMs = 8000;
}

ConnectMgr::ConnectMgr(ClientIfcBase& clientIfc, AgentIfc& agentIfc) : m_clientIfc(clientIfc), m_agentIfc(agentIfc)
{
}

ConnectMgr::~ConnectMgr() = default;

void ConnectMgr::run()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    mb_threadStarted = true;
    mb_threadRunning = true;
    m_wake.notify_all();
    m_wake.wait(guard, [this] { return mb_exitRequested; });
    mb_threadRunning = false;
}

long ConnectMgr::WaitForConnectThreadToStart()
{
    std::unique_lock<std::mutex> guard(m_mutex);
    const auto limit = std::chrono::milliseconds(TestSeams::ScaledMs(kThreadStartWaitMs));
    if (!m_wake.wait_for(guard, limit, [this] { return mb_threadStarted; })) {
        CAPPLOG_DEBUG(DBG_Error, "The connection manager thread did not report its start");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    return 0;
}

void ConnectMgr::stopEventLoop()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    mb_exitRequested = true;
    m_wake.notify_all();
}

void ConnectMgr::record(const std::string& call)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
}

bool ConnectMgr::connectRequest(const std::string& host, bool isUsingEventModel, bool bIsNewConnection)
{
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ms_connectHost = host;
        mo_LocalRequest.reset(new LocalRequest(REQ_CONNECT));
    }
    record("connectRequest " + host + (isUsingEventModel ? " event" : " direct") + (bIsNewConnection ? " new" : ""));
    return true;
}

bool ConnectMgr::isConnectRequestActive()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mo_LocalRequest != nullptr;
}

std::string ConnectMgr::getConnectHost()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return ms_connectHost;
}

std::string ConnectMgr::GetConnectHostCurrent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_course.currentHost;
}

void ConnectMgr::SetConnectHost(const std::string& host)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ms_connectHost = host;
    m_course.currentHost = host;
}

void ConnectMgr::activateUserResponseEvent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++mi_userResponseWakeups;
    m_wake.notify_all();
}

void ConnectMgr::userResponse(bool isUsingEventModel)
{
    record(std::string("userResponse") + (isUsingEventModel ? " event" : " direct"));
}

long ConnectMgr::cancelUserAuth(bool)
{
    record("cancelUserAuth");
    return 0;
}

long ConnectMgr::Disconnect()
{
    record("Disconnect");
    std::lock_guard<std::mutex> guard(m_mutex);
    mo_LocalRequest.reset();
    return 0;
}

bool ConnectMgr::isLastConnectType(ConnectPromptType type)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return type == SINGLESIGNON && m_course.lastConnectSingleSignOn;
}

long ConnectMgr::activateTunnelInitiationCompletionEvent()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    ++mi_tunnelCompletionWakeups;
    m_wake.notify_all();
    return 0;
}

void ConnectMgr::setExternalSSOLogoutUrlFromAgent(const std::string&)
{
    record("setExternalSSOLogoutUrlFromAgent");
}

long ConnectMgr::SetInboundIpcMessage(CIpcMessage* pIpcMessage, bool)
{
    if (pIpcMessage == nullptr) {
        CAPPLOG_ERROR_RC("ConnectMgr::SetInboundIpcMessage", CONNECTMGR_ERROR_NULL_POINTER);
        return CONNECTMGR_ERROR_NULL_POINTER;
    }
    record("SetInboundIpcMessage");
    return 0;
}

bool ConnectMgr::isAggAuthEnabled()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mb_aggAuthEnabled;
}

void ConnectMgr::setAggAuthEnabled(bool bEnabled)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    mb_aggAuthEnabled = bEnabled;
}

long ConnectMgr::setNewTunnelGroup(const std::string& group)
{
    record("setNewTunnelGroup " + group);
    return 0;
}

void ConnectMgr::setEnrollClientCert(CertObj*)
{
    record("setEnrollClientCert");
}

void ConnectMgr::ShowUserLinuxCertWarning(bool bUsingEventModel)
{
    record(std::string("ShowUserLinuxCertWarning") + (bUsingEventModel ? " event" : " direct"));
}

int ConnectMgr::userResponseWakeups()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mi_userResponseWakeups;
}

int ConnectMgr::tunnelCompletionWakeups()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mi_tunnelCompletionWakeups;
}

std::vector<std::string> ConnectMgr::recordedCalls()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

bool ConnectMgr::threadRunning()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mb_threadRunning;
}
