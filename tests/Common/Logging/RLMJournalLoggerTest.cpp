/*
 * Sends records through the logging front end to the systemd journal and reads them back to check
 * text, priority and identifier. Each test puts a unique marker in its text and uses it to pick
 * its own records out of the journal. The fixture creates a CAppLog before each test, and the
 * static logging calls follow. The last two tests call RLMJournalLogger directly, for refused
 * input and for the mapping from severity and importance to a journal priority.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <thread>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Logging/RLMJournalLogger.h"
#include "errors/EVENTErrors.h"
#include "errors/GLOBALErrors.h"
#include "support/Journal.h"
#include "support/TempDir.h"
#include "TestSeams.h"

using testsupport::JournalRecord;
using testsupport::ReadOwnRecords;
using testsupport::UniqueMarker;

namespace {

// The program's own set-up: one user with the journal sink.
class JournalTest : public ::testing::Test {
protected:
    // Runs once for the suite; without a journal to read back from, the tests could prove nothing.
    static void SetUpTestSuite() { ASSERT_TRUE(testsupport::EnsureJournald()); }
    void SetUp() override
    {
        // Starts at -1 so that a 0 afterwards shows the constructor really set it.
        long status = -1;
        m_log.reset(new CAppLog(status, "wrb_vpnapi", nullptr));
        ASSERT_EQ(status, 0);
    }
    // Keeps the logger alive for the whole test body, while the tests themselves call only static
    // functions of CAppLog.
    std::unique_ptr<CAppLog> m_log;
};

// The message template separates its fields with newlines, which arrive as spaces. The code
// appears twice: 0xFE01000C read as a signed 32-bit number is 4261478412 - 4294967296 = -33488884.
TEST_F(JournalTest, FailureRecordReachesTheJournalOnOneLine)
{
    const std::string marker = UniqueMarker("rc");
    CAppLog::LogReturnCode("Caller", "file.cpp", 42, DBG_Error, "Callee", EVENT_ERROR_WAIT_TIMEOUT, nullptr,
                           "waiting for %s", marker.c_str());
    const auto records = ReadOwnRecords(marker);
    ASSERT_EQ(records.size(), 1u);
    const JournalRecord& r = records[0];
    EXPECT_EQ(r.at("MESSAGE"),
              "Function: Caller File: file.cpp Line: 42 Invoked Function: Callee "
              "Return Code: -33488884 (0xFE01000C) "
              "Description: EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out. "
              "waiting for " +
                  marker);
    EXPECT_EQ(r.at("PRIORITY"), "3");
    EXPECT_EQ(r.at("SYSLOG_IDENTIFIER"), "wrb_vpnapi");
}

// Seven records are written under one marker. Each ends in, or continues with, a different label
// after the marker, and that label ties the record to its expected priority.
TEST_F(JournalTest, PriorityComesFromSeverityOrImportance)
{
    struct Case {
        const char* label;
        const char* priority;
    };
    const std::string marker = UniqueMarker("prio");
    // framing messages (severity 7): the importance decides
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Warning, "%s W", marker.c_str());
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "%s T", marker.c_str());
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Informational, "%s I", marker.c_str());
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Error, "%s E", marker.c_str());
    // An importance outside the known letters keeps the debug priority, 7.
    CAppLog::LogDebugMessage("F", "f", 1, static_cast<Logging::DebugImportance>('X'), "%s X", marker.c_str());
    // a numbered message keeps its own severity although LogMessage passes 'T'
    CAppLog::LogMessage(Logging::MID_PXNAPI_E_EXECUTION_CONTEXT_LEAK, marker.c_str(), 1);
    CAppLog::LogMessage(Logging::MID_PXNAPI_W_KELPWATCH_WARN, (marker + " K").c_str());
    const Case cases[] = {
        {" W", "4"}, {" T", "5"}, {" I", "5"}, {" E", "3"}, {" X", "7"}, {" execution context", "3"}, {" K", "4"},
    };

    const auto records = ReadOwnRecords(marker, std::size(cases));
    ASSERT_EQ(records.size(), std::size(cases));
    for (const Case& c : cases) {
        bool found = false;
        for (const JournalRecord& r : records) {
            // Searches by content, so the order of arrival does not matter. The search is
            // case-sensitive, which keeps " E" from matching " execution context".
            if (r.at("MESSAGE").find(marker + c.label) != std::string::npos) {
                EXPECT_EQ(r.at("PRIORITY"), c.priority) << c.label;
                found = true;
            }
        }
        // Without this a label with no matching record would pass unnoticed, because the inner
        // check would not run.
        EXPECT_TRUE(found) << c.label;
    }
}

TEST_F(JournalTest, ManyThreadsLogAtOnceAndEveryRecordArrivesWhole)
{
    const std::string marker = UniqueMarker("mt");
    constexpr int kThreads = 8;
    constexpr int kRecords = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run; marker can be a
        // reference because the threads are joined before it goes out of scope.
        threads.emplace_back([t, &marker] {
            for (int i = 0; i < kRecords; ++i) {
                CAppLog::LogReturnCode("F", "f", 1, DBG_Warning, "G", GLOBAL_ERROR_UNEXPECTED, nullptr, "%s %d %d\nend",
                                       marker.c_str(), t, i);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    const auto records = ReadOwnRecords(marker, kThreads * kRecords);
    ASSERT_EQ(records.size(), static_cast<size_t>(kThreads * kRecords));
    std::set<std::string> distinct;
    for (const JournalRecord& r : records) {
        const std::string& m = r.at("MESSAGE");
        const size_t at = m.find(marker);
        ASSERT_NE(at, std::string::npos);
        // Everything ahead of the marker is the same in each record, so text mixed in from another
        // thread shows up here. The number is 0xFE000009 as a signed 32-bit value.
        EXPECT_EQ(m.substr(0, at),
                  "Function: F File: f Line: 1 Invoked Function: G Return Code: -33554423 (0xFE000009) "
                  "Description: GLOBAL_ERROR_UNEXPECTED ");
        // The newline before "end" has become a space, and finding it last shows that the record
        // was not cut short.
        EXPECT_EQ(m.substr(m.size() - 4), " end");
        EXPECT_EQ(r.at("PRIORITY"), "4");
        distinct.insert(m);
    }
    // Each record carries its own pair of thread and counter, 8 * 20 = 160 in all. The count alone
    // would miss one record lost and another delivered twice; the set would then be smaller.
    EXPECT_EQ(distinct.size(), records.size());
}

// MID_UNKNOWN has the bare format "%s", so the message is the text itself. The text is over 3000
// characters and what arrives is its first 2560; the marker stands in front so that it survives
// the cut and the record can be found.
TEST_F(JournalTest, LongestRecordArrivesWhole)
{
    const std::string marker = UniqueMarker("long");
    const std::string text = marker + std::string(3000, 'q');
    CAppLog::LogMessage(Logging::MID_UNKNOWN, text.c_str());
    const auto records = ReadOwnRecords(marker);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].at("MESSAGE"), text.substr(0, 2560));
    EXPECT_EQ(records[0].at("PRIORITY"), "5");
}

// A record names its source file relative to the source tree, never by the
// build machine's directories: here one the library writes while it reads a
// debug-log configuration naming an unknown component.
TEST(JournalFileField, ALibraryRecordNamesItsFileRelativeToTheSourceTree)
{
    ASSERT_TRUE(testsupport::EnsureJournald());
    TempDir root;
    const std::string marker = UniqueMarker("component");
    // The unknown component's name is the marker, so the library's complaint about it can be found
    // in the journal.
    root.write("debuglogconfig.json", "{\"" + marker + "\": 1}");
    // The variable has to be set before Reload, and the logger created after it, for the
    // configuration in the temporary directory to be the one read.
    setenv("QUILLON_TEST_INSTALL_ROOT", root.path().c_str(), 1);
    TestSeams::Reload();
    {
        long status = -1;
        CAppLog log(status, "wrb_vpnapi", nullptr);
        EXPECT_EQ(0, status);
        CAppLog::GetLogLevel(CLC_VPN_API);  // the configuration is read at its first use
    }
    // The logger is gone by the end of the block above. Clearing the variable and reloading again
    // keeps later tests from using a directory that is about to be deleted.
    unsetenv("QUILLON_TEST_INSTALL_ROOT");
    TestSeams::Reload();
    const auto records = ReadOwnRecords(marker);
    ASSERT_EQ(1u, records.size());
    const std::string& message = records[0].at("MESSAGE");
    const size_t from = message.find(" File: ");
    const size_t to = message.find(" Line: ");
    // Stops before the arithmetic below, which would wrap if a field were absent or the two were
    // in the wrong order.
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << message;
    // " File: " is 7 characters long, so the path starts at from + 7 and runs up to " Line: ".
    const std::string file = message.substr(from + 7, to - from - 7);
    // Relative to the source tree; a compiler cache that rewrites paths
    // below its base directory may leave it relative to the build directory.
    const std::string expected = "vpn/Common/Logging/CAppLogCustomConfig.cpp";
    EXPECT_TRUE(file == expected || file == "../../" + expected) << file;
    EXPECT_EQ(std::string::npos, file.find(VPN_SOURCE_DIR)) << file;
}

// Null text gives an error code, while empty text is accepted and returns 0.
TEST(RLMJournalLogger, NullTextIsRefused)
{
    RLMJournalLogger logger("wrb_vpnapi");
    EXPECT_EQ(logger.Log(Logging::SEV_Error, nullptr, "x", Logging::MID_UNKNOWN, DBG_Error),
              GLOBAL_ERROR_BAD_PARAMETER);
    RLMJournalLogger unnamed(nullptr);  // no identifier: an empty one, not a crash
    EXPECT_EQ(unnamed.Log(Logging::SEV_Debug, "", "x", Logging::MID_UNKNOWN, DBG_Trace), 0);
}

// Severities below 7 are used as the priority unchanged, whatever the importance: 4 with 'E' stays
// 4. Severity 7 hands the choice to the importance: 'E' gives 3, 'W' 4, 'I' and 'T' 5, and
// anything else 7. Values outside the range, such as 9 and -1, are treated like 7, so -1 with 'W'
// gives 4.
TEST(RLMJournalLogger, LevelTable)
{
    struct Case {
        int severity;
        int importance;
        int priority;
    };
    const Case cases[] = {
        {0, 'T', 0}, {3, 'T', 3}, {4, 'E', 4}, {6, 'W', 6}, {7, 'E', 3}, {7, 'W', 4},
        {7, 'I', 5}, {7, 'T', 5}, {7, 'X', 7}, {7, 0, 7},   {9, 'E', 3}, {-1, 'W', 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RLMJournalLogger::getLevel(static_cast<Logging::Severity>(c.severity),
                                             static_cast<Logging::DebugImportance>(c.importance)),
                  c.priority)
            << c.severity << " " << c.importance;
    }
}

}  // namespace
