// The manager's downloader operations, kept for their callers; the
// hand-off itself is DownloaderHandoff's.
#include "Api/ConnectMgr.h"

#include "Api/DownloaderHandoff.h"

long ConnectMgr::launchDownloader() { return mo_Downloader->launch(); }

bool ConnectMgr::useCachedDownloader() { return mo_Downloader->useCached(); }

bool ConnectMgr::NewVersionAvailable(const std::string& available, const std::string& installed)
{
    return DownloaderHandoff::newVersionAvailable(available, installed);
}

unsigned ConnectMgr::launchCachedDownloader() { return mo_Downloader->launchCached(nullptr); }

long ConnectMgr::launchRemoteDownloader(unsigned& exitCode) { return mo_Downloader->launchRemote(exitCode); }

std::string ConnectMgr::buildDownloaderCmdLine(bool bForCachedDownloader)
{
    return mo_Downloader->commandLine(bForCachedDownloader);
}

long ConnectMgr::processDnldrArgsRequest(CIpcMessage& message) { return mo_Downloader->answerArgsRequest(message); }

DownloaderHandoff& ConnectMgr::downloaderHandoff() { return *mo_Downloader; }
