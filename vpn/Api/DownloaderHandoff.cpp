// The downloader hand-off: decides between the downloader installed with the
// client and a fresh one from the gateway, builds its command line, starts it
// with its code signature checked, waits for it and reads its exit code.
//
// A launched downloader runs exactly the bytes whose signature was checked
// (the process launcher verifies a sealed copy), never with more privilege
// than the user who started the client, and never outlives a cancel or a
// detach: both end its wait, and it is then terminated and reaped. A fetched
// script and its private directory are removed on every path.
#include "Api/DownloaderHandoff.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <utility>

#include "Api/AgentAuthResponder.h"
#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/IDownloaderHost.h"
#include "Api/PreferenceMgr.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/xml/AggAuth.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/SecureString.h"
#include "Common/CInstalledManifestInfo.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Process/CProcessApi.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/Utility/CStoragePath.h"
#include "CommonCrypt/CVerifyFileSignatureCollective.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/CSTORAGEPATHErrors.h"
#include "errors/GLOBALErrors.h"
#include "errors/PROCESS_APIErrors.h"

namespace {

const char kSignerName[] = "Tavik Systems, Inc.";
const char kCachedDownloaderGui[] = "pkgrelay";
const char kCachedDownloaderOther[] = "pkgrelay-cli";
const char kVersionFileName[] = "update.txt";
const char kCoreFileId[] = "VPNCore";
const char kTempDirTemplate[] = "/tmp/vpnXXXXXX";
const char kScriptName[] = "/pkgrelay.sh";
const char kShell[] = "/bin/sh";
const uint32_t kNoTimeLimit = 0xFFFFFFFF;

// Strips line feeds and carriage returns in any mix, so "4,10,5085\r\n" becomes "4,10,5085";
// trailing spaces stay.
void trimLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
}

// The components of a version text; false when one of them is empty.
bool splitVersion(const std::string& text, std::list<std::string>& rParts)
{
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // After a trailing comma start equals the text's length, where substr yields an empty
        // string instead of throwing. So "4," fails here with "4" already in rParts, and an empty
        // text fails on the first pass.
        if (part.empty()) {
            return false;
        }
        rParts.push_back(part);
        if (comma == std::string::npos) {
            return true;
        }
        start = comma + 1;
    }
}

// A component as strtol reads its leading digits, as a 32-bit signed value.
int32_t componentValue(const std::string& part)
{
    // Comparing numbers rather than text puts 10 above 9. Trailing letters are ignored, and a
    // component without leading digits counts as 0.
    return static_cast<int32_t>(std::strtol(part.c_str(), nullptr, 10));
}

// Waits for a launched downloader. With a cancel event, a cancel or a detach
// ends the wait and the downloader with it (SIGTERM, a bounded wait, then
// SIGKILL; reaped in every case).
long waitForDownloader(CProcessApi& processApi, ProcessId pid, CCEvent* pCancelEvent, uint32_t& rExitCode)
{
    const long status = processApi.WaitForProcess(pid, rExitCode, pCancelEvent, true, kNoTimeLimit);
    if (status == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        CAPPLOG_DEBUG(DBG_Informational, "Ending the downloader: its wait was cancelled");
        // An interrupted wait leaves the child running, so it is ended here, before the caller
        // deletes the cancel event and, for a fetched downloader, the script.
        processApi.Terminate(pid);
    }
    return status;
}

std::string addressText(const CIPAddr& addr)
{
    return addr.isZero() ? std::string() : std::string(addr.getIPAddrStr());
}

// A certificate's description, or why there is none; logged by the answer.
std::unique_ptr<CCertificateInfoTlv> describe(CertObj& cert, bool bWithChain, long& rStatus)
{
    // The object is returned even when the description fails, so a non-null pointer alone does not
    // mean usable contents: rStatus has to be checked with it.
    auto info = std::make_unique<CCertificateInfoTlv>();
    rStatus = cert.GetCertificateInfo(*info, bWithChain);
    return info;
}

// Removes a fetched script and its private directory.
void removeFetched(const std::string& script, const std::string& dir)
{
    // A missing script is no problem, as a fetch can fail before it writes anything.
    if (!script.empty() && ::unlink(script.c_str()) != 0 && errno != ENOENT) {
        CAPPLOG_DEBUG(DBG_Warning, "Cannot remove the downloader script %s: %s", script.c_str(), std::strerror(errno));
    }
    // rmdir removes only an empty directory, so the script has to go first.
    if (::rmdir(dir.c_str()) != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Cannot remove the downloader directory %s: %s", dir.c_str(),
                      std::strerror(errno));
    }
}

}  // namespace

// The session values stay with the object from just before the downloader
// starts until its wait is over: it may ask for them all that time.
class DownloaderHandoff::SessionKept {
public:
    explicit SessionKept(DownloaderHandoff& handoff) : m_Handoff(handoff)
    {
        // The values are read before m_Lock is taken. The lock then covers only the pointer's
        // move, and the IPC thread does not wait while certificates are described.
        std::unique_ptr<Session> session = handoff.readSession();
        std::lock_guard<std::mutex> guard(handoff.m_Lock);
        handoff.m_Session = std::move(session);
    }
    ~SessionKept()
    {
        // Declared before the guard and so destroyed after it: the session is wiped and freed once
        // m_Lock is released.
        std::unique_ptr<Session> gone;
        std::lock_guard<std::mutex> guard(m_Handoff.m_Lock);
        gone = std::move(m_Handoff.m_Session);
    }
    SessionKept(const SessionKept&) = delete;
    SessionKept& operator=(const SessionKept&) = delete;

private:
    DownloaderHandoff& m_Handoff;
};

DownloaderHandoff::DownloaderHandoff(IDownloaderHost& mgr, AgentIfc& agentIfc) : m_Mgr(mgr), m_AgentIfc(agentIfc) {}

// Defined here, where ProxyIfc and CCertificateInfoTlv are complete types; the header only
// declares them, and the unique_ptr members of Session need the full types to delete them.
DownloaderHandoff::~DownloaderHandoff() = default;

DownloaderHandoff::Session::Session() = default;

DownloaderHandoff::Session::~Session()
{
    // Both session tokens and the authentication cookie are wiped before their strings give the
    // memory back.
    SecureString<std::string>::Reset(aggSessionToken);
    SecureString<std::string>::Reset(authCookie);
    SecureString<std::string>::Reset(ikeSessionToken);
}

// Copies the manager's values in one pass. Aggregate authentication is tested first, then SSL,
// then IPsec, and only the first match fills its own set; with no match kind stays None. The
// addresses, proxy, certificates and host are copied in every case.
std::unique_ptr<DownloaderHandoff::Session> DownloaderHandoff::readSession()
{
    auto session = std::make_unique<Session>();
    ConnectIfcData& data = m_Mgr.sessionData();
    session->aggAuthInUse = m_Mgr.isAggAuthInUse();
    const IDownloaderHost::Connection connection = m_Mgr.sessionConnection();
    session->connectionType = connection.type;
    if (session->aggAuthInUse) {
        session->kind = Session::AggAuth;
        session->configXml = m_Mgr.sessionAggAuth().getConfigStr();
        session->aggSessionToken = m_Mgr.sessionAggAuth().getSessionToken();
        session->aggSessionId = m_Mgr.sessionAggAuth().getSessionId();
        ConnectIfc* connectIfc = m_Mgr.getConnectIfc();
        if (connectIfc == nullptr) {
            // The failure is noted in the copy instead of ending the read, so the launch goes on
            // and the other values are still there for the answer.
            session->aggGatewayUrlStatus = CONNECTMGR_ERROR_UNEXPECTED;
        } else {
            session->aggGatewayUrl = connectIfc->getBaseURLFromAggConfig(data);
        }
        m_Mgr.peekAgentLogout(data, session->ssoLogoutUrl, session->ssoBrowserMode);
        session->defaultProfileName = m_Mgr.defaultProfileName();
    } else if (connection.ssl) {
        session->kind = Session::Ssl;
        session->authCookie = data.getAuthCookie();
        session->url = data.getURL();
        session->configCookie = data.getConfigCookie();
    } else if (connection.ipsec) {
        session->kind = Session::Ipsec;
        IkeSessionInfo ike = m_Mgr.agentAuthSession();
        session->ikeSessionToken = ike.SessionToken;
        session->ikeProfileUri = ike.ProfileURI;
        session->ikeProfileHash = ike.ProfileHash;
        // ike is a local copy with its own token, which the Session destructor would not reach, so
        // it is wiped as soon as the token has been copied.
        SecureString<std::string>::Reset(ike.SessionToken);
        session->url = data.getURL();
    }

    session->primaryAddress = addressText(data.getPrimaryHostAddr());
    session->secondaryAddress = addressText(data.getSecondaryHostAddr());
    // Puts the address to contact first into primaryAddress. With primary A and secondary B, the
    // copy holds A then B, or B then A when the primary is not the one to use.
    if (!data.UsePrimaryHostAddr()) {
        std::swap(session->primaryAddress, session->secondaryAddress);
    }
    session->protocolType = data.getProtocolType();
    session->determineProxy = data.getDetermineProxy();
    session->cachedProxyString = data.getCachedProxyString();
    if (const ProxyIfc* proxy = data.getProxy()) {
        // A copy of its own, so the IPC thread does not follow a pointer into the connection data.
        session->proxy = std::make_unique<ProxyIfc>(*proxy);
    }
    // Without a certificate clientCert stays null and its status 0; when the description fails,
    // clientCert is set and the status is nonzero. The two cases stay distinguishable.
    if (CertObj* cert = data.getClientAuthCert()) {
        session->clientCert = describe(*cert, true, session->clientCertStatus);
    }
    CertObj* aggAuthCert = data.getAggAuthClientCert();
    // The second certificate counts only on a connection that uses several, and it is described
    // without its chain, unlike the client certificate above.
    if (data.isMultipleClientAuthCertConnection() && aggAuthCert != nullptr) {
        session->aggAuthCert = describe(*aggAuthCert, false, session->aggAuthCertStatus);
    }
    session->connectHost = m_Mgr.getConnectHost();
    return session;
}

long DownloaderHandoff::launch()
{
    // 2 is the exit code by which the installed downloader asks for a fresh one. Starting from it
    // sends a skipped cached launch down the same path to launchRemote.
    unsigned exitCode = 2;
    long cachedWait = 0;
    if (useCached()) {
        exitCode = launchCached(&cachedWait);
    }
    if (cachedWait == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        // A cancel or a detach ended it: they do their own clean-up, as for
        // a fetched downloader.
        return cachedWait;
    }
    if (exitCode == 0) {
        return 0;
    }
    // launchCached returns 1 when the installed copy could not be run or waited for. Such a
    // failure ends here and does not fall back to the gateway's copy.
    if (exitCode != 2) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // Under this same condition useCached chose the installed copy, so an exit code of 2 asks for
    // a download that the gateway does not offer.
    if (m_Mgr.sessionData().isAggAuthEnabled() && !m_Mgr.sessionData().IsRemotePackageAvailable()) {
        return CONNECTMGR_ERROR_NO_REMOTE_DOWNLOADER;
    }
    const long status = launchRemote(exitCode);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::launchRemoteDownloader", status);
    }
    return status;
}

// Tries the reasons to keep the installed copy in order: no package on the gateway, a distribution
// package, automatic updates disabled, and last an offered version that is not newer. When either
// version cannot be learned the answer is false, which leads launch() to fetch.
bool DownloaderHandoff::useCached()
{
    if (m_Mgr.sessionData().isAggAuthEnabled() && !m_Mgr.sessionData().IsRemotePackageAvailable()) {
        return true;
    }
    const ManifestFileType installedType = CInstalledManifestInfo(WRB_Manifest_Path).GetInstalledType(kCoreFileId);
    if (installedType == MANIFEST_FILE_TYPE_RPM || installedType == MANIFEST_FILE_TYPE_DEB) {
        // A distribution package updates the client, never the gateway.
        return true;
    }

    std::string available;
    if (m_Mgr.sessionData().hasAvailableVersion()) {
        available = m_Mgr.sessionData().getAvailableVersion();
    } else {
        ConnectIfc* connectIfc = m_Mgr.getConnectIfc();
        const long status =
            connectIfc != nullptr ? connectIfc->getUpdateFileContent(m_Mgr.sessionData()) : CONNECTMGR_ERROR_UNEXPECTED;
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfc::getUpdateFileContent", status);
            return false;
        }
        // With no version recorded in the session data, the body of the update file just fetched
        // serves as the version text; its line ends are trimmed below.
        available = m_Mgr.sessionData().getResponseString();
    }

    {
        CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
        if (prefs == nullptr) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        } else {
            std::string autoUpdate;
            const STATUSCODE read = prefs->getPreferenceValue(AutoUpdate, autoUpdate);
            // A preference that cannot be read is only logged, and the decision passes to the
            // version comparison.
            if (read != 0) {
                CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreference", read, "AutoUpdate");
            } else if (autoUpdate == PreferenceBase::PreferenceDisabled) {
                return true;
            }
        }
    }

    trimLineEnds(available);
    if (available.empty()) {
        return false;
    }
    std::string installed;
    {
        CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
        if (!storagePath) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
            return false;
        }
        // The file name is appended as it is, so the main path must end with a separator. Only the
        // first line is read; getline drops the line feed, and the trim below drops a carriage
        // return left by the binary read.
        std::ifstream in(storagePath->GetMainPath() + kVersionFileName, std::ios::binary);
        if (!in.is_open() || !std::getline(in, installed)) {
            return false;
        }
    }
    trimLineEnds(installed);
    if (installed.empty()) {
        return false;
    }
    return !newVersionAvailable(available, installed);
}

// Compares from the left, and the first difference decides. Offered "4,10,5085" against installed
// "4,9,6000" gives true at 10 over 9, and the third component is not looked at. Equal versions
// give false. An empty component or a different number of components, such as "4,10" against
// "4,10,0", counts as newer, which favours fetching.
bool DownloaderHandoff::newVersionAvailable(const std::string& available, const std::string& installed)
{
    std::list<std::string> offered;
    std::list<std::string> present;
    if (!splitVersion(available, offered) || !splitVersion(installed, present) || offered.size() != present.size()) {
        return true;
    }
    for (auto a = offered.begin(), i = present.begin(); a != offered.end(); ++a, ++i) {
        const int32_t offeredValue = componentValue(*a);
        const int32_t presentValue = componentValue(*i);
        if (presentValue < offeredValue) {
            return true;
        }
        if (presentValue > offeredValue) {
            return false;
        }
    }
    return false;
}

std::string DownloaderHandoff::commandLine(bool bForCached)
{
    // These values are only tested, not put on the line: the downloader asks for the session's
    // arguments through the agent while it runs. A configuration cookie is required only when the
    // aggregate authentication flag is empty.
    if (m_Mgr.sessionData().getURL().empty() || !m_Mgr.sessionData().hasAuthCookie() ||
        (m_Mgr.sessionData().getAggAuthFlag().empty() && !m_Mgr.sessionData().hasConfigCookie())) {
        return std::string();
    }
    // The options form a single double-quoted string separated by tabs. For an invoked-by code X
    // the cached form holds -ipc, X and -cd; the fetched form stops after X.
    std::string line = "\"-ipc\t" + m_Mgr.getInvokedByCode();
    if (bForCached) {
        line += "\t-cd";
    }
    line += "\"";
    return line;
}

// Returns the child's exit code only after a wait that succeeded, and 1 for every failure before
// or during it. The caller therefore learns of a cancel from pWaitStatus, not from the return
// value.
unsigned DownloaderHandoff::launchCached(long* pWaitStatus)
{
    // Set before the first early return, because launch() reads it whatever the exit code: 0 then
    // means that no wait was interrupted.
    if (pWaitStatus != nullptr) {
        *pWaitStatus = 0;
    }
    std::string path;
    {
        CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
        if (!storagePath) {
            CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
            return 1;
        }
        path = storagePath->GetBinariesPath() +
               (m_Mgr.isGuiClient() ? kCachedDownloaderGui : kCachedDownloaderOther);
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // errno is saved first, since the logging call may change it.
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "tchar.h::_tstat", GLOBAL_ERROR_UNEXPECTED, "errno %d: %s", err, std::strerror(err));
        return 1;
    }
    const std::string cmdLine = commandLine(true);
    if (cmdLine.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "The cached downloader's command line did not build");
        return 1;
    }

    // Declared before processApi, which is handed its address, so the verifier is destroyed after
    // its user.
    CVerifyFileSignatureCollective verifier;
    CProcessApi processApi;
    CProcessApi::ATTRIBUTES attrs;
    attrs.bCheckSignature = true;
    attrs.pszCNName = kSignerName;
    long status = processApi.SetVerifyFileSignature(&verifier);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SetVerifyFileSigner", status);
        return 1;
    }
    const SessionKept kept(*this);
    // The event exists before the downloader does: a cancel from the moment
    // it starts is never lost.
    CCEvent* cancelEvent = m_Mgr.getCancelWaitEvent();
    CAPPLOG_DEBUG(DBG_Warning, "Launching Cached Downloader:\npath: '%s'\ncmd:  '%s'", path.c_str(), cmdLine.c_str());
    status = processApi.Launch(attrs, path.c_str(), cmdLine.c_str(), nullptr);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "ProcessApi::Launch", status, "Failed to launch the cached downloader");
        // With no child there will be no wait, so the event is given back here; the successful
        // path deletes it after the wait.
        m_Mgr.deleteCancelWaitEvent();
        return 1;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Successfully launched the cached downloader");

    uint32_t exitCode = 1;
    status = waitForDownloader(processApi, attrs.processId, cancelEvent, exitCode);
    // Only now, as the wait above was still using the event.
    m_Mgr.deleteCancelWaitEvent();
    if (pWaitStatus != nullptr) {
        *pWaitStatus = status;
    }
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "ProcessApi::WaitForProcess", status, "Failure in waiting for cached downloader, pid: %d",
                   attrs.processId);
        // Whatever the failed wait left in exitCode is replaced, so it cannot pass for a success
        // (0) or for a request to fetch a new downloader (2).
        exitCode = 1;
    }
    if (exitCode == 0) {
        CAPPLOG_DEBUG(DBG_Informational, "Cached Downloader terminated normally");
    } else if (exitCode == 2) {
        CAPPLOG_DEBUG(DBG_Informational, "Cached Downloader terminated - get new Downloader");
    } else {
        CAPPLOG_DEBUG(DBG_Error, "Cached Downloader terminated abnormally");
    }
    return exitCode;
}

// exitCode receives the child's code only after a wait that succeeded and is 1 otherwise. The
// returned status is the result that launch() passes on, and it also tells a cancel from an
// abnormal exit.
long DownloaderHandoff::launchRemote(unsigned& exitCode)
{
    exitCode = 1;
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return CSTORAGEPATH_ERROR_NO_INSTANCE;
    }
    ConnectIfc* connectIfc = m_Mgr.getConnectIfc();
    if (connectIfc == nullptr) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    // Tested before the directory is made, so a refusal leaves nothing to remove.
    if (connectIfc->getHttpNotAllowed()) {
        return CONNECTMGR_ERROR_HTTPS_NOT_ALLOWED;
    }
    // mkdtemp replaces the X characters in place and so needs a writable array; sizeof counts the
    // terminating null too. The directory it makes is open to its owner only, which keeps other
    // users from swapping the script between the fetch and the launch.
    char dirTemplate[sizeof kTempDirTemplate];
    std::memcpy(dirTemplate, kTempDirTemplate, sizeof kTempDirTemplate);
    if (::mkdtemp(dirTemplate) == nullptr) {
        const int err = errno;
        CAPPLOG_RC(DBG_Error, "mkdtemp", GLOBAL_ERROR_UNEXPECTED, "errno %d: %s", err, std::strerror(err));
        return GLOBAL_ERROR_UNEXPECTED;
    }
    const std::string dir = dirTemplate;
    m_Mgr.sessionData().setDestFilePath(dir + kScriptName);

    long status = connectIfc->getDownloader(m_Mgr.sessionData());
    // The destination may have been written even by a failed fetch.
    const std::string script = m_Mgr.sessionData().getDestFilePath();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getDownloader", status);
        // No guard object owns the script and its directory, so each return from here on has to
        // call removeFetched itself.
        removeFetched(script, dir);
        return status;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Successfully downloaded the downloader.");

    const std::string cmdLine = commandLine(false);
    if (cmdLine.empty()) {
        // Nothing the downloader could work with: a failure, not a success
        // with nothing run.
        CAPPLOG_RC(DBG_Error, "ConnectMgr::buildDownloaderCmdLine", CONNECTMGR_ERROR_UNEXPECTED,
                   "The downloader's command line did not build");
        removeFetched(script, dir);
        return CONNECTMGR_ERROR_UNEXPECTED;
    }

    CVerifyFileSignatureCollective verifier;
    CProcessApi processApi;
    CProcessApi::ATTRIBUTES attrs;
    attrs.bCheckSignature = true;
    attrs.pszCNName = kSignerName;
    // Code from the gateway never runs with more privilege than the user who
    // started the client: differing ids are dropped to the real ones in the
    // child, checked, before the exec.
    attrs.bDropToRealIds = true;
    status = processApi.SetVerifyFileSignature(&verifier);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SetVerifyFileSignature", status);
        removeFetched(script, dir);
        return status;
    }
    // Taken before the launch, because the child may ask for its arguments as soon as it runs. It
    // is released when this function returns, after the wait.
    const SessionKept kept(*this);
    CCEvent* cancelEvent = m_Mgr.getCancelWaitEvent();
    CAPPLOG_DEBUG(DBG_Warning, "Launching Remote Downloader:\npath: '%s'\ncmd:  '%s'", script.c_str(), cmdLine.c_str());
    // The shell gets the script's path as its first argument and the options as the second, so the
    // script needs no execute permission.
    status = processApi.Launch(attrs, kShell, script.c_str(), cmdLine.c_str(), nullptr);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CProcessApi::Launch", status, "Failed to launch the downloader.");
        m_Mgr.deleteCancelWaitEvent();
        removeFetched(script, dir);
        return status;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Successfully launched the downloader.");

    // A separate variable, so that exitCode keeps its 1 unless the wait itself succeeded.
    uint32_t code = 1;
    status = waitForDownloader(processApi, attrs.processId, cancelEvent, code);
    m_Mgr.deleteCancelWaitEvent();
    // A cancel or a detach is an expected end, logged as information, and its status goes back
    // unchanged so that callers can recognise it.
    if (status == PROCESS_API_ERROR_WAIT_INTERRUPTED) {
        CAPPLOG_RC(DBG_Informational, "CProcessApi::WaitForProcess", status, "Downloader wait interrupted.");
    } else if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CProcessApi::WaitForProcess", status, "Failure in waiting for downloader.");
    } else {
        exitCode = code;
        // Here 2 has no special meaning: any nonzero code is an abnormal exit, so a fetched
        // downloader cannot ask for another fetch.
        if (code != 0) {
            CAPPLOG_DEBUG(DBG_Error, "Downloader terminated abnormally");
            status = CONNECTMGR_ERROR_DOWNLOADER_ABNORMAL_EXIT;
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Downloader terminated normally.");
        }
    }
    // Removed only after the wait, since a shell may still be reading the script while it runs.
    removeFetched(m_Mgr.sessionData().getDestFilePath(), dir);
    return status;
}
