/*
 * Turns state codes of the VPN client into short display texts in the user's language. A switch
 * picks an English literal by enumerator, and that literal passes through UITranslator on its way
 * out, so the English wording doubles as the lookup text. Connection texts depend on state,
 * sub-state, network environment and host together, while the network texts depend on one or two
 * codes. Nothing is kept between calls, and a code without a case of its own falls to a default
 * text.
 */
#include "Api/StateTexts.h"

#include "Common/i18n/UITranslator.h"

namespace {

// Rewording a literal passed in here also changes what translate is asked for, so the catalogue
// entry has to change with it.
std::string translated(const std::string& english) { return UITranslator().translate(english); }

// The connected texts that name the host: the format is translated whole,
// then the host goes in the place of its "%s". A translation is never used
// as a printf format, so a stray conversion in it stays text.
std::string withHost(const char* format, const std::string& host)
{
    UITranslator translator;
    std::string text = translator.translate(format);
    // Only the first "%s" is replaced. For "Connected (%s)" and host "vpn1" the place is 11 and
    // the result is "Connected (vpn1)". A translation without "%s" comes back whole, just without
    // the host.
    const size_t place = text.find("%s");
    if (place != std::string::npos) {
        text.replace(place, 2, host);
    }
    return text;
}

// Returns the English literal untranslated; getStateText passes it to translated(). A sub-state
// not listed gives the plain "Disconnected".
const char* disconnectedText(VPNSubState subState)
{
    switch (subState) {
    case VPNSS_MT_DISCONNECTED_DISABLED:
        return "Disconnected (disabled)";
    case VPNSS_MT_DISCONNECTED_TRUSTED_NW:
        return "Disconnected (trusted network)";
    case VPNSS_MT_DISCONNECTED_USER_TUNNEL_ACTIVE:
        return "Disconnected (user tunnel active)";
    case VPNSS_MT_DISCONNECTED_LAUNCH_FAILED:
        return "Disconnected (process launch failed)";
    case VPNSS_MT_DISCONNECTED_CONNECT_FAILED:
        return "Disconnected (connect failed)";
    case VPNSS_MT_DISCONNECTED_BAD_VPN_CONFIG:
        return "Disconnected (invalid VPN configuration)";
    case VPNSS_MT_DISCONNECTED_SW_UP_PENDING:
        return "Disconnected (software update pending)";
    default:
        return "Disconnected";
    }
}

}  // namespace

// The host is used only for CONNECTED, and netEnvState only for RECONNECTING with an indefinite
// delay; for other states both are ignored.
std::string StateTexts::getStateText(VPNState state, VPNSubState subState, NETENV_STATE netEnvState,
                                            const std::string& tstrConnectedHost)
{
    switch (state) {
    case CONNECTING:
        return translated("Connecting");
    case CONNECTED:
        // An empty host must take the texts without a placeholder, or the user would read
        // "Connected ()".
        if (!tstrConnectedHost.empty()) {
            return withHost(subState == VPNSS_SESSION_EXPIRING ? "Connected (%s - session expiring soon)"
                                                               : "Connected (%s)",
                            tstrConnectedHost);
        }
        return translated(subState == VPNSS_SESSION_EXPIRING ? "Connected (session expiring soon)" : "Connected");
    case RECONNECTING:
        if (subState == VPNSS_INDEFINITE_DELAY) {
            if (netEnvState == NES_NO_PUBLIC_INTERFACE) {
                return translated("Reconnecting (waiting for a usable network interface)");
            }
            if (netEnvState == NES_NO_NETWORK_INTERFACE) {
                return translated("Reconnecting (waiting for network connectivity)");
            }
            // An indefinite delay in another network environment yields an empty string, not the
            // plain "Reconnecting", so callers must cope with an empty text.
            return std::string();
        }
        if (subState == VPNSS_MTU_ADJUSTMENT_PENDING) {
            return translated("Reconnecting (optimizing connection)");
        }
        return translated("Reconnecting");
    case DISCONNECTING:
        return translated("Disconnecting");
    case DISCONNECTED:
        return translated(disconnectedText(subState));
    case PAUSING:
        return translated("Pausing");
    case PAUSED:
        return translated("Paused");
    case SSOPOLLING:
        return translated("Single sign-on waiting");
    default:
        return translated("Unknown");
    }
}

std::string StateTexts::getNetCtrlText(NETCTRL_STATE netCtrlState)
{
    switch (netCtrlState) {
    case NCS_RESTRICTED:
        return translated("Network Access: Restricted");
    case NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL:
        return translated("Network Access: Blocked");
    case NCS_UNRESTRICTED:
        return translated("Network Access: Available");
    default:
        return translated("Network Access: Unknown");
    }
}

std::string StateTexts::getNetTypeText(NETWORK_TYPE netType)
{
    switch (netType) {
    case NT_TRUSTED:
        return translated("Trusted");
    case NT_UNTRUSTED:
        return translated("Untrusted");
    case NT_UNDEFINED:
        return translated("Undefined");
    default:
        return translated("Unknown");
    }
}

// bSimple chooses the short form of the same state: NES_NO_DNS_CONNECTIVITY gives "No DNS" when
// true and "Limited Access - DNS Failure" when false. Some states share a text, so the state
// cannot be read back from it.
std::string StateTexts::getNetEnvText(NETENV_STATE netEnvState, bool bSimple)
{
    switch (netEnvState) {
    case NES_NO_NETWORK_INTERFACE:
    case NES_NO_PUBLIC_INTERFACE:
        return translated(bSimple ? "Unavailable" : "No Network Connectivity");
    case NES_NO_DNS_CONNECTIVITY:
        return translated(bSimple ? "No DNS" : "Limited Access - DNS Failure");
    case NES_CAPTIVE_PORTAL_DETECTED:
        return translated(bSimple ? "Web Auth" : "Web Authentication Required");
    case NES_AUTH_PROXY_DETECTED:
        return translated(bSimple ? "Auth Proxy" : "Authenticating Proxy Detected");
    case NES_NETWORK_ACCESSIBLE:
    case NES_SECURE_GATEWAY_ACCESSIBLE:
        return translated(bSimple ? "Available" : "Network Accessible");
    default:
        return translated(bSimple ? "Unknown" : "Network Access: Unknown");
    }
}

std::string StateTexts::getQuarantinedStatusText()
{
    return translated("Remediation Required");
}

// The environment matters only while control is unrestricted. With NES_CAPTIVE_PORTAL_DETECTED,
// NCS_UNRESTRICTED gives "Web Auth", but NCS_RESTRICTED gives "Network Access: Restricted".
std::string StateTexts::getNetworkStatusSimpleText(NETENV_STATE netEnvState, NETCTRL_STATE netCtrlState)
{
    switch (netCtrlState) {
    case NCS_UNRESTRICTED:
        return getNetEnvText(netEnvState, true);
    case NCS_RESTRICTED:
        return translated("Network Access: Restricted");
    case NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL:
        return translated("Network Access: Blocked");
    default:
        return translated("Network Access: Unknown");
    }
}
