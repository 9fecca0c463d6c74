/*
 * Checks the catalogue of log messages from both sides. One test looks up chosen ids and compares
 * name, severity and format, including ids that belong to no set; the other walks the sets
 * themselves and confirms that a lookup by id leads back to the very same entry. The ids are fixed
 * numbers grouped in sets, so the literal ids and lengths here must follow when a message is
 * added.
 */
#include <gtest/gtest.h>

#include "Common/Logging/LoggingMessages.h"

namespace {

// The rows favour the edges of the sets, such as 2000 and 2159 or 3000 and 3037, and the ids just
// past them, where an error of one in a range check would show.
TEST(LoggingMessages, LookupByIdGivesNameSeverityAndFormat)
{
    struct Case {
        int id;
        const char* name;
        // Listed for each message because the letter in a name does not settle it: of the two W
        // messages 2107 and 2159, the first has severity 3 and the second 4.
        int severity;
        const char* format;  // null: not checked
    };
    const Case cases[] = {
        {0, "MID_UNKNOWN", 5, "%s"},
        {1, "MID_DEBUG_MESSAGE", 7, "Function: %s\nFile: %s\nLine: %d\n%s"},
        {2, "MID_DEBUG_RETURN_CODE", 7,
         "Function: %s\nFile: %s\nLine: %d\nInvoked Function: %s\nReturn Code: %d (0x%.8X)\nDescription: %s\n%s"},
        {3, "MID_VERBOSE_MESSAGE", 7, "[%s] %s:%d(%s) %s"},
        {10, "MID_IPSEC_OSAL_CALLBACK", 7, nullptr},
        {15, "MID_IPSEC_DUMP_BYTES", 5, nullptr},
        {2000, "MID_PXNAGENT_W_VA_COMPLETED_PREMATURELY", 4, nullptr},
        {2030, "MID_PXNAGENT_I_CONNECT_PROXY_CONFIG", 5,
         "The Tavik Quillon - Glimmerway VPN has obtained the following proxy server configuration from the "
         "operating system:\n%s"},
        {2107, "MID_PXNAGENT_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, nullptr},
        {2154, "MID_PXNAGENT_E_ENHANCED_CP_REMEDIATION_BROWSER_LAUNCH_ERROR", 4, nullptr},
        {2159, "MID_PXNAGENT_W_SPLIT_DNS_EXC_DOMAINS_NOT_APPLICABLE", 4, nullptr},
        {3000, "MID_PXNAPI_I_LOADING_DEFAULT_PREFERENCES", 5, nullptr},
        {3007, "MID_PXNAPI_SCRIPT_EXIT", 5, "Script \"%s\" exited with code %d."},
        {3019, "MID_PXNAPI_W_LOCAL_PROXY_CONNECT_DISALLOWED", 3, nullptr},
        {3027, "MID_PXNAPI_I_GUI_STATS_CACHED", 5, "Tavik Quillon statistics at Disconnect:\n\n %s"},
        {3028, "MID_PXNAPI_E_EXECUTION_CONTEXT_LEAK", 3,
         "Memory Leak! The %s execution context acquisition count is %d when it should be zero."},
        {3037, "MID_PXNAPI_I_STOPPED_API", 5, "Exiting %s version %s (%s)."},
        {4001, "MID_PXNUI_I_GUI_STOPPED", 5, nullptr},
        {5022, "MID_QV_DOWNLOADER_FAILED_RETRIEVAL_OF_REQUIRED_ARGS", 3, nullptr},
        {5922, "MID_QV_SW_UPDATE_MONITOR_PLUGIN_EXECUTION_CONTEXT_LEAK", 3, nullptr},
        {6109, "MID_PXNAGENT_I_IKE_SA_REQUEST_FAILED", 3, nullptr},
        {6117, "MID_PXNAGENT_I_IPSEC_SA_LOADED", 5, nullptr},
        {6202, "MID_PXNCOMMONCRYPT_I_SERVER_CERT_ERRORS", 5,
         "Server certificate validation failed with the following errors: %s"},
        {6206, "MID_PXNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS", 5,
         "Certificate pin verification successful. Matched certificate information: %s"},
        {6300, "MID_PHONEHOME_CONFIG_INFO", 5, nullptr},
        {7007, "MID_WNX_DBG", 5, nullptr},
        // gaps between and after the sets, and ids outside every set
        {4, "UNKNOWN", 7, ""},
        {9, "UNKNOWN", 7, ""},
        {16, "UNKNOWN", 7, ""},
        {2160, "UNKNOWN", 7, ""},
        {3038, "UNKNOWN", 7, ""},
        {6207, "UNKNOWN", 7, ""},
        {7008, "UNKNOWN", 7, ""},
        {9999, "UNKNOWN", 7, ""},
        {-1, "UNKNOWN", 7, ""},
    };
    for (const Case& c : cases) {
        const CLoggingMessages::LogMessage* m = CLoggingMessages::GetLogMessage(static_cast<Logging::MessageID>(c.id));
        // An id outside every set still gives an entry, named "UNKNOWN" with severity 7 and empty
        // text, so callers need not handle null. That entry is distinct from MID_UNKNOWN, which is
        // the real message with id 0.
        ASSERT_NE(m, nullptr);
        EXPECT_STREQ(m->pMessageName, c.name) << c.id;
        EXPECT_EQ(static_cast<int>(m->messageSeverity), c.severity) << c.id;
        if (c.format != nullptr) {
            EXPECT_STREQ(m->pMessageText, c.format) << c.id;
        }
    }
}

// A set covers the ids from start to start + length - 1: {0, 4} holds 0 to 3 and {10, 6} holds 10
// to 15, which leaves 4 to 9 unassigned.
TEST(LoggingMessages, SetsAreContiguousAndInOrder)
{
    struct Set {
        int start;
        size_t length;
    };
    const Set expected[] = {{0, 4},     {10, 6},    {2000, 160}, {3000, 38}, {4000, 2}, {5000, 23},
                            {5900, 23}, {6100, 18}, {6200, 7},   {6300, 1},  {7000, 8}};
    size_t count = 0;
    const CLoggingMessages::LogTable* tables = CLoggingMessages::getTables(count);
    // Must stop the test on a mismatch, since the loop uses the same index for expected and
    // tables.
    ASSERT_EQ(count, std::size(expected));
    for (size_t i = 0; i < count; ++i) {
        EXPECT_EQ(tables[i].startingMessageId, expected[i].start);
        EXPECT_EQ(tables[i].uiLogTableLen, expected[i].length);
        // every entry is found again by its id, and its name is its enumerator
        for (size_t k = 0; k < tables[i].uiLogTableLen; ++k) {
            const auto id = static_cast<Logging::MessageID>(expected[i].start + static_cast<int>(k));
            // Compares addresses, so a copy or an equal entry from another set would not pass.
            EXPECT_EQ(CLoggingMessages::GetLogMessage(id), &tables[i].pLogTable[k]);
            // rfind with position 0 tries only the beginning of the name, which makes it a
            // starts-with test.
            EXPECT_EQ(std::string(tables[i].pLogTable[k].pMessageName).rfind("MID_", 0), 0u);
        }
    }
    size_t length = 0;
    // Index 8 is the set starting at 6200 in the order above; inserting a set before it moves this
    // index. The getter must return the same array and write its length.
    EXPECT_EQ(CLoggingMessages::get_message_set_6200(length), tables[8].pLogTable);
    EXPECT_EQ(length, 7u);
}

}  // namespace
