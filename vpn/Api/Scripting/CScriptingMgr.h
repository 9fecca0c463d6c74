#pragma once
// The connect, disconnect and captive-portal scripts: which file runs and
// when. The IPC thread reports every tunnel and network state change and the
// session data the connect and disconnect scripts wait for; the manager
// queues the script of each change and launches it, on its own
// CScriptThread, once scripting is enabled and the data have arrived. A
// script queued before its data is started by the IPC thread when the last
// piece arrives (the queued-script event on the API execution context).
//
// Scripts live in the "script" directory of the VPN data directory. Only a
// bare file name inside that directory is run, and only a regular file (not a
// link) owned by root or the user and writable by nobody else; without a name
// from the gateway the file is the first, in sorted order, whose name begins
// with the event's prefix ("OnConnect", "OnDisconnect", ...).
//
// Locks: m_scriptingInfoLock guards every member and is never held while a
// script thread is joined or a script is waited for: a replaced script thread
// is only told to stop and joined once it has finished (or when the manager
// goes away), so a script that ignores SIGTERM never stalls the IPC thread.
// The singleton's own lock (CRefCountedSingleton) is never taken under it.
//
// When the manager goes away, a script still running is left running, as
// at a replacement without TerminateScriptOnNextEvent, and handed off so that
// it is reaped once it ends (CScriptThread::HandOff); a script whose
// termination is under way is waited for.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "AgentStateTypes.h"
#include "Common/Base/CManualLock.h"
#include "Common/Process/CProcessApi.h"
#include "Common/Utility/CRefCountedSingleton.h"
#include "StatusCode.h"
#include "VpnSessionState.h"
#include "errors/SCRIPTINGMGRErrors.h"

class CCEvent;
class CScriptThread;

class CScriptingMgr : public CRefCountedSingleton<CScriptingMgr> {
    friend class CRefCountedSingleton<CScriptingMgr>;

public:
    enum ScriptEvent {
        NoScript = 0,
        ConnectScript = 1,
        DisconnectScript = 2,
        EnterCPRemediationScript = 3,
        ExitCPRemediationScript = 4,
    };
    enum ScriptCategory {
        StateChangeCategory = 0,
        CPRemediationCategory = 1,
        ScriptCategoryCount = 2,
    };
    enum AvailableData : uint32_t {
        SessionInfo = 1,
        ReloadedPreferences = 2,
    };

    struct ScriptCategoryState {
        ScriptEvent queuedScriptEvent = NoScript;
        std::unique_ptr<CScriptThread> pScriptThread;
        uint32_t requiredData = 0;
    };

    // bSBLMode: the client runs before logon, where no script runs.
    static STATUSCODE createSingletonInstance(CScriptingMgr*& rpInstance, bool bSBLMode = false)
    {
        return createSingleton(rpInstance, SCRIPTINGMGR_ERROR_ALREADY_INITIALIZED, "CScriptingMgr::CScriptingMgr",
                               bSBLMode);
    }

    long SetInvokedBySBL(bool bInvokedBySBL);
    bool IsInvokedBySBL();
    long PreferencesReloaded();
    long SetFullAgentConnection(bool bFull);
    long SetSCEPAutoEnrollment(bool bCanAutoSCEPEnroll);
    long SetOnConnectScriptName(const std::string& name);
    long SetOnDisconnectScriptName(const std::string& name);
    long TunnelStateChange(STATE oldState, STATE newState);
    long NetworkStateChange(NETENV_STATE netEnvState, bool bCanRemediateCaptivePortal);

    bool HasFullAgentConnection();
    // Whether the connect script of the tunnel that is up has been dealt
    // with: launched, or found missing, or scripting is off. False until the
    // connected state has reached the manager and while the script waits for
    // its data: a client about to go away waits for the launch first.
    bool IsConnectScriptSettled();

    // The directory scripts are taken from ("<VPN data>/script"); empty
    // without the storage-path service.
    static std::string getScriptDir();

private:
    CScriptingMgr(STATUSCODE& rStatus, bool bSBLMode);
    ~CScriptingMgr() override;

    bool isEnabled(ScriptEvent scriptEvent);
    long getScript(ScriptEvent scriptEvent, std::string& directory, std::string& filename);
    long launchScript(ScriptCategoryState& category);
    // Retires the category's script thread: told to stop, joined later.
    void retireScriptThread(ScriptCategoryState& category);
    // Joins retired threads that have finished and reaps ended scripts.
    void collectFinishedScripts();
    long processQueuedEvent();
    static void processQueuedEventCB(void* pContext, int32_t value);

    bool isAvailable(uint32_t bits) const { return (mui_AvailableData & bits) == bits; }
    void setAvailable(uint32_t bits) { mui_AvailableData |= bits; }
    void unsetAvailable(uint32_t bits) { mui_AvailableData &= ~bits; }

    std::unique_ptr<CCEvent> m_pProcessQueuedEvent;
    ScriptCategoryState m_scriptCategoryStateList[ScriptCategoryCount];
    uint32_t mui_AvailableData = 0;
    const bool m_bSBLMode;
    bool m_bHasFullAgentConnection = false;
    bool m_bCanAutoSCEPEnroll = false;
    bool m_bIsPostSBLUI = false;
    bool m_bEnteredCaptivePortalRemediation = false;
    // The last tunnel state reported was CONNECTED.
    bool m_bTunnelUp = false;
    std::string m_tstrConfiguredOnConnectScriptName;
    std::string m_tstrConfiguredOnDisconnectScriptName;
    std::vector<ProcessId> m_reapList;
    // Replaced script threads, told to stop and not yet joined.
    std::list<std::unique_ptr<CScriptThread>> m_retiredThreads;
    CManualLock m_scriptingInfoLock;
};
