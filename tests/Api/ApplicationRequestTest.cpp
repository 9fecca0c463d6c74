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

TEST(ApplicationRequestTest, PathsEndingItOnSeveralThreadsReportOnce)
{
    for (int round = 0; round < 50; ++round) {
        Recorder recorder;
        auto request = ApplicationRequest::make(RequestKind_Connect, recorder.report());
        request->keepUntilEnded();
        std::atomic<int> won{0};
        std::vector<std::thread> paths;
        for (const RequestOutcome outcome : {RequestOutcome_Done, RequestOutcome_Failed, RequestOutcome_Cancelled,
                                             RequestOutcome_AgentLost}) {
            paths.emplace_back([&request, &won, outcome] {
                if (request->end(outcome, "")) {
                    ++won;
                }
            });
        }
        for (std::thread& path : paths) {
            path.join();
        }
        EXPECT_EQ(1, won.load());
        request.reset();
        EXPECT_EQ(1u, recorder.reports().size());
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
