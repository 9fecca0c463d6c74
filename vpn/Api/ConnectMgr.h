#pragma once
// The connection manager, as far as the client core uses it today: its
// thread with the start-up signal and the exit request, and the entry points
// the core calls. It records what it is asked; running a connect request
// from start to tunnel comes with the connection manager's own work.
//
// Locks: m_mutex guards every field below it; the thread waits on m_wake.
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Api/ApiThread.h"
#include "Api/Prompt/PromptTypes.h"
#include "StatusCode.h"
#include "errors/CONNECTMGRErrors.h"

class AgentIfc;
class CIpcMessage;
class CertObj;
class ClientIfcBase;
class ConnectPromptInfo;
class ProxyIfc;

// The kinds of local request the manager serves.
enum RequestType : int {
    REQ_CONNECT = 0,
    REQ_GROUPLIST = 1,
    REQ_STATE = 2,
    REQ_STATISTICS = 3,
    REQ_DISCONNECT = 4,
    REQ_END = 5,
};

// The local request being served.
struct LocalRequest {
    explicit LocalRequest(RequestType type) : me_RequestType(type) {}
    RequestType me_RequestType;
};

class ConnectMgr : public ApiRunnable {
public:
    ConnectMgr(ClientIfcBase& clientIfc, AgentIfc& agentIfc);
    ~ConnectMgr() override;

    ConnectMgr(const ConnectMgr&) = delete;
    ConnectMgr& operator=(const ConnectMgr&) = delete;

    // The connection manager thread's loop: reports its start, then serves
    // wake-ups until stopEventLoop.
    void run() override;
    // Waits up to 8 s (timeout seam) for the thread's start; 0 when it came.
    long WaitForConnectThreadToStart();
    // Wakes every wait of the thread and asks it to end.
    void stopEventLoop();

    bool connectRequest(const std::string& host, bool isUsingEventModel, bool bIsNewConnection);
    bool isConnectRequestActive();
    std::string getConnectHost();
    std::string GetConnectHostCurrent();
    // While a tunnel is up the active host becomes the request's host and
    // the host currently talked to.
    void SetConnectHost(const std::string& host);
    // Wakes the wait for a banner, reminder, certificate or logout answer.
    void activateUserResponseEvent();
    void userResponse(bool isUsingEventModel);
    long cancelUserAuth(bool isUsingEventModel);
    long Disconnect();
    bool isLastConnectType(ConnectPromptType type);
    long activateTunnelInitiationCompletionEvent();
    void setExternalSSOLogoutUrlFromAgent(const std::string& url);
    // In the event model the message is copied for the thread; the caller
    // keeps its own. CONNECTMGR_ERROR_NULL_POINTER for none.
    long SetInboundIpcMessage(CIpcMessage* pIpcMessage, bool bUsingEventModel);

    // ---- tunnel group and enrollment
    bool isAggAuthEnabled();
    long setNewTunnelGroup(const std::string& group);
    void setEnrollClientCert(CertObj* pCert);
    void ShowUserLinuxCertWarning(bool bUsingEventModel);
    // Whether legacy automatic enrollment is due; never, until the gateway
    // exchange reports it.
    bool ShouldAutoSCEPEnroll(bool bClearAutoPref);
    // Until the gateway exchange runs: whether it uses aggregate
    // authentication, as a test sets it.
    void setAggAuthEnabled(bool bEnabled);

    // ---- the request's course as the client core follows it. A connect
    // request is active from connectRequest until setConnectRequestComplete
    // or Disconnect.
    bool hasLocalRequestOfType(RequestType type);
    std::list<std::string> getBackupHostList();
    long AttemptBackupServers(bool bUsingEventModel);
    void setConnectRequestComplete(bool bUsingEventModel);
    bool isAuthCancelled();
    bool isConnectRequestFailed();
    void onUserPromptRequested(const ConnectPromptInfo& prompt);
    void cancelAuthIdleTimer();
    void SetQuarantinedReconnect(bool bQuarantinedReconnect);
    void setProxyCredentials(const ProxyIfc& proxy);

    // What a running request has learned so far. This manager does not run
    // the gateway exchange yet, so its callers' tests set it.
    struct RequestCourse {
        RequestType requestType = REQ_CONNECT;
        std::list<std::string> backupHosts;
        long backupStatus = 0;
        bool lastConnectSingleSignOn = false;
        bool authCancelled = false;
        bool requestFailed = false;
        bool autoSCEPEnroll = false;
        std::string currentHost;
    };
    // Makes a request of the course's type active (REQ_END: none).
    void setRequestCourse(const RequestCourse& course);

    // ---- what the manager was asked, for its callers' tests
    int userResponseWakeups();
    int tunnelCompletionWakeups();
    std::vector<std::string> recordedCalls();
    bool threadRunning();

private:
    void record(const std::string& call);

    ClientIfcBase& m_clientIfc;
    AgentIfc& m_agentIfc;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool mb_threadStarted = false;
    bool mb_threadRunning = false;
    bool mb_exitRequested = false;
    int mi_userResponseWakeups = 0;
    int mi_tunnelCompletionWakeups = 0;
    std::string ms_connectHost;
    bool mb_aggAuthEnabled = false;
    std::vector<std::string> m_calls;
    std::unique_ptr<LocalRequest> mo_LocalRequest;
    std::list<std::string> msl_BackupHostList;
    RequestCourse m_course;
};
