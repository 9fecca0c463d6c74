// The posture launcher: asks the gateway which module form and version it
// offers, runs the cached module when the versions agree, otherwise fetches
// the module, checks it and runs it (the library through
// ConnectMgrPostureLibrary.cpp, the legacy stub as a verified script), and
// turns a failure into the user's message.
#include "Api/ConnectMgr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/GzipInflate.h"
#include "Api/PostureCacheFiles.h"
#include "Api/PostureConstants.h"
#include "Api/PostureLibrary.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Process/CProcessApi.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Utility/OsVersion.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Api/CertObj.h"
#include "CommonCrypt/CVerifyFileSignatureCollective.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/CSTORAGEPATHErrors.h"

namespace {

const char kStubName[] = "inst.sh";
const char kLibraryName[] = "librlm.so";
const char kCacheSubdir[] = ".tavik/vpn/cache/";
const char kVersionFileName[] = "update.txt";
// A download that could not land in the cache itself lands once here.
const char kFallbackDirTemplate[] = ".fetch-XXXXXX";
const char kClientProgram[] = "/opt/tavik/quillon/bin/tunview";
const char kMask[] = "********";

void trimLineEnds(std::string& text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
}

// A value that travels inside one quoted piece of the stub's command line:
// white space would split it, a quote would end it, a semicolon would end
// the gateway cookie the token also travels in.
bool fitsOnePiece(const std::string& value)
{
    for (unsigned char c : value) {
        if (c <= 0x20 || c == 0x7f || c == '"' || c == ';') {
            return false;
        }
    }
    return true;
}

struct StubValues {
    std::string ticket;
    std::string token;
    std::string group;
    std::string serverHash;
    std::string clientHash;
    std::string protection;
    std::string url;
    std::string gatewayUrl;
    std::string proxy;
};

std::string composeStubCmdLine(const StubValues& v)
{
    const std::string client =
        std::string(kClientProgram) + " -connect " + v.gatewayUrl + " -connectparam " + "#rlmtoken=" + v.token +
        v.protection;
    std::string line = "-ticket \"" + v.ticket + "\"";
    line += " -stub \"0\"";
    line += " -group \"" + v.group + "\"";
    line += " ";
    if (!v.serverHash.empty()) {
        line += "-server-certhash \"sha1:" + v.serverHash + "\"";
    }
    line += " ";
    if (!v.clientHash.empty()) {
        line += "-client-certhash \"sha1:" + v.clientHash + "\"";
    }
    line += " -url \"" + v.url + "\"";
    line += " -vpnclient \"" + client + "\"";
    line += v.protection;
    if (!v.proxy.empty()) {
        line += " -proxy \"" + v.proxy + "\"";
    }
    line += " -langselen";
    return line;
}

// Removes a one-time download directory and what it holds (flat), as the
// user who made it.
void removeDownloadDir(const std::string& dir, const std::string& name)
{
    posture::asCacheUser([&] {
        ::unlink((dir + "/" + name).c_str());
        ::unlink((dir + "/" + name + ".gz").c_str());
        ::rmdir(dir.c_str());
    });
}

// ---- the steps of fetching a module from the gateway

// False (the error text stored) when the cache directory cannot be had.
bool makePrivateCacheDir(ConnectIfcData& data, const std::string& cacheDir)
{
    if (!posture::makeCacheDir(cacheDir)) {
        data.setRlmErrorText("Error locating the Kelpwatch RLM cache directory.");
        return false;
    }
    return true;
}

// A module fetched from the gateway: where it runs from, the ending of its
// download (".gz" for the library, which comes compressed), and the
// one-time directory that holds it when the cache could not (else empty).
struct FetchedModule {
    std::string path;
    std::string suffix;
    std::string tempDir;
};

// Into the cache, or failing that into a private one-time directory inside
// the cache. False (the error text stored) when neither worked. Both are the
// user's: the download is written (by the transport), and the one-time
// directory made, as the user. The one-time directory is never in the
// system's temporary directory: hardened hosts mount that noexec, and a
// library fetched there could not be loaded.
bool fetchModule(ConnectIfc& connectIfc, ConnectIfcData& data, const std::string& cacheDir, const std::string& name,
                 FetchedModule& module)
{
    CAPPLOG_DEBUG(DBG_Informational, "Downloading RLM update.");
    if (connectIfc.getRLMStub(data) == 0) {
        return true;
    }
    std::string templ = cacheDir + kFallbackDirTemplate;  // made 0700
    int err = EPERM;
    posture::asCacheUser([&] { err = ::mkdtemp(&templ[0]) != nullptr ? 0 : errno; });
    if (err != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Making a one-time RLM download directory in %s failed: %s", cacheDir.c_str(),
                      std::strerror(err));
        data.setRlmErrorText("Error locating the Kelpwatch RLM temp download directory.");
        return false;
    }
    module.tempDir = templ;
    module.path = module.tempDir + "/" + name;
    data.setDestFilePath(module.path + module.suffix);
    if (connectIfc.getRLMStub(data) != 0) {
        removeDownloadDir(module.tempDir, name);
        return false;
    }
    return true;
}

// The library decompressed beside its download; the download is removed
// either way.
bool inflateLibrary(ConnectIfcData& data, const FetchedModule& module)
{
    const std::string compressed = module.path + module.suffix;
    bool inflated = false;
    posture::asCacheUser([&] {
        inflated = InflateGzipFile(compressed, module.path, posture::kMaxModuleBytes);
        ::unlink(compressed.c_str());
    });
    if (!inflated) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to decompress the RLM library");
        data.setRlmErrorText("Error decompressing the Kelpwatch RLM library.");
    }
    return inflated;
}

// The module decompressed (the library) and its signature checked; false
// (the error text stored) when it is not fit to run.
bool moduleFitToRun(ConnectIfcData& data, const FetchedModule& module, bool isLibrary)
{
    if (isLibrary && !inflateLibrary(data, module)) {
        return false;
    }
    // A first check of the download as the user; what runs is checked again
    // from its own sealed copy when it is loaded or launched.
    CVerifyFileSignatureCollective verifier;
    long rc = CONNECTMGR_ERROR_UNEXPECTED;
    posture::asCacheUser([&] {
        rc = verifier.IsValid(module.path.c_str(), posture::kSignerName, posture::kEarliestSigningTime, nullptr,
                              nullptr);
    });
    if (rc != 0) {
        CAPPLOG_RC(DBG_Error, "VerifyCollective::IsValid", rc, "RLM module signature verification failed.");
        data.setRlmErrorText(isLibrary ? "RLM library signature verification failed."
                                       : "Failed to Launch the Kelpwatch RLM stub.");
        return false;
    }
    return true;
}

}  // namespace

bool ConnectMgr::processRLMData()
{
    CAPPLOG_DEBUG(DBG_Informational, "RLM detected, launching RLM.");
    mo_ClientIfc.notice("Posture Assessment: Required for access", MsgType_Info, false, false, false, false);
    connectionData().createRLMEvent();
    const bool launched = launchRLMStub();
    const ConnectIfcData::ResponseType response = connectionData().getResponseType();
    if (launched && response == ConnectIfcData::Response_RLMStubSuccess) {
        CAPPLOG_DEBUG(DBG_Informational, "RLM launched, continuing until token is validated.");
        mo_ClientIfc.notice("Posture Assessment: Initiating...", MsgType_Info, false, false, false, false);
        return true;
    }
    CAPPLOG_DEBUG(DBG_Warning, "returned %d and response %d", launched ? 1 : 0, static_cast<int>(response));
    return false;
}

bool ConnectMgr::launchRLMStub()
{
    CAPPLOG_DEBUG(DBG_Informational, "Gathering RLM version information.");
    mo_ClientIfc.notice("Posture Assessment: Checking for updates...", MsgType_Info, false, false, false, false);
    std::string available;
    const long status = getRLMAvailableVersion(available);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::getRLMVersionAvailable", status);
        connectionData().setRlmErrorText("Unable to get the available RLM version from the secure gateway.");
        connectionData().setResponseType(ConnectIfcData::Response_RLMFailed);
        return false;
    }
    const std::string name = getRlmDllFileInformation();
    bool launched = false;
    bool failed = false;
    if (!available.empty() && useCachedRLMStub(available, name)) {
        CAPPLOG_DEBUG(DBG_Informational, "Launching RLM using the locally installed version.");
        mo_ClientIfc.notice("Posture Assessment: Initiating...", MsgType_Info, false, false, false, false);
        launched = launchCachedRLMStub(name);
    }
    if (!launched) {
        if (PostureLibrary::instance().isLoaded()) {
            freeRlmApi("RLM update required");
            if (!PostureLibrary::instance().unload("update")) {
                connectionData().setRlmErrorText("Unable to unload the RLM library for updating.");
                failed = true;
            } else {
                connectionData().resetRlmErrorText();
                CAPPLOG_DEBUG(DBG_Informational, "Done unloading RLM DLL for update.");
            }
        }
        if (!failed) {
            CAPPLOG_DEBUG(DBG_Informational, "Downloading and launching RLM.");
            launched = launchRemoteRLMStub(available, name);
        }
    }
    if (launched) {
        CAPPLOG_DEBUG(DBG_Informational, "RLM successfully launched.");
        connectionData().setResponseType(ConnectIfcData::Response_RLMStubSuccess);
        mo_ClientIfc.notice("Posture Assessment: Active", MsgType_Info, false, false, false, false);
        return true;
    }
    CAPPLOG_DEBUG(DBG_Error, "RLM failed to launch.");
    connectionData().setResponseType(ConnectIfcData::Response_RLMFailed);
    mo_ClientIfc.notice("Posture Assessment: Failed", MsgType_Info, false, false, false, false);
    return false;
}

long ConnectMgr::getRLMAvailableVersion(std::string& rVersion)
{
    rVersion.clear();
    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc == nullptr) {
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const long status = connectIfc->getRLMUpdateFileContent(connectionData());
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRLMUpdateFileContent", status);
        return status;
    }
    std::string text = connectionData().getResponseString();
    if (text.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No RLM version string available");
        return CONNECTMGR_ERROR_UNKNOWN;
    }
    trimLineEnds(text);
    if (text.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid RLM version string");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    rVersion = text;
    return 0;
}

std::string ConnectMgr::getRlmDllFileInformation()
{
    ConnectIfc* connectIfc = getConnectIfc();
    const long status =
        connectIfc != nullptr ? connectIfc->getRlmDllFileContent(connectionData()) : CONNECTMGR_ERROR_UNEXPECTED;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::getRlmDllFileContent", status);
        connectionData().clearUseRlmApi();
        return kStubName;
    }
    const std::string text = connectionData().getResponseString();
    if (text.empty()) {
        CAPPLOG_DEBUG(DBG_Warning, "Empty paths file");
        return kStubName;
    }
    const size_t platform = text.find("linux_x64");
    if (platform == std::string::npos) {
        CAPPLOG_DEBUG(DBG_Warning, "Unable to find platform in paths file");
        return kStubName;
    }
    const size_t colon = text.find(':', platform);
    const size_t lineEnd = colon == std::string::npos ? std::string::npos : text.find('\n', colon);
    if (lineEnd == std::string::npos) {
        CAPPLOG_DEBUG(DBG_Warning, "Invalid format in paths file");
        return kStubName;
    }
    connectionData().setRLMStubUrl(text.substr(colon + 1, lineEnd - colon - 1));
    connectionData().setUseRlmApi();
    return kLibraryName;
}

std::string ConnectMgr::getRLMCacheDir()
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    std::string home;
    const STATUSCODE status = storagePath->GetUserProgramDataPath(std::string(), home);
    if (status != 0) {
        // Never a directory relative to wherever the process happens to run.
        CAPPLOG_ERROR_RC("CStoragePath::GetUserProgramDataPath", status);
        return std::string();
    }
    return home + kCacheSubdir;
}

std::string ConnectMgr::getRlmUpdateTextPath()
{
    const std::string dir = getRLMCacheDir();
    return dir.empty() ? dir : dir + kVersionFileName;
}

std::string ConnectMgr::getRLMInstalledVersion()
{
    const std::string path = getRlmUpdateTextPath();
    return path.empty() ? path : posture::readCachedVersion(path);
}

bool ConnectMgr::useCachedRLMStub(const std::string& available, const std::string& name)
{
    if (available.empty()) {
        return false;
    }
    const std::string dir = getRLMCacheDir();
    if (dir.empty() || !posture::holdsRegularFile(dir + name)) {
        return false;
    }
    return getRLMInstalledVersion() == available;
}

bool ConnectMgr::launchCachedRLMStub(const std::string& name)
{
    const bool launched = doRlmLaunch(getRLMCacheDir() + name);
    if (!launched) {
        freeRlmApi("RLM scan failure");
    }
    return launched;
}

bool ConnectMgr::launchRemoteRLMStub(const std::string& available, const std::string& name)
{
    mo_ClientIfc.notice("Posture Assessment: Updating...", MsgType_Info, false, false, false, false);
    const std::string cacheDir = getRLMCacheDir();
    if (!makePrivateCacheDir(connectionData(), cacheDir)) {
        return false;
    }
    ConnectIfc* connectIfc = getConnectIfc();
    if (connectIfc == nullptr) {
        return false;
    }
    const bool isLibrary = connectionData().getUseRlmApi();
    FetchedModule module{cacheDir + name, isLibrary ? ".gz" : "", std::string()};
    connectionData().setDestFilePath(module.path + module.suffix);
    const std::string versionFile = getRlmUpdateTextPath();
    posture::forgetCachedVersion(versionFile);
    if (!fetchModule(*connectIfc, connectionData(), cacheDir, name, module)) {
        return false;
    }
    const bool ready = moduleFitToRun(connectionData(), module, isLibrary);
    // The version is recorded only for a module that is fit to run, so a
    // broken download is fetched again next time instead of trusted.
    if (ready && module.tempDir.empty() && !available.empty()) {
        posture::writeCachedVersion(versionFile, available);
    }
    bool launched = false;
    if (ready) {
        mo_ClientIfc.notice("Posture Assessment: Initiating...", MsgType_Info, false, false, false, false);
        launched = doRlmLaunch(module.path);
    }
    if (!module.tempDir.empty()) {
        // Used once: a loaded library runs from its own copy, the stub has ended.
        removeDownloadDir(module.tempDir, name);
    }
    return launched;
}

bool ConnectMgr::doRlmLaunch(const std::string& path)
{
    if (connectionData().getUseRlmApi()) {
        CAPPLOG_DEBUG(DBG_Informational, "Launching RLM.");
        return doRlmApiLaunch(path);
    }
    CAPPLOG_DEBUG(DBG_Informational, "Launching legacy RLM stub.");
    return doRLMStubLaunch(path);
}

bool ConnectMgr::doRLMStubLaunch(const std::string& path)
{
    if (path.empty()) {
        connectionData().setRlmErrorText("Invalid RLM stub path.");
        return false;
    }
    const std::string cmdLine = buildRLMStubCmdLine();
    if (cmdLine.empty()) {
        connectionData().setRlmErrorText("Kelpwatch command line did not build.");
        return false;
    }
    CVerifyFileSignatureCollective verifier;
    CProcessApi processApi;
    CProcessApi::ATTRIBUTES attrs;
    attrs.bCheckSignature = true;
    attrs.pszCNName = posture::kSignerName;
    const long verifierStatus = processApi.SetVerifyFileSignature(&verifier);
    if (verifierStatus != 0) {
        CAPPLOG_ERROR_RC("SetVerifyFileSignature", verifierStatus);
        connectionData().setRlmErrorText("RLM library signature verification failed.");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Executing legacy RLM stub.");
    // Every piece goes, the token piece and the language piece included:
    // the stub's interface is the whole command line.
    std::list<std::string> pieces;
    Split(cmdLine, " ", pieces);
    std::vector<const char*> args{"/bin/sh", path.c_str()};
    for (const std::string& piece : pieces) {
        args.push_back(piece.c_str());
    }
    // The event exists before the stub does: a cancel from the moment it
    // starts is never lost.
    CCEvent* cancelEvent = getCancelWaitEvent();
    // The script is read (for its sealed copy) as the user it belongs to.
    long status = PROCESS_API_ERROR_BAD_HANDLE;
    posture::asCacheUser([&] { status = processApi.Launch(attrs, args); });
    if (status != 0) {
        deleteCancelWaitEvent();
        connectionData().setRlmErrorText("Failed to Launch the Kelpwatch RLM stub.");
        CAPPLOG_ERROR_RC("Failed to launch the RLM Stub", status);
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Successfully launched the RLM Stub");
    // A cancel or a detach ends the wait; the stub is then terminated and
    // reaped instead of left running.
    uint32_t exitCode = 1;
    status = processApi.WaitForProcess(attrs.processId, exitCode, cancelEvent, true, 0xFFFFFFFF);
    if (status == PROCESS_API_ERROR_WAIT_INTERRUPTED || status == PROCESS_API_ERROR_WAIT_TIMEOUT) {
        CAPPLOG_DEBUG(DBG_Warning, "Ending the RLM stub: the wait was cancelled");
        processApi.Terminate(attrs.processId);
    }
    if (status != 0) {
        connectionData().setRlmErrorText("Error while waiting for Kelpwatch RLM stub to complete.");
        CAPPLOG_ERROR_RC("Failure in waiting for RLM Stub", status);
        exitCode = 1;
    }
    if (exitCode != 0) {
        connectionData().setRlmErrorText("Kelpwatch failed to complete without errors.");
        CAPPLOG_DEBUG(DBG_Error, "RLM Stub terminated abnormally");
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "RLM Stub terminated normally");
    return true;
}

std::string ConnectMgr::buildRLMStubCmdLine()
{
    CInstanceSmartPtr<CStoragePath> storagePath(CStoragePath::acquireInstance());
    if (!storagePath) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<StoragePath>", CSTORAGEPATH_ERROR_NO_INSTANCE);
        return std::string();
    }
    StubValues v;
    v.ticket = connectionData().getRLMTicket();
    v.token = connectionData().getRLMToken();
    const std::string startUrl = connectionData().getRLMStartUrl();
    if (v.ticket.empty() || v.token.empty() || connectionData().getRLMStubUrl().empty() || startUrl.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No posture data for the RLM stub");
        return std::string();
    }
    long status = 0;
    URL start(status, connectionData().getURL());
    std::string startPath = startUrl;
    if (startUrl.find("://") != std::string::npos) {
        long startStatus = 0;
        startPath = URL(startStatus, startUrl).getLocation();
    }
    start.setLocation(startPath);
    v.url = status == 0 ? start.getURL(URL::URLPROTOCOL_HTTPS) : std::string();
    if (v.url.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "No RLM start URL");
        return std::string();
    }
    if (!fitsOnePiece(v.ticket) || !fitsOnePiece(v.token) || !fitsOnePiece(v.url)) {
        CAPPLOG_RC(DBG_Error, "ConnectMgr::buildRLMStubCmdLine", CONNECTMGR_ERROR_UNEXPECTED,
                   "A posture ticket, token or start URL holds white space, a quote, a semicolon or a control "
                   "character; the stub is not run");
        return std::string();
    }
    const std::string location = connectionData().getOrigLocation();
    v.group = location.size() > 1 ? location.substr(1) : std::string();
    v.serverHash = connectionData().getServerCertThumbprint();
    CertObj* clientCert = connectionData().getClientAuthCert();
    if (clientCert != nullptr) {
        v.clientHash = clientCert->getCertThumbprint();
    }
    if (mo_ClientIfc.isOperatingMode(StartBeforeLogon)) {
        CAPPLOG_DEBUG(DBG_Informational, "Starting RLM in SBL Mode");
        v.protection = " -protection kelpwatch";
    }
    v.gatewayUrl = connectionData().getURL();
    const ProxyIfc* proxy = connectionData().getProxy();
    if (proxy != nullptr) {
        v.proxy = proxy->getProxyHostData();
    }
    const std::string line = composeStubCmdLine(v);
    // The token and ticket are credentials: the log sees the line without them.
    StubValues masked = v;
    masked.ticket = kMask;
    masked.token = kMask;
    CAPPLOG_DEBUG(DBG_Informational, "RLM Command Line: %s", composeStubCmdLine(masked).c_str());
    return line;
}

void ConnectMgr::Split(const std::string& source, const std::string& delimiters, std::list<std::string>& rOut)
{
    size_t start = 0;
    while (start <= source.size()) {
        const size_t end = source.find_first_of(delimiters, start);
        const size_t stop = end == std::string::npos ? source.size() : end;
        if (stop > start) {
            rOut.push_back(source.substr(start, stop - start));
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
}

std::string ConnectMgr::logAndRetreiveRLMOrKelpwatchErrorText()
{
    std::string reason = connectionData().getKelpwatchText();
    if (reason != posture::kDefaultErrorText) {
        connectionData().resetKelpwatchText();
    } else {
        reason = connectionData().getRlmErrorText();
        connectionData().resetRlmErrorText();
    }
    const std::string message =
        reason == posture::kSlowNetworkText ? reason : "Posture Assessment Failed: " + reason;
    CAppLog::LogMessage(Logging::MID_PXNAPI_E_POSTURE_ASSESSMENT_FAILED, reason.c_str());
    return message;
}

bool ConnectMgr::bypassRLMVerification()
{
    connectionData().clearCredentialsMap();
    connectionData().addCredential("endpoint.feature", SecureString<std::string>("\"failure\";"));
    const char* os = IsOs_PalmWebOS() ? "Palm WebOS" : "Linux";
    connectionData().addCredential("endpoint.os.version", SecureString<std::string>("\"" + std::string(os) + "\";"));
    CAPPLOG_DEBUG(DBG_Informational, "RLM Bypass - adding OS version = %s", os);
    ConnectIfc* connectIfc = getConnectIfc();
    long status = connectIfc != nullptr ? connectIfc->doRLMBypass(connectionData()) : CONNECTMGR_ERROR_UNEXPECTED;
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectIfc::doRLMBypass", status);
    }
    connectionData().clearCredentialsMap();
    return status == 0 && connectionData().getResponseType() == ConnectIfcData::Response_RLMBypassSuccess;
}
