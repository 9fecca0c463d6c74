#pragma once
// The connect and disconnect scripts' manager, as far as the IPC thread uses
// it: it is told the connection kind, the start-before-logon origin, the
// gateway's script names and every tunnel and network state change. This
// version records what it is told; running scripts comes with the scripting
// work itself.
#include <string>
#include <vector>

#include "AgentStateTypes.h"
#include "Common/Base/CManualLock.h"
#include "Common/Utility/CRefCountedSingleton.h"
#include "VpnSessionState.h"
#include "errors/SCRIPTINGMGRErrors.h"

class CScriptingMgr : public CRefCountedSingleton<CScriptingMgr> {
    friend class CRefCountedSingleton<CScriptingMgr>;

public:
    static STATUSCODE createSingletonInstance(CScriptingMgr*& rpInstance)
    {
        return createSingleton(rpInstance, GLOBAL_ERROR_ALREADY_INITIALIZED, "CScriptingMgr::CScriptingMgr");
    }

    void SetFullAgentConnection(bool bFull);
    void SetInvokedBySBL(bool bInvokedBySBL);
    void SetOnConnectScriptName(const std::string& name);
    void SetOnDisconnectScriptName(const std::string& name);
    void TunnelStateChange(STATE previousState, STATE newState);
    void NetworkStateChange(NETENV_STATE netEnvState, bool bCanRemediateCaptivePortal);

    // What the manager was told, one line per call in order ("TunnelStateChange 4 0").
    std::vector<std::string> GetRecordedCalls() const;

private:
    explicit CScriptingMgr(STATUSCODE& rStatus);
    ~CScriptingMgr() = default;
    void record(const std::string& line);

    mutable CManualLock m_lock;
    std::vector<std::string> m_calls;
};
