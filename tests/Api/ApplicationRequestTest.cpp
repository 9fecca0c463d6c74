// The request object whose end the library reports: once whatever the number
// of paths that end it (from several threads too), and, when it is let go of
// unended, reported from its destructor as a failure with the log line that
// names the gap, so that a forgotten end path shows in a test.
#include "Api/ApplicationRequest.h"

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CapturedLog.h"

namespace {

struct Reported {
    RequestKind kind;
    RequestOutcome outcome;
    std::string reason;
};

class Recorder {
public:
    ApplicationRequest::Report report()
    {
        return [this](RequestKind kind, RequestOutcome outcome, const std::string& reason) {
            std::lock_guard<std::mutex> guard(m_lock);
            m_reports.push_back({kind, outcome, reason});
        };
    }
    std::vector<Reported> reports()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_reports;
    }

private:
    std::mutex m_lock;
    std::vector<Reported> m_reports;
};

const char kGapLine[] = "request was let go of without its end being reported";

TEST(ApplicationRequestTest, TheFirstEndIsReportedAndEveryLaterOneIgnored)
{
    testsupport::CapturedLog log;
    Recorder recorder;
    {
        auto request = ApplicationRequest::make(RequestKind_Connect, recorder.report());
        EXPECT_FALSE(request->ended());
        EXPECT_TRUE(request->end(RequestOutcome_Cancelled, ""));
        EXPECT_FALSE(request->end(RequestOutcome_Failed, "later"));
        EXPECT_TRUE(request->ended());
    }
    const std::vector<Reported> reports = recorder.reports();
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(RequestKind_Connect, reports[0].kind);
    EXPECT_EQ(RequestOutcome_Cancelled, reports[0].outcome);
    EXPECT_FALSE(log.has(kGapLine));
}

TEST(ApplicationRequestTest, ARequestLetGoOfUnendedReportsTheGap)
{
    for (const RequestKind kind : {RequestKind_Connect, RequestKind_GroupList, RequestKind_Disconnect,
                                   RequestKind_State, RequestKind_Stats}) {
        SCOPED_TRACE(RequestKindName(kind));
        testsupport::CapturedLog log;
        Recorder recorder;
        ApplicationRequest::make(kind, recorder.report());
        const std::vector<Reported> reports = recorder.reports();
        ASSERT_EQ(1u, reports.size());
        EXPECT_EQ(kind, reports[0].kind);
        EXPECT_EQ(RequestOutcome_Failed, reports[0].outcome);
        EXPECT_EQ(ApplicationRequest::kGapReason, reports[0].reason);
        EXPECT_TRUE(log.has(std::string("The ") + RequestKindName(kind) + " " + kGapLine));
    }
}

TEST(ApplicationRequestTest, ARequestKeptUntilEndedOutlivesItsHoldersAndGoesWithItsEnd)
{
    testsupport::CapturedLog log;
    Recorder recorder;
    std::weak_ptr<ApplicationRequest> weak;
    {
        auto request = ApplicationRequest::make(RequestKind_Connect, recorder.report());
        request->keepUntilEnded();
        EXPECT_TRUE(request->isKeptUntilEnded());
        weak = request;
    }
    std::shared_ptr<ApplicationRequest> still = weak.lock();
    ASSERT_NE(nullptr, still) << "the agent's part of the request still runs";
    EXPECT_TRUE(recorder.reports().empty());
    EXPECT_TRUE(still->end(RequestOutcome_Done, ""));
    EXPECT_FALSE(still->isKeptUntilEnded());
    still.reset();
    EXPECT_EQ(nullptr, weak.lock());
    ASSERT_EQ(1u, recorder.reports().size());
    EXPECT_EQ(RequestOutcome_Done, recorder.reports()[0].outcome);
    EXPECT_FALSE(log.has(kGapLine));

    // Kept after its end: nothing keeps it.
    auto ended = ApplicationRequest::make(RequestKind_State, recorder.report());
    ended->end(RequestOutcome_Done, "");
    ended->keepUntilEnded();
    EXPECT_FALSE(ended->isKeptUntilEnded());
}

// The paths meet at a barrier and then all call end at once, so that a
// check of the ended mark and its setting in two steps lets two of them
// through.
TEST(ApplicationRequestTest, PathsEndingItOnSeveralThreadsReportOnce)
{
    const RequestOutcome outcomes[] = {RequestOutcome_Done, RequestOutcome_Failed, RequestOutcome_Cancelled,
                                       RequestOutcome_AgentLost};
    const int paths = 4;
    for (int round = 0; round < 300; ++round) {
        Recorder recorder;
        auto request = ApplicationRequest::make(RequestKind_Connect, recorder.report());
        request->keepUntilEnded();
        std::atomic<int> won{0};
        std::atomic<int> arrived{0};
        std::vector<std::thread> threads;
        for (int path = 0; path < paths; ++path) {
            threads.emplace_back([&, path] {
                // Spun, not slept: the threads leave the barrier together
                // (yielding, so that a busy machine runs the late ones).
                arrived.fetch_add(1);
                while (arrived.load() < paths) {
                    std::this_thread::yield();
                }
                if (request->end(outcomes[path], "")) {
                    ++won;
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        ASSERT_EQ(1, won.load()) << "round " << round;
        request.reset();
        ASSERT_EQ(1u, recorder.reports().size()) << "round " << round;
    }
}

TEST(ApplicationRequestTest, NamesComeFromTheOneList)
{
    EXPECT_STREQ("RequestKind_GroupList", RequestKindName(RequestKind_GroupList));
    EXPECT_STREQ("RequestOutcome_AgentTerminating", RequestOutcomeName(RequestOutcome_AgentTerminating));
    EXPECT_STREQ("unknown", RequestOutcomeName(static_cast<RequestOutcome>(99)));
    EXPECT_STREQ("unknown", RequestKindName(static_cast<RequestKind>(-1)));
}

}  // namespace
