/*
 * Feeds a table of status codes to the static translation of ConnectIfc and compares what comes
 * back with the text expected for each code. A null text in the table means that the code gives no
 * message and leaves no log line; other texts must come back word for word and appear in exactly
 * one log line. The single test walks the table with a log capture of its own per row, so a count
 * cannot carry over from one code to the next. Texts that several codes share are held in
 * constants, the others stand in the table itself.
 */
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>

#include <string>

#include "errors/CTRANSPORTErrors.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "support/CapturedLog.h"

namespace {

// The test compares contents, not addresses, so these texts must match the translation character
// by character, down to the double spaces between some sentences and the final full stop.
const char NETWORK[] = "Connection attempt has failed due to network or PC issue.";
const char HOST[] = "Connection attempt has failed due to invalid host entry.";
const char SERVER[] = "Connection attempt has failed due to server communication errors. Please retry the connection.";
// Adjacent literals are joined with nothing between them, so the blank before each closing quote
// is part of the expected text.
const char UNTRUSTED[] =
    "Tavik Quillon cannot confirm it is connected to your secure gateway.  The local network may not be "
    "trustworthy.  Please try another network.";
// Expected for codes without wording of their own, such as -1, so an unlisted kind of failure
// still gives the user a message instead of null.
const char GENERAL[] = "Connection attempt failed.  Please try again.";

// With a 64-bit long, a code such as 0xFE36001B is held as the positive number 4264951835 and not
// as a negative 32-bit value, so it can't be confused with the -1 row.
struct Row {
    long status;
    const char* text;  // null: no message
};

// Rows are grouped by expected outcome. Each is translated by itself, so their order has no effect
// on the result, and a null row is a real check of silence, not a gap in the table.
const Row ROWS[] = {
    {0, nullptr},
    {0xFE36001B, nullptr},  // proxy authentication required
    {0xFE36001C, nullptr},  // captive portal redirect
    {CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, nullptr},

    {0xFE36000A, NETWORK},
    {0xFE360016, NETWORK},
    {0xFE360018, NETWORK},
    {CTRANSPORT_ERROR_INIT, NETWORK},
    {CTRANSPORT_ERROR_SET_TIMEOUT, NETWORK},
    {CTRANSPORT_ERROR_SET_OPTION, NETWORK},
    {CTRANSPORT_ERROR_CONNECT, NETWORK},
    {CTRANSPORT_ERROR_SEND_FAILED, NETWORK},
    {CTRANSPORT_ERROR_OPEN_REQUEST, NETWORK},
    {CTRANSPORT_ERROR_SEND_REQUEST, NETWORK},
    {CTRANSPORT_ERROR_SSL_EMPTY_CACHE, NETWORK},

    {0xFE36000B, HOST},
    {CTRANSPORT_ERROR_INVALID_URL, HOST},

    {0xFE36000C, SERVER},
    {0xFE360015, SERVER},
    {CTRANSPORT_ERROR_EMPTY_REPLY, SERVER},
    {CTRANSPORT_ERROR_SSL_HANDSHAKE, SERVER},
    {CTRANSPORT_ERROR_CIPHER_LIST, SERVER},

    {0xFE36000D, "Internal Error (state: not idle)."},
    {0xFE36000E, "Internal Error (state: not connected)."},
    {0xFE36000F, "Internal Error (missing config cookie)."},
    {0xFE360011,
     "The Tavik Quillon package on the secure gateway could not be located. You may be experiencing network "
     "connectivity issues. Please try connecting again."},
    {0xFE360012, "Posture Assessment: Failed"},
    {0xFE360017, "Internal Error (state: not authenticated)."},
    {0xFE360019, "Connection attempt has failed (download failed)."},
    {0xFE36001D, "HTTPS access to the gateway is not permitted due to gateway policy."},
    {0xFE360020, "The client could not handle properly an HTTP redirect."},

    {CTRANSPORT_ERROR_HOST_RESOLUTION,
     "The client could not connect because of a secure gateway address resolution failure.  Please verify "
     "Internet connectivity and server address."},
    {CTRANSPORT_ERROR_CONNECT_FAILED,
     "Could not connect to server.  Please verify Internet connectivity and server address."},
    {CTRANSPORT_ERROR_PEER_CERT, UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED, UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON, UNTRUSTED},
    {CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_SBL, UNTRUSTED},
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

    {0xFE360013, GENERAL},  // posture data missing
    {0xFE36001A, GENERAL},  // update file not found
    {0xFE36001E, GENERAL},  // no peer address
    {0xFE36001F, GENERAL},  // denied by the agent
    {0xFE360007, GENERAL},  // not initialized
    {0xFE360021, GENERAL},  // the module's catch-all
    {CTRANSPORT_ERROR_RECV, GENERAL},
    {CTRANSPORT_ERROR_SET_RESOLVE_LIST, GENERAL},
    {PREFERENCEMGR_ERROR_NO_INSTANCE, GENERAL},
    {0xFE000009, GENERAL},
    {-1, GENERAL},
};

TEST(ConnectIfcStatusText, EveryStatusHasItsMessageAndOneLogLine)
{
    for (const Row& row : ROWS) {
        // The code appears in decimal in a failure message: 0xFE36001B is reported as 4264951835.
        SCOPED_TRACE(std::to_string(row.status));
        // Declared inside the loop and before the call, so the counts below cover this one
        // translation.
        testsupport::CapturedLog log;
        const char* text = ConnectIfc::TranslateStatusCode(row.status);
        if (row.text == nullptr) {
            EXPECT_EQ(nullptr, text);
            EXPECT_EQ(0u, log.count());
        } else {
            // A missing message ends the whole test here and later rows are not tried, while a
            // wrong text or log count is noted and the loop goes on.
            ASSERT_NE(nullptr, text);
            EXPECT_STREQ(row.text, text);
            // The count and the search complement each other: the same message logged twice would
            // satisfy the search but fail the count.
            EXPECT_EQ(1u, log.count());
            EXPECT_TRUE(log.has(row.text));
        }
    }
}

}  // namespace
