// Applying the agent's answer to a connect notice to the connection record:
// its key-exchange keys, its proxy decision and the host's addresses, or,
// when the agent stops the connection, the response type and user message
// of its stop reason.
#include "Api/ConnectIfc.h"

#include "Common/Logging/CAppLog.h"
#include "Common/Proxy/ProxyIfc.h"
#include "errors/GLOBALErrors.h"

namespace {

typedef CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON StopReason;

// What a stop reason does to the connection record. A null message stands
// for the captive-portal text, which the callback object supplies.
struct StopOutcome {
    StopReason reason;
    ConnectIfcData::ResponseType responseType;
    const char* message;
};

// Fallback for a ConnectIfc that has no callback object; when there is one, its own text is stored
// instead.
const char kCaptivePortalMessage[] =
    "You need to log on with the service provider before you can establish a VPN session. You can try this by "
    "visiting any website with your browser.";

// Each reason has one row, so the order of the rows does not matter to the search.
// CONNECT_STOP_REASON_UNKNOWN and CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING have no row because
// processNotifyAgentConnectResponse deals with them before it searches. A new reason without a row
// ends in CONNECTIFC_ERROR_BAD_PARAMETER on a direct connection. Some reasons share a response
// type, such as the two PROFILE_NEED ones, and there only the message tells them apart.
const StopOutcome kStopOutcomes[] = {
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INTERNAL_ERROR, ConnectIfcData::Response_InternalError,
     "The VPN connection failed due to an unexpected internal error encountered by the VPN client."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_DNS_FAILURE, ConnectIfcData::Response_DnsFailed,
     "The VPN connection failed due to unsuccessful domain name resolution."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_PROFILE_NEED_V4, ConnectIfcData::Response_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but the "
     "secure gateway could only be resolved to an IPv6 address."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_PROFILE_NEED_V6, ConnectIfcData::Response_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but the "
     "secure gateway could only be resolved to an IPv4 address."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V4, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. Please "
     "move to an IPv4 network and retry the connection or select a different secure gateway."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V6, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. Please "
     "move to an IPv6 network and retry the connection or select a different secure gateway."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V46, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter address."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED, ConnectIfcData::Response_IPv6NotSupported,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which is "
     "not supported on this operating system."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_CONNECTIVITY, ConnectIfcData::Response_NoNetworkConnectivity,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED,
     ConnectIfcData::Response_CaptivePortalDetected, nullptr},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED,
     ConnectIfcData::Response_LocalProxyNotAllowed,
     "The VPN connection is not allowed via a local proxy. This can be changed through Tavik Quillon profile "
     "settings."},
    {CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_ALREADY_PENDING, ConnectIfcData::Response_ConnectAlreadyPending,
     "Another connection is already pending, the VPN connection is not possible at this time."},
};

// The result points into the static table, so it stays valid and must not be freed. Null means the
// reason has no row, which the caller reports as a bad parameter.
const StopOutcome* findOutcome(StopReason reason)
{
    for (const StopOutcome& outcome : kStopOutcomes) {
        if (outcome.reason == reason) {
            return &outcome;
        }
    }
    return nullptr;
}

// Through a proxy the agent's own view of the path to the gateway (its name
// resolution, source addresses) does not apply: only these reasons stop an
// SSL connection that goes through one.
bool stopsProxiedConnection(StopReason reason)
{
    // A DNS failure, for example, gives false, and the caller then returns 0 and lets the
    // connection go on. Each reason named here needs a row in kStopOutcomes, since the caller
    // looks it up next.
    return reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_INTERNAL_ERROR ||
           reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_NO_CONNECTIVITY ||
           reason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED;
}

// Either source is enough: a proxy object of a type other than NoProxy, or a cached proxy string.
// A NoProxy object counts as no proxy, which is what the record holds after the agent has answered
// without one.
bool isProxyInUse(const ConnectIfcData& data)
{
    const ProxyIfc* pProxy = data.getProxy();
    return (pProxy != nullptr && pProxy->getProxyType() != NoProxy) || data.hasCachedProxyString();
}

}  // namespace

// Stores the keys first, whatever the outcome, then the proxy decision, and only then acts on
// continue or stop. A return of 0 means the connection may go on, either because the agent said so
// or because a proxied SSL connection ignores the stop reason.
STATUSCODE ConnectIfc::processNotifyAgentConnectResponse(
    bool bConnectContinue, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON connectStopReason,
    const std::string& tstrPrimaryHostIPAddr, const std::string& tstrSecondaryHostIPAddr,
    const std::string& tstrProxyString, const std::string& tstrPlintPubKey, const std::string& tstrPlintDHPubKey,
    bool bConnectRequiresProxyWithAlwaysOn, bool bConnectMightRequireProxyWithAlwaysOn, bool bHandleProxy,
    ConnectIfcData& rConnectIfcData)
{
    rConnectIfcData.SetPlintPubKey(tstrPlintPubKey, tstrPlintDHPubKey);
    CAPPLOG_VERBOSE(CLC_VPN_PLINT, CUST_LOG_LEVEL_1, "Populating ConnectIfcData with public key: %s", tstrPlintPubKey.c_str());

    // This has to come before the isProxyInUse test below, which reads what is stored here.
    // Without bHandleProxy the record keeps its earlier proxy and both always-on flags, and those
    // then decide the test.
    if (bHandleProxy) {
        if (!tstrProxyString.empty()) {
            rConnectIfcData.setCachedProxyString(tstrProxyString);
        } else {
            // No proxy from the agent: the following requests go direct,
            // whatever proxy the record held before.
            rConnectIfcData.clearCachedProxyString();
            // The record takes ownership of the new object. Both the string and the object have to
            // be replaced, because isProxyInUse accepts either one as a proxy.
            rConnectIfcData.setProxy(new ProxyIfc(NoProxy, false));
        }
        rConnectIfcData.setConnectRequiresProxyWithAlwaysOn(bConnectRequiresProxyWithAlwaysOn);
        rConnectIfcData.setConnectMightRequireProxyWithAlwaysOn(bConnectMightRequireProxyWithAlwaysOn);
    }

    if (bConnectContinue) {
        // The host addresses are applied only when the agent lets the connection continue; every
        // stop path leaves the old ones in the record.
        const STATUSCODE status = rConnectIfcData.updateHostAddresses(tstrPrimaryHostIPAddr, tstrSecondaryHostIPAddr);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectIfcData::updateHostAddresses", status);
        }
        return status;
    }

    // The proxy case is tested first, so a proxied SSL connection treats even an unknown reason as
    // no obstacle and returns 0. For a direct or non-SSL connection the same reason is an error.
    if (isProxyInUse(rConnectIfcData) && rConnectIfcData.getProtocolType() == PROTOCOL_TYPE_SSL) {
        if (!stopsProxiedConnection(connectStopReason)) {
            // The connection goes on through the proxy.
            return 0;
        }
    } else if (connectStopReason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_UNKNOWN) {
        CAPPLOG_RC(DBG_Error, "ConnectIfc::processNotifyAgentConnectResponse", CONNECTIFC_ERROR_BAD_PARAMETER,
                   "Invalid connect stop reason");
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }

    // This reason has no row in the table, so it must be caught before the search. The record's
    // response type and last error stay as they were.
    if (connectStopReason == CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING) {
        return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
    }
    const StopOutcome* pOutcome = findOutcome(connectStopReason);
    if (pOutcome == nullptr) {
        CAPPLOG_RC(DBG_Error, "ConnectIfc::processNotifyAgentConnectResponse", CONNECTIFC_ERROR_BAD_PARAMETER,
                   "Invalid connect stop reason %d", static_cast<int>(connectStopReason));
        return CONNECTIFC_ERROR_BAD_PARAMETER;
    }
    std::string message;
    if (pOutcome->message != nullptr) {
        message = pOutcome->message;
    } else {
        // The callback object may be absent, so it is checked before it is asked for its text.
        message = m_pConnectIfcCB != nullptr ? m_pConnectIfcCB->GetCaptivePortalDetectedMsg() : kCaptivePortalMessage;
    }
    // From here the record describes the stop. For CONNECT_STOP_REASON_DNS_FAILURE the type
    // becomes Response_DnsFailed, the last error gets the name resolution message, and the
    // response string becomes "DNS resolution failed". The error code is the same for every
    // reason, so callers have to tell them apart by the response type.
    rConnectIfcData.setResponseType(pOutcome->responseType);
    rConnectIfcData.setLastError(message.c_str(), GLOBAL_ERROR_UNKNOWN);
    rConnectIfcData.setResponseString(ConnectIfcData::GetResponseTypeString(pOutcome->responseType));
    CAPPLOG_DEBUG(DBG_Warning, "The agent stopped the connection: %s", message.c_str());
    return CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT;
}
