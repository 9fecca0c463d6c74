/*
 * Tests the static CAppLog front end with sinks that capture, count or block: the exact layout of
 * records, the lookup of status descriptions, text limits, the sink's lifetime and use by many
 * threads. The sink is shared by the whole process; the first CAppLog object brings it and the
 * last one takes it away, so each test must end its users before the next one starts. The file
 * also replaces the global operator new and delete for the whole test binary, counting only where
 * a thread has switched that on.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "TestSeams.h"
#include "errors/EVENTErrors.h"
#include "errors/GLOBALErrors.h"
#include "support/CaptureLogger.h"
#include "support/TempDir.h"

using testsupport::CaptureLogger;
using testsupport::CaptureStore;

// Counts operator new calls of the calling thread, so a test can show that
// the logging path allocates nothing.
namespace {
// Both are per thread, so allocations by other threads do not disturb the count and no lock is
// needed inside operator new.
thread_local bool t_countAllocations = false;
thread_local unsigned t_allocations = 0;
}  // namespace

// The default array and nothrow forms end up here too, so they are counted as well. Direct malloc
// calls and over-aligned allocations are not.
void* operator new(size_t size)
{
    if (t_countAllocations) {
        ++t_allocations;
    }
    // malloc(0) may return null, which would look like exhausted memory; asking for one byte
    // avoids a false bad_alloc.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
// Memory from the replaced operator new comes from malloc, so both the plain and the sized delete
// must give it back with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// One user of the front end with a capturing sink; trace levels come from an
// empty install root, so every component is off.
class LogSession {
public:
    // The log is created in the body, when status already holds -1, so a constructor that never
    // sets it is noticed. Members are destroyed in reverse order: the front end lets go of its
    // sink before the session drops the store.
    LogSession() : store(std::make_shared<CaptureStore>())
    {
        log.reset(new CAppLog(status, "wrb_vpnapi", new CaptureLogger(store)));
    }
    std::shared_ptr<CaptureStore> store;
    long status = -1;
    std::unique_ptr<CAppLog> log;
};

class CAppLogTest : public ::testing::Test {
protected:
    // One empty install root serves the whole suite, since no test here writes a configuration
    // into it.
    static void SetUpTestSuite()
    {
        s_root = new TempDir();
        setenv("QUILLON_TEST_INSTALL_ROOT", s_root->path().c_str(), 1);
        TestSeams::Reload();
    }
    static void TearDownTestSuite()
    {
        delete s_root;
        s_root = nullptr;
    }
    static TempDir* s_root;
};
TempDir* CAppLogTest::s_root = nullptr;

// An empty store yields a marker text, so a missing record shows as a readable mismatch instead of
// undefined behaviour in back().
std::string lastText(const CaptureStore& store)
{
    const auto records = store.records();
    return records.empty() ? std::string("<none>") : records.back().text;
}

// Cuts out the text between the description label and the next line break. If there is no further
// break, end is npos and the length is huge, which substr limits to the rest of the record.
std::string descriptionLine(const std::string& record)
{
    const std::string key = "\nDescription: ";
    const size_t start = record.find(key);
    if (start == std::string::npos) {
        return "<no description>";
    }
    const size_t end = record.find('\n', start + key.size());
    return record.substr(start + key.size(), end - start - key.size());
}

// Without a line break rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned. A
// record that ends in a line break gives an empty string.
std::string lastLine(const std::string& record) { return record.substr(record.rfind('\n') + 1); }

TEST_F(CAppLogTest, ReturnCodeRecordHasTheFramingLayout)
{
    LogSession session;
    ASSERT_EQ(session.status, 0);
    CAppLog::LogReturnCode("Caller", "file.cpp", 42, DBG_Warning, "Callee", 0xFE01000Cu, nullptr, "after %d tries",
                           3);
    const auto records = session.store->records();
    ASSERT_EQ(records.size(), 1u);
    // The code prints as its 32 bits read signed, then as eight hex digits.
    EXPECT_EQ(records[0].text,
              "Function: Caller\nFile: file.cpp\nLine: 42\nInvoked Function: Callee\n"
              "Return Code: -33488884 (0xFE01000C)\n"
              "Description: EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.\n"
              "after 3 tries");
    EXPECT_EQ(records[0].name, "MID_DEBUG_RETURN_CODE");
    EXPECT_EQ(records[0].severity, Logging::SEV_Debug);
    EXPECT_EQ(records[0].importance, DBG_Warning);
}

TEST_F(CAppLogTest, ReturnCodeDescriptionFollowsTheLookupRules)
{
    // The last field is what follows the final line break. It is empty when the caller gave no
    // secondary text, or when that text was already used as the description.
    struct Case {
        unsigned code;
        const char* callerDescription;
        const char* secondary;  // formatted with "%s"; null: no format at all
        const char* description;
        const char* last;
    };
    // The cases read a status code as FE in the top byte, then a module byte, then a 16-bit index
    // into that module's table. 0xFE0F0099 is module 0F with index 0x99, beyond its table, so the
    // last entry is used. Codes with another top byte, such as 7E or FC, are "unknown".
    const Case cases[] = {
        {0xFE01000C, nullptr, nullptr, "EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.",
         ""},
        {0xFE0F000C, nullptr, "x",
         "TIMER_ERROR_TIMER_NOT_RUNNING:An operation requiring a running timer was attempted on a timer that is "
         "not running.",
         "x"},
        {0xFE04000A, nullptr, nullptr, "IPCTRANSPORT_ERROR_TRANSPORT_ALREADY_IN_USE", ""},
        {0xFE000002, nullptr, nullptr, "GLOBAL_ERROR_BAD_PARAMETER", ""},
        // past the end of a table: its last entry
        {0xFE0F0099, nullptr, nullptr, "TIMER_ERROR_UNKNOWN", ""},
        {0xFE43FFFF, nullptr, nullptr, "FILEWATCHER_ERROR_UNKNOWN", ""},
        // inside a table, at an index it has no entry for: its last entry
        {0xFE04000F, nullptr, nullptr, "IPCTRANSPORT_ERROR_UNKNOWN", ""},
        // a module of the shared placeholder table
        {0xFE6F0001, nullptr, nullptr, "DUMMY_ERROR_NOT_IMPLEMENTED", ""},
        {0xFEC20000, nullptr, nullptr, "DUMMY_ERROR_NOT_IMPLEMENTED", ""},
        // not a status code
        {0x80000000, nullptr, nullptr, "unknown", ""},
        {0x7E01000C, nullptr, nullptr, "unknown", ""},
        {0xFC01000C, nullptr, "y", "unknown", "y"},
        // success: the caller's text becomes the description
        {0, nullptr, "all fine", "all fine", ""},
        {0, nullptr, nullptr, "unknown", ""},
        // a description from the caller is used unchanged
        {0xFE01000C, "my own words", "z", "my own words", "z"},
        {0, "my own words", nullptr, "my own words", ""},
    };
    LogSession session;
    for (const Case& c : cases) {
        session.store->clear();
        // A null secondary means that no format is passed at all. Handing a null pointer to "%s"
        // would be undefined, so the two calls are kept apart.
        if (c.secondary != nullptr) {
            CAppLog::LogReturnCode("F", "f.cpp", 1, DBG_Error, "G", c.code, c.callerDescription, "%s", c.secondary);
        } else {
            CAppLog::LogReturnCode("F", "f.cpp", 1, DBG_Error, "G", c.code, c.callerDescription, nullptr);
        }
        const std::string text = lastText(*session.store);
        EXPECT_EQ(descriptionLine(text), c.description) << std::hex << c.code;
        EXPECT_EQ(lastLine(text), c.last) << std::hex << c.code;
    }
}

TEST_F(CAppLogTest, MacrosNameTheCallerAndTheCallee)
{
    LogSession session;
    // The macro records its own line number, so its call has to stay directly below this line;
    // anything inserted between the two breaks the expectation.
    const unsigned line = __LINE__ + 1;
    CAPPLOG_ERROR_RC("open", GLOBAL_ERROR_UNEXPECTED);
    const std::string text = lastText(*session.store);
    // Searching backwards from position 0 turns this into a prefix check. The function name is
    // TestBody because the test macro puts this code into a method of that name.
    EXPECT_EQ(text.rfind("Function: TestBody\nFile: " __FILE__ "\nLine: " + std::to_string(line) +
                             "\nInvoked Function: open\nReturn Code: -33554423 (0xFE000009)\n",
                         0),
              0u)
        << text;
    EXPECT_EQ(descriptionLine(text), "GLOBAL_ERROR_UNEXPECTED");
}

TEST_F(CAppLogTest, MessagesAreFramedByTheirTableEntry)
{
    LogSession session;
    CAppLog::LogDebugMessage("Fn", "a.cpp", 7, DBG_Informational, "value %s=%d", "k", 9);
    CAppLog::LogMessage(Logging::MID_PXNAPI_SCRIPT_EXIT, "x.sh", 3);
    CAppLog::LogMessage(Logging::MID_PXNAPI_E_EXECUTION_CONTEXT_LEAK, "API", 2);
    // An id without a table entry still produces a record, named UNKNOWN and with empty text; the
    // argument passed along is not printed.
    CAppLog::LogMessage(static_cast<Logging::MessageID>(9999), "ignored");
    CAppLog::LogDebugMessage(nullptr, nullptr, 0, DBG_Trace, nullptr);

    const auto r = session.store->records();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].text, "Function: Fn\nFile: a.cpp\nLine: 7\nvalue k=9");
    EXPECT_EQ(r[0].name, "MID_DEBUG_MESSAGE");
    EXPECT_EQ(r[0].importance, DBG_Informational);

    // LogMessage takes its text and severity from the message table and adds no caller frame,
    // unlike the debug message before it.
    EXPECT_EQ(r[1].text, "Script \"x.sh\" exited with code 3.");
    EXPECT_EQ(r[1].severity, Logging::SEV_Notice);
    EXPECT_EQ(r[1].importance, DBG_Trace);

    EXPECT_EQ(r[2].text, "Memory Leak! The API execution context acquisition count is 2 when it should be zero.");
    EXPECT_EQ(r[2].severity, Logging::SEV_Error);

    EXPECT_EQ(r[3].name, "UNKNOWN");
    EXPECT_EQ(r[3].severity, Logging::SEV_Debug);
    EXPECT_EQ(r[3].text, "");

    // missing caller names and format are logged as empty, never dereferenced
    EXPECT_EQ(r[4].text, "Function: \nFile: \nLine: 0\n");
}

TEST_F(CAppLogTest, LongTextsAreCut)
{
    LogSession session;
    // 3000 characters exceed both limits tested here, 2048 and 2560, so each of the three records
    // must be cut.
    const std::string longText(3000, 'x');
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "%s", longText.c_str());
    CAppLog::LogReturnCode("F", "f", 1, DBG_Trace, "G", 0xFE000009u, nullptr, "%s", longText.c_str());
    CAppLog::LogMessage(Logging::MID_UNKNOWN, longText.c_str());

    const auto r = session.store->records();
    ASSERT_EQ(r.size(), 3u);
    // The limit of 2048 applies to the caller's text alone: the frame in front of it is complete
    // and not counted. The return code record keeps the same limit for its last line.
    EXPECT_EQ(r[0].text, "Function: F\nFile: f\nLine: 1\n" + std::string(2048, 'x'));
    EXPECT_EQ(lastLine(r[1].text), std::string(2048, 'x'));
    // LogMessage has the larger limit of 2560 for its text.
    EXPECT_EQ(r[2].text, std::string(2560, 'x'));
}

TEST_F(CAppLogTest, SinkLivesFromTheFirstUserToTheLast)
{
    auto first = std::make_shared<CaptureStore>();
    auto offered = std::make_shared<CaptureStore>();
    long status = -1;
    auto a = std::make_unique<CAppLog>(status, "wrb_vpnapi", new CaptureLogger(first));
    ASSERT_EQ(status, 0);
    // A later user's sink is ignored and stays its caller's.
    auto* ignored = new CaptureLogger(offered);
    auto b = std::make_unique<CAppLog>(status, "other", ignored);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(CAppLog::HasLogger());

    // The user that brought the sink goes first, yet the sink has to stay because b still counts
    // as a user. The record logged next must therefore reach the first store.
    a.reset();
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "still here");
    EXPECT_FALSE(first->sinkDestroyed);
    EXPECT_EQ(first->records().size(), 1u);

    // With the last user gone the sink is destroyed. The store survives through the test's own
    // shared pointer, so it can still be examined.
    b.reset();
    EXPECT_TRUE(first->sinkDestroyed);
    EXPECT_FALSE(CAppLog::HasLogger());
    EXPECT_EQ(CAppLog::UpdateLogger("again"), GLOBAL_ERROR_NO_INSTANCE);
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "dropped");  // no user: silently dropped
    EXPECT_EQ(first->records().size(), 1u);
    EXPECT_TRUE(offered->records().empty());
    EXPECT_FALSE(offered->sinkDestroyed);
    // The front end never took this sink, so the test has to delete it. That must wait until after
    // the check that it was not destroyed.
    delete ignored;

    // A new first user starts over with its own sink.
    LogSession again;
    CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "new");
    EXPECT_EQ(again.store->records().size(), 1u);
}

TEST_F(CAppLogTest, ThreadsLogConcurrentlyWithoutMixingRecords)
{
    LogSession session;
    constexpr int kThreads = 16;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                // Even records use the short layout and odd ones the long layout, so text left
                // over from one kind in the other would show in the exact comparison.
                if (i % 2 == 0) {
                    CAppLog::LogDebugMessage("Fn", "f", 1, DBG_Trace, "thread %d record %d", t, i);
                } else {
                    CAppLog::LogReturnCode("Fn", "f", 1, DBG_Error, "G", 0xFE01000Cu, nullptr, "thread %d record %d",
                                           t, i);
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    // One flag for each of the 16 x 300 = 4800 records. A flag already set means a duplicate, and
    // one still clear at the end means a lost record.
    std::vector<std::vector<bool>> seen(kThreads, std::vector<bool>(kRecords, false));
    for (const auto& r : session.store->records()) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(lastLine(r.text).c_str(), "thread %d record %d", &t, &i), 2) << r.text;
        // The range check must abort the test, because t and i index the table of flags right
        // after it.
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kRecords);
        const std::string expected =
            i % 2 == 0 ? "Function: Fn\nFile: f\nLine: 1\nthread " + std::to_string(t) + " record " + std::to_string(i)
                       : "Function: Fn\nFile: f\nLine: 1\nInvoked Function: G\nReturn Code: -33488884 (0xFE01000C)\n"
                         "Description: EVENT_ERROR_WAIT_TIMEOUT:A wait on an event or a list of events timed out.\n"
                         "thread " +
                             std::to_string(t) + " record " + std::to_string(i);
        EXPECT_EQ(r.text, expected);
        EXPECT_FALSE(seen[t][i]);
        seen[t][i] = true;
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kRecords; ++i) {
            EXPECT_TRUE(seen[t][i]) << t << "/" << i;
        }
    }
}

// A sink that holds one thread inside Log until another thread has logged:
// the front end must not serialise its callers.
class GateLogger : public ILogger {
public:
    // The search covers the whole framed record, so caller and file names must not contain "hold"
    // either. The thread that brings it waits here until another record arrives; any other record
    // opens the gate.
    long Log(Logging::Severity, const char* text, const char*, Logging::MessageID, Logging::DebugImportance) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (std::strstr(text, "hold") != nullptr) {
            m_holding = true;
            m_cv.notify_all();
            // Waiting releases m_mutex, so a second thread can get into Log. If the front end held
            // a lock of its own around this call, that thread could not arrive, the ten seconds
            // would pass and the result would be false. The limit turns a possible deadlock into a
            // failed check.
            m_released = m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_otherLogged; });
        } else {
            m_otherLogged = true;
            m_cv.notify_all();
        }
        return 0;
    }
    // Lets the test go on only once the first thread is really inside the sink. Without this step
    // the other record could arrive first and prove nothing.
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    bool released()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_released;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_holding = false;
    bool m_otherLogged = false;
    bool m_released = false;
};

TEST_F(CAppLogTest, OneThreadInsideTheSinkDoesNotBlockAnother)
{
    long status = -1;
    // The log owns the sink, so this raw pointer is good only while log exists.
    auto* gate = new GateLogger();
    CAppLog log(status, "wrb_vpnapi", gate);
    std::thread holder([] { CAppLog::LogDebugMessage("F", "f", 1, DBG_Trace, "hold"); });
    ASSERT_TRUE(gate->waitHolding());
    // This text lacks "hold", so it takes the branch that wakes the waiting thread. The result is
    // read after the join, when that thread has stored it.
    CAppLog::LogReturnCode("F", "f", 1, DBG_Error, "G", 0xFE000009u, nullptr, "other");
    holder.join();
    EXPECT_TRUE(gate->released());
}

// Counts records without allocating.
class CountingLogger : public ILogger {
public:
    // Only measures the text and updates two atomics, so an allocation that is counted must come
    // from the front end.
    long Log(Logging::Severity, const char* text, const char*, Logging::MessageID, Logging::DebugImportance) override
    {
        lastLength = std::strlen(text);
        ++count;
        return 0;
    }
    std::atomic<unsigned> count{0};
    std::atomic<size_t> lastLength{0};
};

TEST_F(CAppLogTest, LoggingPathAllocatesNothing)
{
    long status = -1;
    auto* counter = new CountingLogger();
    CAppLog log(status, "wrb_vpnapi", counter);
    // Built before counting starts; the calls pass only its character pointer, so it adds nothing
    // to the count.
    const std::string longText(3000, 'y');
    auto logAll = [&] {
        CAppLog::LogReturnCode("F", "f", 1, DBG_Error, "G", 0xFE01000Cu, nullptr, "%s %d", "text", 1);
        CAppLog::LogReturnCode("F", "f", 1, DBG_Error, "G", 0u, nullptr, "%s", longText.c_str());
        CAppLog::LogDebugMessage("F", "f", 1, DBG_Warning, "%s", longText.c_str());
        CAppLog::LogMessage(Logging::MID_PXNAPI_I_STARTING_API, "a", "b", "c");
        // vpn_api is at level 0 here, so this line is dropped; the rejected path must not allocate
        // either.
        CAppLog::LogVerboseMessage("F", "f", 1, DBG_Trace, CLC_VPN_API, CUST_LOG_LEVEL_1, "off");
    };
    logAll();  // first use sets up per-thread buffers, the message index and the levels
    t_allocations = 0;
    t_countAllocations = true;
    logAll();
    // Switched off before the expectations, because the test macros may allocate on this thread
    // themselves.
    t_countAllocations = false;
    EXPECT_EQ(t_allocations, 0u);
    // Four of the five calls write a record, as the verbose one is off, and two rounds make eight.
    // This proves that the counted round really logged.
    EXPECT_EQ(counter->count, 8u);
}

}  // namespace
