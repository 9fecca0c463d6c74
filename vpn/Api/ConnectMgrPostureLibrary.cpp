// The manager's side of the posture library: the scan's arguments from the
// gateway conversation, the library's state reports back into it, and the
// free at the end of a scan. The library itself (load, signature check,
// entry points) is PostureLibrary.
#include "Api/ConnectMgr.h"

#include <cstring>
#include <mutex>

#include "Api/CertObj.h"
#include "Api/ClientIfcBase.h"
#include "Api/ConnectMgrPosture.h"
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

}  // namespace

bool ConnectMgr::doRlmApiLaunch(const std::string& path)
{
    PostureLibrary& library = PostureLibrary::instance();
    if (!library.isLoaded()) {
        std::string errorText;
        if (!library.load(path, errorText)) {
            if (!errorText.empty()) {
                connectionData().setRlmErrorText(errorText);
            }
            return false;
        }
    }

    CAPPLOG_DEBUG(DBG_Informational, "Initializing RLM");
    const int initResult = library.init();
    if (initResult != 0) {
        connectionData().setRlmErrorText("Kelpwatch Initialize error.");
        CAPPLOG_ERROR_RC("rlm_init()", static_cast<unsigned>(initResult));
        return false;
    }
    connectionData().setRlmApiInitialized();

    const std::string ticket = connectionData().getRLMTicket();
    if (ticket.empty()) {
        connectionData().setRlmErrorText("No RLM Ticket.");
        CAPPLOG_DEBUG(DBG_Error, "No RLM Ticket");
        return false;
    }
    // Every text lives until the library has taken its copy.
    auto setText = [&library](int id, const std::string& value) {
        library.setArg(id, const_cast<char*>(value.c_str()));
    };
    setText(37, ticket);
    const bool sbl = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
    if (sbl) {
        setText(39, "kelpwatch");
    }
    const ProxyIfc* proxy = connectionData().getProxy();
    const std::string proxyText = proxy != nullptr ? proxy->getProxyHostData() : std::string();
    if (!proxyText.empty()) {
        setText(42, proxyText);
    }
    const std::string peerHost = connectionData().getHost();
    std::string host = peerHost;
    if (!connectionData().getPrimaryHostAddr().isZero() && m_bUsePrimaryHostAddr) {
        host = connectionData().getPrimaryHostAddr().getIPAddrStr();
    } else if (!connectionData().getSecondaryHostAddr().isZero()) {
        host = connectionData().getSecondaryHostAddr().getIPAddrStr();
    }
    URL gateway;
    gateway.setProtocol(URL::URLPROTOCOL_HTTPS);
    gateway.setHost(host);
    gateway.setPort(connectionData().getPort());
    const std::string gatewayUrl = gateway.getHostURL(URL::URLPROTOCOL_HTTPS);
    setText(34, gatewayUrl);
    if (!isAddressLiteral(peerHost)) {
        setText(56, peerHost);
    }
    setText(49, "0");
    const std::string location = connectionData().getOrigLocation();
    setText(50, location.size() > 1 ? location.substr(1) : std::string());
    const std::string serverHash = connectionData().getServerCertThumbprint();
    if (serverHash.empty()) {
        CAPPLOG_DEBUG(DBG_Error, "Unable to find SSL server certificate thumbprint");
        connectionData().setRlmErrorText("SSL certificate thumbprint unavailable.");
        return false;
    }
    setText(53, "sha1:" + serverHash);
    CertObj* clientCert = connectionData().getClientAuthCert();
    if (clientCert != nullptr) {
        setText(54, "sha1:" + clientCert->getCertThumbprint());
    }
    setText(48, "langselen");
    std::string client = "/opt/tavik/quillon/bin/tunview -connect " + gatewayUrl + " -connectparam #rlmtoken=" +
                         connectionData().getRLMToken();
    if (sbl) {
        client += " -protection kelpwatch";
    }
    setText(51, client);
    SecureString<std::string> wipeClient(client);  // the token goes with the text
    client.clear();
    const std::string startUrl = connectionData().getRLMStartUrl();
    if (!startUrl.empty()) {
        long status = 0;
        URL start(status, connectionData().getURL());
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
    library.setArg(45, this);
    library.setArg(30, reinterpret_cast<void*>(&ConnectMgr::handleRlmApiStateCB));

    CAPPLOG_DEBUG(DBG_Informational, "Performing RLM prelogin verification.");
    const int prelogin = library.prelogin();
    CAPPLOG_DEBUG(DBG_Informational, "RLM prelogin verification finished with return code %d", prelogin);
    if (prelogin != 0) {
        connectionData().setRlmErrorText(prelogin == -503 ? posture::kSlowNetworkText
                                                           : "Kelpwatch RLM prelogin verification failed.");
        CAPPLOG_ERROR_RC("rlm_prelogin", static_cast<unsigned>(prelogin));
        return false;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Starting RLM system scan.");
    const int run = library.run();
    if (run != 0) {
        connectionData().setRlmErrorText("Kelpwatch failed to complete without errors.");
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
        mgr->connectionData().setKelpwatchText(msg);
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
