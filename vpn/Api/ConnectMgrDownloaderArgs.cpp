// The answer to the downloader's request for the session's arguments
// (messages 25 and 38, relayed by the agent): one downloader-arguments
// message with the session, the gateway's addresses, the tunnel state, the
// proxy and the client certificates. It runs on the IPC thread while the
// manager's thread waits for the downloader. The values travel in clear, as
// the downloader reads them.
#include "Api/ConnectMgr.h"

#include "Api/AgentAuthResponder.h"
#include "Api/CertObj.h"
#include "Api/UrlForLog.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "Common/TLV/CDnldrArgsTlv.h"
#include "Common/TLV/CIpcMessage.h"
#include "Common/Utility/CConfigCookie.h"
#include "errors/TLVErrors.h"

namespace {

// Builds one argument message from the session and sends it to the agent. processDnldrArgsRequest
// runs the sequence: construct the TLV, let fillDnldrArgs fill it, convert it to an IPC message,
// send and destroy that message. fillDnldrArgs first takes the token, URL and profile values from
// one of three sources, then adds what the sources have in common: addresses, tunnel state, proxy,
// certificates and host name. An error along the way ends the work before anything is sent, except
// a missing-attribute result from the two proxy settings.
std::string addressText(const CIPAddr& addr)
{
    return addr.isZero() ? std::string() : std::string(addr.getIPAddrStr());
}

// One text attribute; a failure is logged against the setter's name.
long setText(CDnldrArgsTlv& args, long (CDnldrArgsTlv::*setter)(const std::string&), const std::string& value,
             const char* pszSetter)
{
    // The setter arrives as a member pointer, which lets the cookie table in fillDnldrArgs run
    // through this helper in a loop. A member pointer carries no printable name, hence the
    // separate text for the log.
    const long status = (args.*setter)(value);
    if (status != 0) {
        CAPPLOG_ERROR_RC(pszSetter, status);
    }
    return status;
}

long setMode(CDnldrArgsTlv& args, DnldrOperatingMode mode)
{
    const long status = args.SetOperatingMode(mode);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetOperatingMode", status);
    }
    return status;
}

}  // namespace

// Returns 0 once the answer has been handed to the agent, otherwise the first error met. The
// request contributes nothing but its id for the log; the content of the answer comes from the
// manager's own state.
long ConnectMgr::processDnldrArgsRequest(CIpcMessage& message)
{
    CAPPLOG_DEBUG(DBG_Informational, "Answering the downloader's arguments request (id %u)",
                  static_cast<unsigned>(message.GetMessageId()));
    long status = 0;
    // The constructor reports failure through the status it is given, so the check has to come
    // before args is used.
    CDnldrArgsTlv args(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::CDnldrArgsTlv", status);
        return status;
    }
    status = fillDnldrArgs(args);
    if (status != 0) {
        return status;
    }
    CIpcMessage* answer = nullptr;
    status = args.getIpcMessage(answer);
    // A success code with a null message is turned into CONNECTMGR_ERROR_NULL_POINTER; otherwise
    // the caller would be told that an answer went out.
    if (status != 0 || answer == nullptr) {
        status = status != 0 ? status : CONNECTMGR_ERROR_NULL_POINTER;
        CAPPLOG_ERROR_RC("CIPCTLV::getIpcMessage", status);
        return status;
    }
    status = mo_AgentIfc.SendIpcMessageToAgent(*answer);
    // The message is destroyed whatever the send returned, and the send's status is kept for the
    // result, so the failure path does not leak it.
    answer->destroyIpcMessage();
    if (status != 0) {
        CAPPLOG_ERROR_RC("AgentIfc::sendIpcMessageToAgent", status);
    }
    return status;
}

// Tests the aggregate authentication flag before the connection type, so an IPsec session with the
// flag set takes the first branch. Inside a branch each step runs only while status is 0, which
// preserves the first error until the check after the branches.
long ConnectMgr::fillDnldrArgs(CDnldrArgsTlv& args)
{
    long status = 0;
    bool aggAuthInUse = false;
    {
        // The lock covers just the flag. It is released before the fill, which calls into several
        // other objects.
        CAutoLock guard(m_ConnectLock);
        aggAuthInUse = !aggAuth().m_strInUseFlag.empty();
    }
    // One copy of the type serves both branch tests and the error log, so a change in between
    // cannot split them.
    const CONNECTION_TYPE connectionType = m_eConnectionType;
    if (aggAuthInUse) {
        status = setText(args, &CDnldrArgsTlv::SetConfigXml, aggAuth().getConfigStr(), "CDnldrArgsTlv::SetConfigXml");
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetSessionToken, aggAuth().getSessionToken(),
                             "CDnldrArgsTlv::SetSessionToken");
        }
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetSessionID, aggAuth().getSessionId(),
                             "CDnldrArgsTlv::SetSessionID");
        }
        if (status == 0) {
            ConnectIfc* connectIfc = getConnectIfc();
            // Without the exchange object there is no base URL for the gateway. Setting status
            // here makes the remaining steps of the branch fall through.
            if (connectIfc == nullptr) {
                status = CONNECTMGR_ERROR_UNEXPECTED;
                CAPPLOG_ERROR_RC("ConnectMgr::getConnectIfc", status);
            } else {
                status = setText(args, &CDnldrArgsTlv::SetGatewayURL,
                                 connectIfc->getBaseURLFromAggConfig(connectionData()),
                                 "CDnldrArgsTlv::SetGatewayURL");
            }
        }
        if (status == 0) {
            status = setMode(args, OPERATING_MODE_AGGAUTH);
        }
        const std::string logoutUrl = connectionData().getSsoLogoutUrl();
        // The logout URL is optional and goes along only when the browser mode is exactly
        // "external". With another mode, or with no URL, the attribute is left out and the fill
        // continues.
        if (status == 0 && !logoutUrl.empty() && connectionData().getSsoBrowserMode() == "external") {
            CAPPLOG_VERBOSE(CLC_VPN_SAML, CUST_LOG_LEVEL_1, "set external logout url into dnldrArgsTlv %s",
                            UrlForLog(logoutUrl).c_str());
            status = setText(args, &CDnldrArgsTlv::SetExternalSSOLogoutUrl, logoutUrl,
                             "CDnldrArgsTlv::SetExternalSSOLogoutUrl");
        }
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetAlternativeProfileName, ms_defaultProfileName,
                             "CDnldrArgsTlv::SetDefaulProfileName");
        }
    } else if (connectionType == CONNTYPE_SSL) {
        // In this branch the authentication cookie serves as the session token, and the URIs and
        // hashes come out of the configuration cookie below.
        status = setText(args, &CDnldrArgsTlv::SetSessionToken, connectionData().getAuthCookie(),
                         "CDnldrArgsTlv::SetSessionToken");
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetGatewayURL, connectionData().getURL(),
                             "CDnldrArgsTlv::SetGatewayURL");
        }
        // Declared outside the check because the loop below reads it. If parsing fails, status is
        // non-zero and the loop takes no value from it.
        CConfigCookie cookie;
        if (status == 0) {
            status = cookie.ParseConfigCookie(connectionData().getConfigCookie());
            if (status != 0) {
                CAPPLOG_ERROR_RC("CConfigCookie::ParseConfigCookie", status);
            }
        }
        // Each row ties a setter to the cookie value it receives and to the name logged on
        // failure. Another cookie value needs just another row.
        const struct {
            long (CDnldrArgsTlv::*setter)(const std::string&);
            PXN_CFG_COOKIE_NAME name;
            const char* pszSetter;
        } cookieValues[] = {
            {&CDnldrArgsTlv::SetBaseURI, E_CFG_COOKIE_BASE_URI, "CDnldrArgsTlv::SetBaseURI"},
            {&CDnldrArgsTlv::SetServerCertHash, E_CFG_COOKIE_SERVER_CERT_HASH, "CDnldrArgsTlv::SetServerCertHash"},
            {&CDnldrArgsTlv::SetOptionalModules, E_CFG_COOKIE_MODULES, "CDnldrArgsTlv::SetOptionalModules"},
            {&CDnldrArgsTlv::SetProfileURI, E_CFG_COOKIE_PROFILES_URI, "CDnldrArgsTlv::SetProfileURI"},
            {&CDnldrArgsTlv::SetProfileHash, E_CFG_COOKIE_PROFILE_HASH, "CDnldrArgsTlv::SetProfileHash"},
            {&CDnldrArgsTlv::SetL10nURI, E_CFG_COOKIE_LOCALIZATION_URI, "CDnldrArgsTlv::SetL10nURI"},
        };
        // The loop has no break: after a failure the remaining rows are passed over and status
        // still holds the first error.
        for (const auto& value : cookieValues) {
            if (status == 0) {
                status = setText(args, value.setter, cookie.GetCfgCookieValue(value.name), value.pszSetter);
            }
        }
        if (status == 0) {
            status = setMode(args, OPERATING_MODE_NO_AGGAUTH);
        }
    } else if (connectionType == CONNTYPE_IPSEC) {
        // The agent-driven authentication leaves these in the IKE record.
        IkeSessionInfo session = mo_AgentAuth->session();
        status = setText(args, &CDnldrArgsTlv::SetSessionToken, session.SessionToken,
                         "CDnldrArgsTlv::SetSessionToken");
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetProfileURI, session.ProfileURI,
                             "CDnldrArgsTlv::SetProfileURI");
        }
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetProfileHash, session.ProfileHash,
                             "CDnldrArgsTlv::SetProfileHash");
        }
        if (status == 0) {
            status = setText(args, &CDnldrArgsTlv::SetGatewayURL, connectionData().getURL(),
                             "CDnldrArgsTlv::SetGatewayURL");
        }
        if (status == 0) {
            status = setMode(args, OPERATING_MODE_NO_AGGAUTH);
        }
        // The copy of the token goes with this answer.
        SecureString<std::string>::Reset(session.SessionToken);
    } else {
        // Neither SSL nor IPsec and no aggregate authentication means there is no source for a
        // token, so the request ends here and no message is sent.
        CAPPLOG_DEBUG(DBG_Error, "No downloader arguments for connection type %d", static_cast<int>(connectionType));
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    if (status != 0) {
        return status;
    }

    // addressText turns a zero address into an empty string, so an unset host address is passed on
    // as empty text rather than as a printed zero address.
    std::string primary = addressText(connectionData().getPrimaryHostAddr());
    std::string secondary = addressText(connectionData().getSecondaryHostAddr());
    // With primary A and secondary B, a false UsePrimaryHostAddr sends B as the primary and A as
    // the secondary. The swap works on local strings and leaves the connection data as it was.
    if (!connectionData().UsePrimaryHostAddr()) {
        std::swap(primary, secondary);
    }
    status = setText(args, &CDnldrArgsTlv::SetGatewayPrimaryIPAddress, primary,
                     "CDnldrArgsTlv::SetGatewayPrimaryIPAddress");
    if (status == 0) {
        status = setText(args, &CDnldrArgsTlv::SetGatewaySecondaryIPAddress, secondary,
                         "CDnldrArgsTlv::SetGatewaySecondaryIPAddress");
    }
    if (status != 0) {
        return status;
    }

    const STATE tunnelState = mo_AgentIfc.getCurrentState();
    // Three tunnel states are accepted. In another state, such as an established tunnel, the
    // arguments gathered so far are dropped and the caller gets an error.
    if (tunnelState != STATE_CONNECTING && tunnelState != STATE_DISCONNECTED && tunnelState != STATE_AUTHENTICATING) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected tunnel state");
        return CONNECTMGR_ERROR_UNEXPECTED;
    }
    status = args.SetTunnelState(tunnelState);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetTunnelState", status);
        return status;
    }
    status = args.SetConnectionType(connectionData().getProtocolType());
    if (status != 0) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetConnectionType", status);
        return status;
    }

    const bool determineProxy = connectionData().getDetermineProxy();
    CAPPLOG_DEBUG(DBG_Warning, "Determine proxy: %s", determineProxy ? "true" : "false");
    status = args.SetDetermineProxy(determineProxy);
    // TLV_ERROR_NO_ATTRIBUTE is tolerated here and for the proxy string below, while other codes
    // end the fill. The tolerated code does not reach the caller, because later calls overwrite
    // status.
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetDetermineProxy", status);
        return status;
    }
    status = args.SetProxyString(connectionData().getCachedProxyString());
    if (status != 0 && status != TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC("CDnldrArgsTlv::SetStringProxy", status);
        return status;
    }
    // A session without a proxy object is normal and skips this step. When there is one, its
    // transfer must succeed, with no tolerated code.
    if (ProxyIfc* proxy = connectionData().getProxy()) {
        status = proxy->transferToDnldrArgsTlv(args);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CDnldrArgsTlv::transferToDnldrArgsTlv", status);
            return status;
        }
    }

    // The client certificate is optional, but once one is present a failure to describe it fails
    // the whole answer.
    if (CertObj* cert = connectionData().getClientAuthCert()) {
        CCertificateInfoTlv info;
        status = cert->GetCertificateInfo(info, true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CertObj::GetCertificateInfo", status);
            return status;
        }
        status = args.SetCertificateInfo(info);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CDlndrArgsTlv::SetCertificateInfo", status);
            return status;
        }
    }
    CertObj* aggAuthCert = connectionData().getAggAuthClientCert();
    // Both conditions are needed: the connection must be marked as using multiple client
    // certificates, and the second certificate must exist. If either is missing, the message
    // carries at most the first certificate.
    if (connectionData().isMultipleClientAuthCertConnection() && aggAuthCert != nullptr) {
        CCertificateInfoTlv info;
        status = aggAuthCert->GetCertificateInfo(info, false);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CertObj::GetCertificateInfo", status);
            return status;
        }
        status = args.SetAggAuthCertificateInfo(info);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CDlndrArgsTlv::SetAggAuthCertificateInfo", status);
            return status;
        }
    }

    // This last step sets status in every case, so its result is the result of the method.
    status = setText(args, &CDnldrArgsTlv::SetSGFriendlyHostName, getConnectHost(),
                     "CDnldrArgsTlv::SetSGFriendlyHostName");
    return status;
}
