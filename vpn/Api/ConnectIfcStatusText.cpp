// The user messages of the gateway exchange's and the transport's status
// codes, as one table.
#include "Api/ConnectIfc.h"

#include <cstddef>

#include "Common/Logging/CAppLog.h"
#include "errors/CTRANSPORTErrors.h"

namespace {

// Maps a numeric status code to the fixed text shown to the user, by a linear search of a constant
// table. A lookup has three outcomes: a listed code with a text gives that text, a listed code
// with null gives null, and an unlisted code gives a general failure message. A text that is found
// or defaulted is also logged as an error before it is returned, while null is returned without a
// log entry. The table and its strings are constant and the lookup changes no state of the object,
// so calls need no particular order.
struct StatusText {
    long status;
    const char* pText;  // null: the caller builds its own message
};

// Texts that several rows share are named once, so an edit here changes the message for each code
// that points to it.
const char MSG_NETWORK_OR_PC[] = "Connection attempt has failed due to network or PC issue.";
const char MSG_INVALID_HOST[] = "Connection attempt has failed due to invalid host entry.";
const char MSG_SERVER_COMMUNICATION[] =
    "Connection attempt has failed due to server communication errors. Please retry the connection.";
// Shared by the peer certificate error and the three rows for disallowed untrusted certificates,
// so the user can't tell these cases apart by the message; the status value in the log still does.
const char MSG_UNTRUSTED_NETWORK[] =
    "Tavik Quillon cannot confirm it is connected to your secure gateway.  The local network may not be "
    "trustworthy.  Please try another network.";
// Stands in no table row: it is the fallback for codes the table doesn't list.
const char MSG_GENERAL[] = "Connection attempt failed.  Please try again.";

// Rows are grouped by message, not sorted by value, so the search can't be turned into a binary
// one as it stands. A code should appear once, since a later duplicate would never be reached. The
// null rows at the top matter: without its row, status 0 would count as unknown and yield the
// general failure text. Similar names can carry different texts, as CTRANSPORT_ERROR_CONNECT and
// CTRANSPORT_ERROR_CONNECT_FAILED do.
const StatusText STATUS_TEXTS[] = {
    {0, nullptr},
    {CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED, nullptr},
    {CONNECTIFC_ERROR_CAPTIVE_PORTAL_REDIRECT, nullptr},
    {CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, nullptr},

    {CONNECTIFC_ERROR_TRANSPORT_INIT, MSG_NETWORK_OR_PC},
    {CONNECTIFC_ERROR_FILE_OPEN_FAILED, MSG_NETWORK_OR_PC},
    {CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_INIT, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_SET_TIMEOUT, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_SET_OPTION, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_CONNECT, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_SEND_FAILED, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_OPEN_REQUEST, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_SEND_REQUEST, MSG_NETWORK_OR_PC},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, MSG_NETWORK_OR_PC},

    {CONNECTIFC_ERROR_HOST_NOT_SPECIFIED, MSG_INVALID_HOST},
    {CTRANSPORT_ERROR_INVALID_URL, MSG_INVALID_HOST},

    {CONNECTIFC_ERROR_HOST_CHANGED, MSG_SERVER_COMMUNICATION},
    {CONNECTIFC_ERROR_HTTP_MAX_REDIRS_EXCEEDED, MSG_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_EMPTY_REPLY, MSG_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, MSG_SERVER_COMMUNICATION},
    {CTRANSPORT_ERROR_CIPHER_LIST, MSG_SERVER_COMMUNICATION},

    {CONNECTIFC_ERROR_ALREADY_CONNECTED, "Internal Error (state: not idle)."},
    {CONNECTIFC_ERROR_NOT_CONNECTED, "Internal Error (state: not connected)."},
    {CONNECTIFC_ERROR_NEED_CONFIG_COOKIE, "Internal Error (missing config cookie)."},
    {CONNECTIFC_ERROR_DOWNLOADER_NOT_FOUND,
     "The Tavik Quillon package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {CONNECTIFC_ERROR_RLM_TOKEN_INVALID, "Posture Assessment: Failed"},
    {CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, "Internal Error (state: not authenticated)."},
    {CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, "Connection attempt has failed (download failed)."},
    {CONNECTIFC_ERROR_HTTPS_NOT_ALLOWED, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {CONNECTIFC_ERROR_REDIRECT_NOT_HANDLED, "The client could not handle properly an HTTP redirect."},

    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify "
     "Internet connectivity and server address."},
    {CTRANSPORT_ERROR_CONNECT_FAILED,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_PEER_CERT, MSG_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, MSG_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, MSG_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, MSG_UNTRUSTED_NETWORK},
    {CTRANSPORT_ERROR_USER_CERT, "Internal Error (client certificate error)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_HEADER, "Connection attempt has failed (error in response header)."},
    {CTRANSPORT_ERROR_SET_RESPONSE_DATA, "Connection attempt has failed (error in response data)."},
    {CTRANSPORT_ERROR_TIMEOUT, "Connection attempt has timed out.  Please verify Internet connectivity."},
    {CTRANSPORT_ERROR_NON_FIPS_SERVER_CERT,
     "The server certificate received or its chain does not meet the requirements based on the configuration. "
     "A VPN connection will not be established."},
    {CTRANSPORT_ERROR_USER_CERT_SIGNHASH, "An error occurred performing an operation using the client certificate."},
    {CTRANSPORT_ERROR_BAD_GATEWAY,
     "Connection attempt has failed: Gateway/proxy received an invalid response from the host or was unable to "
     "contact the host. Verify the host is valid."},
    {CTRANSPORT_ERROR_CERTIFICATE_SECURITY_THREAT_DETECTED,
     "Potential security threat detected with Secure Gateway's server certificate. Connection attempt has been "
     "terminated."},
    {CTRANSPORT_ERROR_NSS_INIT_FAILED,
     "Firefox certificate libraries could not be loaded. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_NO_CERT_STORE, "No certificate store has been found. VPN connection cannot be established."},
    {CTRANSPORT_ERROR_CONNECTION_AVAILABLE_BUT_NOT_ACTIVE,
     "Please establish an Internet connection. If a browser or other application opened a connections dialog "
     "window, please respond so that Tavik Quillon can proceed."},
    {CTRANSPORT_ERROR_NON_TAVIK_GATEWAY, "Cannot connect to this gateway. Please choose another gateway and try again"},
    {CTRANSPORT_ERROR_VERIFY_CERT_PIN_CHECK_FAILED,
     "The VPN connection attempt was aborted due to server certificate pin verification failure. Please contact "
     "your network administrator."},
};

}  // namespace

// Callers must be ready for null, which comes back for 0 and the other null rows, and must not
// build a std::string from the result unchecked.
const char* ConnectIfc::TranslateStatusCode(STATUSCODE status)
{
    // Set before the search so that a code without a row keeps this text when the loop runs out.
    const char* pText = MSG_GENERAL;
    for (const StatusText& entry : STATUS_TEXTS) {
        if (entry.status == status) {
            // May replace the default with null: for CONNECTIFC_ERROR_PROXY_AUTH_REQUIRED the
            // general text is dropped here, nothing is logged below and the caller gets null.
            pText = entry.pText;
            break;
        }
    }
    // Keeps null away from the "%s" below, where it would be undefined behaviour in printf-style
    // formatting.
    if (pText != nullptr) {
        // The text goes in as an argument to "%s", not as the format itself, so a percent sign in
        // a future message stays plain text.
        CAppLog::LogReturnCode(__FUNCTION__, __FILE__, __LINE__, DBG_Error, "ConnectIfc::TranslateStatusCode",
                               static_cast<unsigned>(status), pText, "%s", pText);
    }
    // Points to a string of static lifetime: the caller may keep it but must not free it.
    return pText;
}
