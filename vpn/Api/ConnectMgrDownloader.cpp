// The manager's downloader operations, kept for their callers, and what the
// hand-off reads of the attempt; the hand-off itself is DownloaderHandoff's.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/AgentAuthResponder.h"
#include "Api/ClientHub.h"
#include "Api/DownloaderHandoff.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/xml/AggAuth.h"

// Forwards downloader calls to the object in mo_Downloader and exposes the session state a
// hand-off needs through small accessors. Each launch result comes straight back to the caller.
// sessionData and sessionAggAuth return references to the manager's live data, so a write through
// them changes the session.
long ConnectMgr::launchDownloader() { return d->mo_Downloader->launch(); }

bool ConnectMgr::useCachedDownloader() { return d->mo_Downloader->useCached(); }

bool ConnectMgr::NewVersionAvailable(const std::string& available, const std::string& installed)
{
    return DownloaderHandoff::newVersionAvailable(available, installed);
}

unsigned ConnectMgr::launchCachedDownloader() { return d->mo_Downloader->launchCached(nullptr); }

long ConnectMgr::launchRemoteDownloader(unsigned& exitCode) { return d->mo_Downloader->launchRemote(exitCode); }

std::string ConnectMgr::buildDownloaderCmdLine(bool bForCachedDownloader)
{
    return d->mo_Downloader->commandLine(bForCachedDownloader);
}

long ConnectMgr::processDnldrArgsRequest(CIpcMessage& message) { return d->mo_Downloader->answerArgsRequest(message); }

ConnectIfcData& ConnectMgr::sessionData() { return connectionData(); }

AggAuth& ConnectMgr::sessionAggAuth() { return aggAuth(); }

// The in-use flag is a string, and non-empty means in use. It is read under m_ConnectLock, so do
// not call this where taking that lock could block.
bool ConnectMgr::isAggAuthInUse()
{
    CAutoLock guard(d->m_ConnectLock);
    return !aggAuth().m_strInUseFlag.empty();
}

// The type is read once, so the two flags cannot disagree with it: CONNTYPE_IPSEC gives ssl false
// and ipsec true, and a type that is neither leaves both false.
IDownloaderHost::Connection ConnectMgr::sessionConnection()
{
    const CONNECTION_TYPE type = d->m_eConnectionType;
    Connection connection;
    connection.type = type;
    connection.ssl = type == CONNTYPE_SSL;
    connection.ipsec = type == CONNTYPE_IPSEC;
    return connection;
}

void ConnectMgr::peekAgentLogout(const ConnectIfcData& data, std::string& rUrl, std::string& rBrowserMode)
{
    d->mo_Sso->peekAgentLogout(data, rUrl, rBrowserMode);
}

std::string ConnectMgr::defaultProfileName() { return d->ms_defaultProfileName; }

IkeSessionInfo ConnectMgr::agentAuthSession() { return d->mo_AgentAuth->session(); }

bool ConnectMgr::isGuiClient() { return mo_ClientIfc.isOperatingMode(GUI); }
