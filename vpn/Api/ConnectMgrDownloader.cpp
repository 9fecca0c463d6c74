// The manager's downloader operations, kept for their callers; the
// hand-off itself is DownloaderHandoff's.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include "Api/DownloaderHandoff.h"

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
