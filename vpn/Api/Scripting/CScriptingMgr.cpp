#include "Api/Scripting/CScriptingMgr.h"

CScriptingMgr::CScriptingMgr(STATUSCODE& rStatus) : m_lock(500)
{
    rStatus = 0;
}

void CScriptingMgr::record(const std::string& line)
{
    CAutoLock guard(m_lock);
    m_calls.push_back(line);
}

std::vector<std::string> CScriptingMgr::GetRecordedCalls() const
{
    CAutoLock guard(m_lock);
    return m_calls;
}

void CScriptingMgr::SetFullAgentConnection(bool bFull)
{
    record(std::string("SetFullAgentConnection ") + (bFull ? "1" : "0"));
}

void CScriptingMgr::SetInvokedBySBL(bool bInvokedBySBL)
{
    record(std::string("SetInvokedBySBL ") + (bInvokedBySBL ? "1" : "0"));
}

void CScriptingMgr::SetOnConnectScriptName(const std::string& name)
{
    record("SetOnConnectScriptName " + name);
}

void CScriptingMgr::SetOnDisconnectScriptName(const std::string& name)
{
    record("SetOnDisconnectScriptName " + name);
}

void CScriptingMgr::TunnelStateChange(STATE previousState, STATE newState)
{
    record("TunnelStateChange " + std::to_string(previousState) + " " + std::to_string(newState));
}

void CScriptingMgr::NetworkStateChange(NETENV_STATE netEnvState, bool bCanRemediateCaptivePortal)
{
    record("NetworkStateChange " + std::to_string(netEnvState) + " " + (bCanRemediateCaptivePortal ? "1" : "0"));
}
