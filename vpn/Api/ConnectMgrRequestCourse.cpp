// The course of the current request as the client core follows it: whether
// a connect request is still running and of which kind, its backup gateways,
// how its authentication ended, and the timers and flags the core drives.
#include "Api/ConnectMgr.h"

#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"

bool ConnectMgr::hasLocalRequestOfType(RequestType type)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return mo_LocalRequest != nullptr && mo_LocalRequest->me_RequestType == type;
}

std::list<std::string> ConnectMgr::getBackupHostList()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return msl_BackupHostList;
}

long ConnectMgr::AttemptBackupServers(bool)
{
    record("AttemptBackupServers");
    std::lock_guard<std::mutex> guard(m_mutex);
    if (msl_BackupHostList.empty()) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // The next backup gateway becomes the request's host.
    ms_connectHost = msl_BackupHostList.front();
    msl_BackupHostList.pop_front();
    mo_LocalRequest.reset(new LocalRequest(REQ_CONNECT));
    return m_course.backupStatus;
}

void ConnectMgr::setConnectRequestComplete(bool)
{
    record("setConnectRequestComplete");
    std::lock_guard<std::mutex> guard(m_mutex);
    mo_LocalRequest.reset();
}

bool ConnectMgr::isAuthCancelled()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_course.authCancelled;
}

bool ConnectMgr::isConnectRequestFailed()
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_course.requestFailed;
}

bool ConnectMgr::ShouldAutoSCEPEnroll(bool)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_course.autoSCEPEnroll;
}

void ConnectMgr::onUserPromptRequested(const ConnectPromptInfo& prompt)
{
    if (prompt.getConnectPromptType() != STATUS) {
        record("startAuthIdleTimer");
    }
}

void ConnectMgr::cancelAuthIdleTimer()
{
    record("cancelAuthIdleTimer");
}

void ConnectMgr::SetQuarantinedReconnect(bool bQuarantinedReconnect)
{
    record(std::string("SetQuarantinedReconnect ") + (bQuarantinedReconnect ? "true" : "false"));
}

void ConnectMgr::setProxyCredentials(const ProxyIfc&)
{
    record("setProxyCredentials");
}

void ConnectMgr::setRequestCourse(const RequestCourse& course)
{
    std::lock_guard<std::mutex> guard(m_mutex);
    m_course = course;
    msl_BackupHostList = course.backupHosts;
    if (course.requestType == REQ_END) {
        mo_LocalRequest.reset();
    } else {
        mo_LocalRequest.reset(new LocalRequest(course.requestType));
    }
}
