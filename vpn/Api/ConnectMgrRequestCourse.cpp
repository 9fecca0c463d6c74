// The course of a connect request: its entry, which marks the request active
// and hands it to the manager's thread, and the backup-host steps. One
// attempt itself (initiateConnect) and the IKEv2 backup connect come with
// the connect sequence; until then they say so.
#include "Api/ConnectMgr.h"
#include "Api/UrlForLog.h"

#include "Common/Logging/CAppLog.h"

bool ConnectMgr::connectRequest(const std::string& host, bool isUsingEventModel, bool bIsNewConnection)
{
    {
        CAutoLock guard(m_ConnectLock);
        if (mb_ConnectRequestActive) {
            CAPPLOG_DEBUG(DBG_Warning, "Connection already in progress");
            return false;
        }
    }
    const STATE state = mo_AgentIfc.getCurrentState();
    if (state != STATE_DISCONNECTED) {
        CAPPLOG_DEBUG(DBG_Warning, "Current state: %s. A new connection will not be initiated",
                      AgentIfc::getStateText(state, mo_AgentIfc.getCurrentSubState(),
                                             mo_AgentIfc.getCurrentNetEnvState())
                          .c_str());
        return false;
    }
    setConnectRequestActive(true);
    if (m_eConnectionType == CONNTYPE_IPSEC) {
        m_eIPsecState = IPSEC_STATE_DISCONNECTED;
        mo_AgentIfc.disconnect();
    }
    m_eConnectionType = CONNTYPE_NONE;
    SetConnectHost(host);
    setBackupHostList(host);
    if (isUsingEventModel) {
        activateConnectEvent(bIsNewConnection ? CEID_CONNECT : CEID_CHANGE_TUNNEL_GROUP);
        return true;
    }
    freeRlmApi("Connection attempt started");
    const long status = initiateConnect(host, bIsNewConnection);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::initiateConnect", status);
        return false;
    }
    return true;
}

long ConnectMgr::initiateConnect(const std::string& host, bool)
{
    // The request stays active, as a running attempt would keep it, until
    // the client core completes it.
    CAPPLOG_DEBUG(DBG_Warning, "Connecting to %s is not available yet", UrlForLog(host).c_str());
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}

long ConnectMgr::AttemptBackupServers(bool bUsingEventModel)
{
    {
        CAutoLock guard(m_ConnectLock);
        if (msl_BackupHostList.empty()) {
            return CONNECTMGR_ERROR_NO_BACKUP_HOSTS;
        }
    }
    if (bUsingEventModel) {
        activateConnectEvent(CEID_BACKUP_SERVER_CONNECT);
        return 0;
    }
    const long status = connectToNextIkev2BackupHost();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::connectToNextIkev2BackupHost", status);
    }
    return status;
}

long ConnectMgr::connectToNextIkev2BackupHost()
{
    const std::string next = getNextBackupServer();
    CAPPLOG_DEBUG(DBG_Warning, "Connecting to backup host %s is not available yet", next.c_str());
    return CONNECTMGR_ERROR_NOT_IMPLEMENTED;
}
