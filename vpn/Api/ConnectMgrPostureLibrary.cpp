// The posture library: loaded into the process after its signature check,
// driven through five C entry points, reporting back through a state
// callback. The file verified is the file loaded: it is opened once, its
// bytes are copied into a sealed memory file, the check reads that copy, and
// the loader maps those same bytes from a private copy.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrPosture.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/URL.h"
#include "Api/CertObj.h"
#include "Common/Proxy/ProxyIfc.h"
#include "CommonCrypt/IVerifyFileSignature.h"

CHModuleMgr ConnectMgr::sm_RLMMod;
RLM_INIT ConnectMgr::sm_rlm_init = nullptr;
RLM_SETARG ConnectMgr::sm_rlm_setarg = nullptr;
RLM_PRELOGIN ConnectMgr::sm_rlm_prelogin = nullptr;
RLM_RUN ConnectMgr::sm_rlm_run = nullptr;
RLM_FREE ConnectMgr::sm_rlm_free = nullptr;

namespace {

// Serialises the posture state's moves made by the library's callback.
std::mutex g_stateMoveLock;

// The whole file behind fd in a sealed memory file (-1 on failure): what is
// verified and loaded cannot change underneath either.
int sealedCopy(int fd, const std::string& path)
{
    CScopedFd copy(::memfd_create("quillon-posture", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) {
        CAPPLOG_DEBUG(DBG_Error, "memfd_create failed: %s", std::strerror(errno));
        return -1;
    }
    std::vector<char> buffer(65536);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            CAPPLOG_DEBUG(DBG_Error, "Reading %s failed: %s", path.c_str(), std::strerror(errno));
            return -1;
        }
        if (n == 0) {
            break;
        }
        total += static_cast<uint64_t>(n);
        if (total > posture::kMaxModuleBytes) {
            CAPPLOG_DEBUG(DBG_Error, "%s is too large for a posture library", path.c_str());
            return -1;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(copy.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                CAPPLOG_DEBUG(DBG_Error, "Copying %s failed: %s", path.c_str(), std::strerror(errno));
                return -1;
            }
            done += w;
        }
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Sealing the copy of %s failed: %s", path.c_str(), std::strerror(errno));
        return -1;
    }
    return copy.release();
}

// Loads the verified bytes from a private 0700 directory under a name of
// their own: the loader matches libraries by name, so a reused
// "/proc/self/fd/N" could hand back an earlier library that never left the
// process. The file goes again once it is mapped.
long loadVerifiedCopy(int verifiedFd, CHModuleMgr& module)
{
    char dirTemplate[] = "/tmp/quillon-rlm-XXXXXX";  // created 0700
    if (::mkdtemp(dirTemplate) == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "mkdtemp failed: %s", std::strerror(errno));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    const std::string dir = dirTemplate;
    const std::string file = dir + "/librlm.so";
    long status = CONNECTMGR_ERROR_UNEXPECTED;
    {
        CScopedFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0500));
        off_t offset = 0;
        struct stat st {};
        bool copied = out.get() >= 0 && ::fstat(verifiedFd, &st) == 0;
        while (copied && offset < st.st_size) {
            const ssize_t n = ::sendfile(out.get(), verifiedFd, &offset, static_cast<size_t>(st.st_size - offset));
            copied = n > 0 || (n < 0 && errno == EINTR);
        }
        if (copied) {
            status = 0;
        } else {
            CAPPLOG_DEBUG(DBG_Error, "Copying the verified RLM library failed: %s", std::strerror(errno));
        }
    }
    if (status == 0) {
        status = module.STLoadLibrary(file.c_str(), false);
    }
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());
    return status;
}

bool isAddressLiteral(const std::string& host)
{
    long status = 0;
    CIPAddr addr(status, host.c_str());
    return status == 0;
}

}  // namespace

void ConnectMgr::forgetRlmEntryPoints()
{
    sm_rlm_init = nullptr;
    sm_rlm_setarg = nullptr;
    sm_rlm_prelogin = nullptr;
    sm_rlm_run = nullptr;
    sm_rlm_free = nullptr;
}

bool ConnectMgr::unloadRlmLibrary(const char* why)
{
    if (static_cast<void*>(sm_RLMMod) == nullptr) {
        return true;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Unloading RLM DLL for %s.", why);
    const long status = sm_RLMMod.STFreeLibrary();
    forgetRlmEntryPoints();
    if (status != 0) {
        CAPPLOG_RC(DBG_Warning, "HModuleMgr::STFreeLibrary", status, nullptr);
        return false;
    }
    return true;
}

bool ConnectMgr::doRlmApiLaunch(const std::string& path)
{
    if (static_cast<void*>(sm_RLMMod) == nullptr) {
        if (!fileIsReadable(path)) {
            return false;
        }
        CScopedFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        CScopedFd copy(file.get() >= 0 && ::fstat(file.get(), &st) == 0 && S_ISREG(st.st_mode)
                           ? sealedCopy(file.get(), path)
                           : -1);
        const std::string copyPath = "/proc/self/fd/" + std::to_string(copy.get());
        CVerifyFileSignatureCollective verifier;
        const long verified =
            copy.get() < 0 ? CONNECTMGR_ERROR_UNEXPECTED
                           : verifier.IsValid(copyPath.c_str(), posture::kSignerName, posture::kEarliestSigningTime,
                                              nullptr, nullptr);
        if (verified != 0) {
            mo_ConnectIfcData.setRlmErrorText("RLM library signature verification failed.");
            CAPPLOG_RC(DBG_Error, "VerifyCollective::IsValid", verified, "RLM module signature verification failed.");
            return false;
        }
        const long loaded = loadVerifiedCopy(copy.get(), sm_RLMMod);
        if (loaded != 0) {
            mo_ConnectIfcData.setRlmErrorText("Unable to load the RLM library.");
            CAPPLOG_ERROR_RC("Unable to load RLM DLL", loaded);
            return false;
        }
        struct Binding {
            const char* name;
            void** slot;
        };
        void* found[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
        const Binding bindings[] = {{"rlm_init", &found[0]},
                                    {"rlm_setarg", &found[1]},
                                    {"rlm_prelogin", &found[2]},
                                    {"rlm_run", &found[3]},
                                    {"rlm_free", &found[4]}};
        for (const Binding& b : bindings) {
            const long status = sm_RLMMod.STGetProcAddress(*b.slot, b.name, true);
            if (status != 0 || *b.slot == nullptr) {
                mo_ConnectIfcData.setRlmErrorText("RLM initialization incomplete, required function is unavailable.");
                CAPPLOG_RC(DBG_Error, "CHModuleMgr::STGetProcAddress", status, "%s", b.name);
                // Unloaded with no pointer left: the next launch loads it
                // again instead of calling through a missing entry point.
                unloadRlmLibrary("a missing entry point");
                return false;
            }
        }
        sm_rlm_init = reinterpret_cast<RLM_INIT>(found[0]);
        sm_rlm_setarg = reinterpret_cast<RLM_SETARG>(found[1]);
        sm_rlm_prelogin = reinterpret_cast<RLM_PRELOGIN>(found[2]);
        sm_rlm_run = reinterpret_cast<RLM_RUN>(found[3]);
        sm_rlm_free = reinterpret_cast<RLM_FREE>(found[4]);
    }

    CAPPLOG_DEBUG(DBG_Informational, "Initializing RLM");
    const int initResult = sm_rlm_init();
    if (initResult != 0) {
        mo_ConnectIfcData.setRlmErrorText("Kelpwatch Initialize error.");
        CAPPLOG_ERROR_RC("rlm_init()", static_cast<unsigned>(initResult));
        return false;
    }
    mo_ConnectIfcData.setRlmApiInitialized();

    const std::string ticket = mo_ConnectIfcData.getRLMTicket();
    if (ticket.empty()) {
        mo_ConnectIfcData.setRlmErrorText("No RLM Ticket.");
        CAPPLOG_DEBUG(DBG_Error, "No RLM Ticket");
        return false;
    }
    // Every text lives until the library has taken its copy.
    auto setText = [](int id, const std::string& value) { sm_rlm_setarg(id, const_cast<char*>(value.c_str())); };
    setText(37, ticket);
    const bool sbl = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
    if (sbl) {
        setText(39, "kelpwatch");
    }
    const ProxyIfc* proxy = mo_ConnectIfcData.getProxy();
    const std::string proxyText = proxy != nullptr ? proxy->getProxyHostData() : std::string();
    if (!proxyText.empty()) {
        setText(42, proxyText);
    }
    const std::string peerHost = mo_ConnectIfcData.getHost();
    std::string host = peerHost;
    if (!mo_ConnectIfcData.getPrimaryHostAddr().isZero() && m_bUsePrimaryHostAddr) {
        host = mo_ConnectIfcData.getPrimaryHostAddr().getIPAddrStr();
    } else if (!mo_ConnectIfcData.getSecondaryHostAddr().isZero()) {
        host = mo_ConnectIfcData.getSecondaryHostAddr().getIPAddrStr();
    }
    URL gateway;
    gateway.setProtocol(URL::URLPROTOCOL_HTTPS);
    gateway.setHost(host);
    gateway.setPort(mo_ConnectIfcData.getPort());
    const std::string gatewayUrl = gateway.getHostURL(URL::URLPROTOCOL_HTTPS);
    setText(34, gatewayUrl);
    if (!isAddressLiteral(peerHost)) {
        setText(56, peerHost);
    }
    setText(49, "0");
    const std::string location = mo_ConnectIfcData.getOrigLocation();
    setText(50, location.size() > 1 ? location.substr(1) : std::string());
    const std::string serverHash = mo_ConnectIfcData.getServerCertThumbprint();
    if (serverHash.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find SSL server certificate thumbprint");
        mo_ConnectIfcData.setRlmErrorText("SSL certificate thumbprint unavailable.");
        return false;
    }
    setText(53, "sha1:" + serverHash);
    CertObj* clientCert = mo_ConnectIfcData.getClientAuthCert();
    if (clientCert != nullptr) {
        setText(54, "sha1:" + clientCert->getCertThumbprint());
    }
    setText(48, "langselen");
    std::string client = "/opt/tavik/quillon/bin/tunview -connect " + gatewayUrl + " -connectparam #rlmtoken=" +
                         mo_ConnectIfcData.getRLMToken();
    if (sbl) {
        client += " -protection kelpwatch";
    }
    setText(51, client);
    SecureString<std::string> wipeClient(client);  // the token goes with the text
    client.clear();
    const std::string startUrl = mo_ConnectIfcData.getRLMStartUrl();
    if (!startUrl.empty()) {
        long status = 0;
        URL start(status, mo_ConnectIfcData.getURL());
        std::string startPath = startUrl;
        if (startUrl.find("://") != std::string::npos) {
            long startStatus = 0;
            startPath = URL(startStatus, startUrl).getLocation();
        }
        start.setLocation(startPath);
        const std::string startText = status == 0 ? start.getURL(URL::URLPROTOCOL_HTTPS) : std::string();
        if (!startText.empty()) {
            setText(52, startText);
        }
    }
    sm_rlm_setarg(45, this);
    sm_rlm_setarg(30, reinterpret_cast<void*>(&ConnectMgr::handleRlmApiStateCB));

    CAPPLOG_DEBUG(DBG_Informational, "Performing RLM prelogin verification.");
    const int prelogin = sm_rlm_prelogin();
    CAPPLOG_DEBUG(DBG_Informational, "RLM prelogin verification finished with return code %d", prelogin);
    if (prelogin != 0) {
        mo_ConnectIfcData.setRlmErrorText(prelogin == -503 ? posture::kSlowNetworkText
                                                           : "Kelpwatch RLM prelogin verification failed.");
        CAPPLOG_ERROR_RC("rlm_prelogin", static_cast<unsigned>(prelogin));
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Starting RLM system scan.");
    const int run = sm_rlm_run();
    if (run != 0) {
        mo_ConnectIfcData.setRlmErrorText("Kelpwatch failed to complete without errors.");
        CAPPLOG_ERROR_RC("rlm_run", static_cast<unsigned>(run));
        return false;
    }
    return true;
}

void ConnectMgr::handleRlmApiStateCB(void* pContext, rlm_state* pState)
{
    if (pContext == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid argument: ptr null");
        return;
    }
    if (pState == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid argument: state null");
        return;
    }
    ConnectMgr* mgr = static_cast<ConnectMgr*>(pContext);
    // The library's text ends at its NUL or at the field's end, whichever
    // comes first.
    const std::string msg(pState->msg, ::strnlen(pState->msg, sizeof pState->msg));
    switch (pState->msg_type) {
    case 4:
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_KELPWATCH_INFO, msg.c_str());
        break;
    case 2:
        CAppLog::LogMessage(Logging::MID_PXNAPI_W_KELPWATCH_WARN, msg.c_str());
        break;
    case 1:
        CAppLog::LogMessage(Logging::MID_PXNAPI_W_KELPWATCH_ERROR, msg.c_str());
        mgr->mo_ConnectIfcData.setKelpwatchText(msg);
        break;
    case 16: {
        bool polling = false;
        {
            // The library calls from a thread of its own.
            CAutoLock guard(mgr->m_ConnectLock);
            polling = mgr->mo_ConnectIfc != nullptr && mgr->mo_ConnectIfc->isCheckingRlmTokenValidity();
        }
        if (polling) {
            mgr->mo_ClientIfc.notice(msg, MsgType_Info, false, false, false, false);
        }
        mgr->mo_ConnectIfcData.setKelpwatchText(msg);
        break;
    }
    default:
        break;
    }
    const bool endState = pState->state == 1 || pState->state == 10;
    // Reading the state and moving it on is one step: a progress report of
    // another library thread must not write Active over a Finished it never saw.
    std::lock_guard<std::mutex> guard(g_stateMoveLock);
    const ConnectIfcData::RLMApiStateType current = mgr->mo_ConnectIfcData.getRLMApiState();
    if (!endState && current != ConnectIfcData::RLMApiIsFinished) {
        mgr->mo_ConnectIfcData.setRLMApiState(ConnectIfcData::RLMApiIsActive);
    } else if (endState && current == ConnectIfcData::RLMApiIsActive) {
        mgr->mo_ConnectIfcData.setRLMApiState(ConnectIfcData::RLMApiIsFinished);
    }
}

void ConnectMgr::freeRlmApi(const std::string& reason)
{
    CAutoLock guard(m_FreeRLMLock);
    if (!mo_ConnectIfcData.isRlmApiInitialized() || static_cast<void*>(sm_RLMMod) == nullptr ||
        sm_rlm_free == nullptr) {
        return;
    }
    if (reason.empty()) {
        CAPPLOG_DEBUG(DBG_Informational, "Freeing RLM.");
    } else {
        CAPPLOG_DEBUG(DBG_Informational, "Freeing RLM: %s", reason.c_str());
    }
    mo_ConnectIfcData.clearRlmApiInitialized();
    sm_rlm_free();
    CAPPLOG_DEBUG(DBG_Informational, "Done freeing RLM.");
}
