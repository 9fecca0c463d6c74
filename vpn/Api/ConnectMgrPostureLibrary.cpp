// The manager's side of the posture library: the scan's arguments from the
// gateway conversation, the library's state reports back into it, and the
// free at the end of a scan. The library itself (load, signature check,
// entry points) is PostureLibrary.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"

#include <cstring>
#include <mutex>

#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfc.h"
#include "Api/ConnectIfcData.h"
#include "Api/PostureConstants.h"
#include "Api/PostureLibrary.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/Utility/CIPAddr.h"
#include "Common/Utility/URL.h"

namespace {

// Serialises the posture state's moves made by the library's callback.
std::mutex g_stateMoveLock;

bool isAddressLiteral(const std::string& host)
{
    long status = 0;
    CIPAddr addr(status, host.c_str());
    return status == 0;
}

// Every text lives until the library has taken its copy.
void setArg(PostureLibrary& library, int id, const std::string& value)
{
    library.setArg(id, const_cast<char*>(value.c_str()));
}

// Loads the library when it is not yet, and initialises it.
bool loadAndInit(PostureLibrary& library, const std::string& path, ConnectIfcData& data)
{
    if (!library.isLoaded()) {
        std::string errorText;
        if (!library.load(path, errorText)) {
            if (!errorText.empty()) {
                data.setRlmErrorText(errorText);
            }
            return false;
        }
    }
    CAPPLOG_DEBUG(DBG_Informational, "Initializing RLM");
    const int initResult = library.init();
    if (initResult != 0) {
        data.setRlmErrorText("Kelpwatch Initialize error.");
        CAPPLOG_ERROR_RC("rlm_init()", static_cast<unsigned>(initResult));
        return false;
    }
    data.setRlmApiInitialized();
    return true;
}

// The gateway as the scan reaches it: the address the connection uses when
// there is one, else the host.
std::string scanGatewayUrl(const ConnectIfcData& data, bool usePrimaryHostAddr)
{
    std::string host = data.getHost();
    if (!data.getPrimaryHostAddr().isZero() && usePrimaryHostAddr) {
        host = data.getPrimaryHostAddr().getIPAddrStr();
    } else if (!data.getSecondaryHostAddr().isZero()) {
        host = data.getSecondaryHostAddr().getIPAddrStr();
    }
    URL gateway;
    gateway.setProtocol(URL::URLPROTOCOL_HTTPS);
    gateway.setHost(host);
    gateway.setPort(data.getPort());
    return gateway.getHostURL(URL::URLPROTOCOL_HTTPS);
}

// The command that brings the client back with the posture token.
void setClientCommand(PostureLibrary& library, const std::string& gatewayUrl, const std::string& token, bool sbl)
{
    std::string client = "/opt/tavik/quillon/bin/tunview -connect " + gatewayUrl + " -connectparam #rlmtoken=" + token;
    if (sbl) {
        client += " -protection kelpwatch";
    }
    setArg(library, 51, client);
    SecureString<std::string>::Reset(client);  // the token goes with the text
}

// The gateway's start page, on the connection's address.
void setStartUrl(PostureLibrary& library, const ConnectIfcData& data)
{
    const std::string startUrl = data.getRLMStartUrl();
    if (startUrl.empty()) {
        return;
    }
    long status = 0;
    URL start(status, data.getURL());
    std::string startPath = startUrl;
    if (startUrl.find("://") != std::string::npos) {
        long startStatus = 0;
        startPath = URL(startStatus, startUrl).getLocation();
    }
    start.setLocation(startPath);
    const std::string startText = status == 0 ? start.getURL(URL::URLPROTOCOL_HTTPS) : std::string();
    if (!startText.empty()) {
        setArg(library, 52, startText);
    }
}

// The scan's arguments from the gateway conversation; false (with the error
// text kept) when one it cannot do without is missing.
bool setScanArgs(PostureLibrary& library, ConnectIfcData& data, bool sbl, bool usePrimaryHostAddr)
{
    const std::string ticket = data.getRLMTicket();
    if (ticket.empty()) {
        data.setRlmErrorText("No RLM Ticket.");
        CAPPLOG_DEBUG(DBG_Error, "No RLM Ticket");
        return false;
    }
    setArg(library, 37, ticket);
    if (sbl) {
        setArg(library, 39, "kelpwatch");
    }
    const ProxyIfc* proxy = data.getProxy();
    const std::string proxyText = proxy != nullptr ? proxy->getProxyHostData() : std::string();
    if (!proxyText.empty()) {
        setArg(library, 42, proxyText);
    }
    const std::string gatewayUrl = scanGatewayUrl(data, usePrimaryHostAddr);
    setArg(library, 34, gatewayUrl);
    const std::string peerHost = data.getHost();
    if (!isAddressLiteral(peerHost)) {
        setArg(library, 56, peerHost);
    }
    setArg(library, 49, "0");
    const std::string location = data.getOrigLocation();
    setArg(library, 50, location.size() > 1 ? location.substr(1) : std::string());
    const std::string serverHash = data.getServerCertThumbprint();
    if (serverHash.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find SSL server certificate thumbprint");
        data.setRlmErrorText("SSL certificate thumbprint unavailable.");
        return false;
    }
    setArg(library, 53, "sha1:" + serverHash);
    CertObj* clientCert = data.getClientAuthCert();
    if (clientCert != nullptr) {
        setArg(library, 54, "sha1:" + clientCert->getCertThumbprint());
    }
    setArg(library, 48, "langselen");
    setClientCommand(library, gatewayUrl, data.getRLMToken(), sbl);
    setStartUrl(library, data);
    return true;
}

// The verification before the login, then the scan itself.
bool preloginAndScan(PostureLibrary& library, ConnectIfcData& data)
{
    CAPPLOG_DEBUG(DBG_Informational, "Performing RLM prelogin verification.");
    const int prelogin = library.prelogin();
    CAPPLOG_DEBUG(DBG_Informational, "RLM prelogin verification finished with return code %d", prelogin);
    if (prelogin != 0) {
        data.setRlmErrorText(prelogin == -503 ? posture::kSlowNetworkText
                                              : "Kelpwatch RLM prelogin verification failed.");
        CAPPLOG_ERROR_RC("rlm_prelogin", static_cast<unsigned>(prelogin));
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Starting RLM system scan.");
    const int run = library.run();
    if (run != 0) {
        data.setRlmErrorText("Kelpwatch failed to complete without errors.");
        CAPPLOG_ERROR_RC("rlm_run", static_cast<unsigned>(run));
        return false;
    }
    return true;
}

}  // namespace

bool ConnectMgr::doRlmApiLaunch(const std::string& path)
{
    PostureLibrary& library = PostureLibrary::instance();
    if (!loadAndInit(library, path, connectionData()) ||
        !setScanArgs(library, connectionData(), mo_ClientIfc.isOperatingMode(StartBeforeLogon),
                     d->m_bUsePrimaryHostAddr)) {
        return false;
    }
    library.setArg(45, this);
    library.setArg(30, reinterpret_cast<void*>(&ConnectMgr::handleRlmApiStateCB));
    return preloginAndScan(library, connectionData());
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
        mgr->connectionData().setKelpwatchText(msg);
        break;
    case 16: {
        bool polling = false;
        {
            // The library calls from a thread of its own, and its free may
            // wait for this call to return while the manager's lock is held:
            // only the exchange's own lock is taken here.
            std::lock_guard<std::mutex> guard(mgr->d->m_ConnectIfcPointerLock);
            polling = mgr->d->mo_ConnectIfc != nullptr && mgr->d->mo_ConnectIfc->isCheckingRlmTokenValidity();
        }
        if (polling) {
            mgr->mo_ClientIfc.notice(msg, MsgType_Info, false, false, false, false);
        }
        mgr->connectionData().setKelpwatchText(msg);
        break;
    }
    default:
        break;
    }
    const bool endState = pState->state == 1 || pState->state == 10;
    // Reading the state and moving it on is one step: a progress report of
    // another library thread must not write Active over a Finished it never saw.
    std::lock_guard<std::mutex> guard(g_stateMoveLock);
    const ConnectIfcData::RLMApiStateType current = mgr->connectionData().getRLMApiState();
    if (!endState && current != ConnectIfcData::RLMApiIsFinished) {
        mgr->connectionData().setRLMApiState(ConnectIfcData::RLMApiIsActive);
    } else if (endState && current == ConnectIfcData::RLMApiIsActive) {
        mgr->connectionData().setRLMApiState(ConnectIfcData::RLMApiIsFinished);
    }
}

void ConnectMgr::freeRlmApi(const std::string& reason)
{
    // The claim and the free are one step under the library's lock: two
    // frees of the same scan never both call into the library.
    const bool freed = PostureLibrary::instance().freeIf([&] {
        if (!connectionData().isRlmApiInitialized()) {
            return false;
        }
        if (reason.empty()) {
            CAPPLOG_DEBUG(DBG_Informational, "Freeing RLM.");
        } else {
            CAPPLOG_DEBUG(DBG_Informational, "Freeing RLM: %s", reason.c_str());
        }
        connectionData().clearRlmApiInitialized();
        return true;
    });
    if (freed) {
        CAPPLOG_DEBUG(DBG_Informational, "Done freeing RLM.");
    }
}
