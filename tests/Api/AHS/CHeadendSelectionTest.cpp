// The least headend selection: run on a library thread, it reports its
// ranking to the client interface with the reason it was started for.
#include "Api/AHS/CHeadendSelection.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Api/VPNStats.h"
#include "Common/Proxy/ProxyIfc.h"
#include "support/RecordingClientIfc.h"

namespace {

class ResultRecorder : public testsupport::RecordingClientIfc {
public:
    struct Result {
        unsigned int reason;
        std::vector<std::string> hosts;
        long status;
    };
    void AHSSelectedHost(const unsigned int reason, const std::vector<std::string>& hosts, const long status,
                         const std::string&) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        results.push_back({reason, hosts, status});
    }
    std::mutex m_mutex;
    std::vector<Result> results;
};

TEST(CHeadendSelectionTest, ReportsTheRankingFromItsThread)
{
    struct Case {
        std::string lastHeadend;
        std::vector<std::string> hosts;
        long status;
    };
    const Case cases[] = {
        {"vpn.example", {"vpn.example"}, 0},
        {"", {}, HEADENDSELECTION_ERROR_NO_HEADENDS},
    };
    for (const Case& c : cases) {
        ResultRecorder client;
        long status = -1;
        CHeadendSelection engine(&client, c.lastHeadend, 4, status);
        ASSERT_EQ(0, status);
        engine.SetProxy(new ProxyIfc(BasicProxy, false));
        ApiThread thread(&engine);
        ASSERT_TRUE(thread.StartThread());
        thread.JoinThread();
        ASSERT_EQ(1u, client.results.size()) << c.lastHeadend;
        EXPECT_EQ(4u, client.results[0].reason);
        EXPECT_EQ(c.hosts, client.results[0].hosts);
        EXPECT_EQ(c.status, client.results[0].status);
    }
}

TEST(CHeadendSelectionTest, WithoutAReceiverTheConstructorFails)
{
    long status = 0;
    CHeadendSelection engine(nullptr, "vpn.example", 0, status);
    EXPECT_EQ(HEADENDSELECTION_ERROR_NULL_POINTER, status);
    engine.run();
}

}  // namespace
