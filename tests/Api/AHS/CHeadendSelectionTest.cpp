// Headend-selection runs against gateway-sim headends on loopback: the
// ranking, the cache, the deadline, the test probe through tinyproxy, and
// the ranking and metric rules on their own.
#include "Api/AHS/CHeadendSelection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "Api/AHS/AhsFixture.h"
#include "Api/AHS/CSelectionCache.h"
#include "Api/UserPreferences.h"
#include "Common/Proxy/ProxyIfc.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "TestSeams.h"
#include "support/GatewaySimProcess.h"
#include "support/HttpBarrier.h"
#include "support/PrivateNetwork.h"
#include "support/TestPki.h"
#include "support/TinyProxyProcess.h"

namespace {

using ahstest::ResultRecorder;
using testsupport::GatewaySimProcess;

std::string plainHeadend(unsigned delayMs)
{
    // The scenario answers requests with status 200 after the given delay. The delay is what the
    // probes measure, so it decides the headend's rank.
    return R"({"plain_http": true, "default": {"status": 200, "delay_ms": )" + std::to_string(delayMs) + "}}";
}

std::string loopback(const GatewaySimProcess& sim)
{
    // The same "host:port" text goes into the profile and is expected back in the result lists, so
    // the tests can compare hosts as plain strings.
    return "127.0.0.1:" + std::to_string(sim.port());
}

class CHeadendSelectionTest : public ::testing::Test {
protected:
    // Starts one plain-HTTP headend per delay and lists them in the profile
    // as A, B, C, ...
    void headends(const std::vector<unsigned>& delays)
    {
        std::vector<std::pair<std::string, std::string>> hosts;
        for (size_t i = 0; i < delays.size(); ++i) {
            sims.emplace_back(new GatewaySimProcess());
            // Names follow the index: 0 gives "A", 1 gives "B". Tests pass these names as the last
            // headend, while results carry the addresses.
            const std::string name(1, static_cast<char>('A' + i));
            ASSERT_TRUE(sims.back()->start(dir.path(), name, plainHeadend(delays[i])));
            hosts.emplace_back(name, loopback(*sims.back()));
        }
        // The profile can be written only after the headends have started, because their ports are
        // not known before. The reload then makes the manager read it.
        env.profile("corp.xml", ahstest::profile(hosts));
        reload();
    }
    void reload()
    {
        // The old manager is destroyed before the new one is built. A single reset with the new
        // object would construct it while the old one still existed.
        manager.reset();
        manager.reset(new ahstest::LoadedManager());
    }
    size_t requests(size_t i) const { return sims[i]->requests().size(); }
    std::shared_ptr<const UserPreferences> global()
    {
        std::shared_ptr<const UserPreferences> pFile;
        EXPECT_EQ(0, (*manager)->getParsedPreferenceFile(Global, pFile));
        return pFile;
    }

    // Members are destroyed in reverse order: the manager goes before the environment it was
    // loaded from, and the headend processes go before the directory they were started in.
    ahstest::NetworkSeams seams;
    prefsetup::Environment env;
    TempDir dir;
    std::vector<std::unique_ptr<GatewaySimProcess>> sims;
    std::unique_ptr<ahstest::LoadedManager> manager;
    ahstest::ApiLoop loop;
};

// The cache knows a network by the DNS servers of the host's interfaces
// other than loopback: the run gets a network of its own, the same in any
// namespace the test runs in.
TEST_F(CHeadendSelectionTest, FreshProbesRankOnceAndTheNextRunAnswersFromTheCache)
{
    const testsupport::PrivateNetwork network;
    if (!network.unavailable().empty()) {
        GTEST_SKIP() << network.unavailable();
    }
    // Delays far enough apart that a busy machine's stalls never reorder
    // them, short enough that every probe fits the run's seven seconds.
    headends({600, 0, 300});
    const std::string a = loopback(*sims[0]), b = loopback(*sims[1]), c = loopback(*sims[2]);

    // The last headend is named in another case than the profile's.
    auto first = ahstest::runSelection(CHeadendSelection::ReasonConnection, "a");
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(HEADENDSELECTION_ERROR_ADDED_TO_CACHE, first[0].status);
    // Ascending delay gives the order: b answers after 0 ms, c after 300 ms and a after 600 ms,
    // although the profile lists them as a, b, c.
    EXPECT_EQ((std::vector<std::string>{b, c, a}), first[0].hosts);
    EXPECT_EQ(0u, first[0].reason);
    // Three ranking pings, the default number per headend, plus one test probe make four. The
    // other two headends see just their three pings.
    EXPECT_EQ(4u, requests(0));  // the test probe went to the last headend
    EXPECT_EQ(3u, requests(1));
    EXPECT_EQ(3u, requests(2));
    // Probes go out before any login, so no request may carry a cookie or credentials.
    for (const auto& sim : sims) {
        for (const auto& record : sim->requests()) {
            EXPECT_EQ(0u, testsupport::headerCount(record, "Cookie"));
            EXPECT_EQ(0u, testsupport::headerCount(record, "Authorization"));
            EXPECT_EQ(0u, testsupport::headerCount(record, "Proxy-Authorization"));
        }
    }
    const std::string stored = global()->getAHSCacheXML();
    EXPECT_NE(std::string::npos, stored.find("<Headend>" + b + "</Headend>")) << stored;
    EXPECT_TRUE(env.log.has("Selected '" + b + "' as the optimal server."));

    // Cleared so that the checks on the log below can see lines of the second run alone.
    env.log.clear();
    // The reason differs from the first run's, and the stored ranking still answers.
    auto second = ahstest::runSelection(CHeadendSelection::ReasonPreferencesChange, "A");
    ASSERT_EQ(1u, second.size());
    EXPECT_EQ(0, second[0].status);
    EXPECT_EQ(first[0].hosts, second[0].hosts);
    // The request counts are the same as after the first run, so the answer cost no traffic.
    EXPECT_EQ(4u, requests(0));
    EXPECT_EQ(3u, requests(1));
    EXPECT_EQ(3u, requests(2));
    EXPECT_TRUE(env.log.has("Results obtained from ZHS cache. No ping tests were performed."));
    EXPECT_FALSE(env.log.has("ZHS Sending test ping"));  // the probing step never began
}

TEST_F(CHeadendSelectionTest, HeadendsAreProbedSideBySide)
{
    // Four headends each hold their first probe until all four have one:
    // probed one after another, the first would wait out its budget alone.
    // The last headend, which takes the test probe first, answers at once.
    testsupport::HttpBarrier barrier(4);
    ASSERT_TRUE(barrier.ok());
    sims.emplace_back(new GatewaySimProcess());
    ASSERT_TRUE(sims.back()->start(dir.path(), "last", plainHeadend(0)));
    // The last headend stays outside the barrier. The test probe goes to it alone before the
    // others are probed, so a barrier there would hold that probe while waiting for requests that
    // could not come yet.
    std::vector<std::pair<std::string, std::string>> hosts{{"A", loopback(*sims.back())}};
    for (size_t i = 0; i < barrier.ports().size(); ++i) {
        hosts.emplace_back(std::string(1, static_cast<char>('B' + i)),
                           "127.0.0.1:" + std::to_string(barrier.ports()[i]));
    }
    env.profile("corp.xml", ahstest::profile(hosts));
    reload();

    auto results = ahstest::runSelection(CHeadendSelection::ReasonConnection, "A");
    // Both checks are needed: the barrier must have seen its four probes together, and must not
    // have released them because it ran out of patience.
    EXPECT_TRUE(barrier.reached());
    EXPECT_FALSE(barrier.gaveUp());
    ASSERT_EQ(1u, results.size());
    // The four headends behind the barrier and the last one, each ranked.
    EXPECT_EQ(5u, results[0].hosts.size());
}

TEST_F(CHeadendSelectionTest, NoSelectableHeadend)
{
    // The false argument makes a profile whose one headend does not take part in selection. The
    // run then ends with an error and an empty list, and nothing has to listen on the port.
    env.profile("corp.xml", ahstest::profile({{"A", "127.0.0.1:9"}}, false));
    reload();
    auto results = ahstest::runSelection(CHeadendSelection::ReasonConnection, "");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(HEADENDSELECTION_ERROR_NO_HEADENDS, results[0].status);
    EXPECT_TRUE(results[0].hosts.empty());
}

TEST_F(CHeadendSelectionTest, AnUnreachableHeadendIsLeftOut)
{
    headends({10});
    // Nothing listens on the second headend's port: two refusals, no report.
    sims.emplace_back(new GatewaySimProcess());
    // Starting the process and stopping it again yields a port that was free a moment ago, so a
    // connection to it is refused at once instead of timing out. The address is taken while the
    // process still runs.
    ASSERT_TRUE(sims.back()->start(dir.path(), "gone", plainHeadend(0)));
    const std::string gone = loopback(*sims.back());
    sims.back()->stop();
    // headends() wrote a profile with A alone, so it is replaced by one that also names the
    // stopped headend, and the manager is reloaded to pick it up.
    env.profile("corp.xml", ahstest::profile({{"A", loopback(*sims[0])}, {"B", gone}}));
    reload();
    auto results = ahstest::runSelection(CHeadendSelection::ReasonReconnection, "A");
    ASSERT_EQ(1u, results.size());
    // One headend without an answer does not spoil the run: the remaining ranking is still
    // delivered and cached.
    EXPECT_EQ(HEADENDSELECTION_ERROR_ADDED_TO_CACHE, results[0].status);
    EXPECT_EQ((std::vector<std::string>{loopback(*sims[0])}), results[0].hosts);
    EXPECT_EQ(3u, requests(0));  // reconnection: no test probe
}

TEST_F(CHeadendSelectionTest, AStallingHeadendEndsWithinItsBudgetAndTheDeadlineDeliversOnce)
{
    headends({10});
    sims.emplace_back(new GatewaySimProcess());
    ASSERT_TRUE(sims.back()->start(dir.path(), "stall", R"({"plain_http": true, "default": {"action": "stall"}})"));
    // The silent headend gets a place in the profile beside the one that answers, so the run has a
    // usable result while it is still waiting for the other.
    env.profile("corp.xml",
                ahstest::profile({{"A", loopback(*sims[0])}, {"S", loopback(*sims.back())}}));
    reload();

    // The HTTP session alone would wait 60 s for the silent headend; the
    // deadline's line below shows the run's own deadline ended it.
    auto results = ahstest::runSelection(CHeadendSelection::ReasonReconnection, "A");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(HEADENDSELECTION_ERROR_ADDED_TO_CACHE, results[0].status);
    EXPECT_EQ((std::vector<std::string>{loopback(*sims[0])}), results[0].hosts);
    EXPECT_TRUE(env.log.has("ZHS timer expired"));
    // Both the deadline and the end of the probing reach finishAHS(). The second call leaves this
    // line instead of delivering again, which is why the client holds a single result.
    EXPECT_TRUE(env.log.has("ZHS in finishAHS() a second time"));
}

TEST_F(CHeadendSelectionTest, TheDeadlinePassingDuringTheTestProbeStartsNoProbeThread)
{
    headends({10});
    sims.emplace_back(new GatewaySimProcess());
    ASSERT_TRUE(sims.back()->start(dir.path(), "stall", R"({"plain_http": true, "default": {"action": "stall"}})"));
    const std::string stalled = loopback(*sims.back());
    env.profile("corp.xml", ahstest::profile({{"A", loopback(*sims[0])}, {"S", stalled}}));
    reload();
    // S is named as the last headend and the reason is a connection, so the test probe goes to the
    // stalling headend first and uses up the run's time before A gets its turn.
    auto results = ahstest::runSelection(CHeadendSelection::ReasonConnection, "S");
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(HEADENDSELECTION_ERROR_SELECTION_FAILURE, results[0].status);
    // The failure still delivers a list: the last headend stands in, since there are no
    // measurements to rank by.
    EXPECT_EQ((std::vector<std::string>{stalled}), results[0].hosts);
    EXPECT_TRUE(env.log.has("ZHS timer expired before any servers could be pinged."));
    // A was never contacted, and S saw just the test probe: no ranking pings began after the
    // deadline.
    EXPECT_EQ(0u, requests(0));
    EXPECT_EQ(1u, requests(1));
}

TEST_F(CHeadendSelectionTest, WithAProxyTypeTheProbesUseTlsAndAnUntrustedCertificateAnswers)
{
    // The CA is made for this test and is not installed anywhere, so the leaf certificate it
    // issues cannot be verified by the client.
    const testpki::Identity ca = testpki::makeCa("Headend Test CA");
    const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions());
    dir.write("tls.pem", leaf.certPem());
    dir.write("tls.key", leaf.keyPem());
    sims.emplace_back(new GatewaySimProcess());
    ASSERT_TRUE(sims.back()->start(dir.path(), "tls",
                                   R"({"tls": {"cert": ")" + dir.file("tls.pem") + R"(", "key": ")" +
                                       dir.file("tls.key") + R"("}, "default": {"status": 200}})"));
    env.profile("corp.xml", ahstest::profile({{"T", loopback(*sims[0])}}));
    reload();
    // The record carries a proxy type but no proxy host, so the probe still goes straight to the
    // headend. The type alone makes it use TLS.
    auto results =
        ahstest::runSelection(CHeadendSelection::ReasonReconnection, "T", new ProxyIfc(BasicProxy, false));
    ASSERT_EQ(1u, results.size());
    // An untrusted certificate counts as an answer here: the probe measures reachability and time,
    // so the headend is ranked and cached like any other.
    EXPECT_EQ(HEADENDSELECTION_ERROR_ADDED_TO_CACHE, results[0].status);
    EXPECT_EQ((std::vector<std::string>{loopback(*sims[0])}), results[0].hosts);
    EXPECT_TRUE(env.log.has("ZHS ping results for " + loopback(*sims[0])));
    // The handshake reached the certificate, which nothing trusts.
    EXPECT_TRUE(env.log.has("UNTRUSTED_CERTIFICATE"));
    EXPECT_FALSE(env.log.has("ZHS ping error"));
}

TEST_F(CHeadendSelectionTest, TheDeadlineAndTheRunsEndRaceToOneDelivery)
{
    headends({10});
    for (int round = 0; round < 200; ++round) {
        ResultRecorder client;
        long status = -1;
        // Declared after the client it delivers to, so that it is also destroyed first if an
        // assertion leaves the round early.
        std::unique_ptr<CHeadendSelection> run(
            new CHeadendSelection(&client, "A", CHeadendSelection::ReasonConnection, status));
        ASSERT_EQ(0, status);
        // A measurement entered by hand gives the successful end something to rank without any
        // probing.
        run->addHeadendToList(loopback(*sims[0]), 10);
        // The thread plays the deadline while this thread ends the run normally. Either call may
        // come first; the one that loses must not deliver. Many rounds are run because the order
        // varies from one to the next.
        std::thread timer([&run] { run->finishAHS(false, HEADENDSELECTION_ERROR_TIMEOUT, ""); });
        run->finishAHS(true, 0, "");
        // The thread reaches the run through a captured reference, so it has to end before the run
        // is destroyed.
        timer.join();
        run.reset();  // joins the delivery
        ASSERT_EQ(1u, client.results().size()) << "round " << round;
    }
}

TEST_F(CHeadendSelectionTest, TheDeadlineFiringAsTheLastProbesEndDeliversOnce)
{
    // Three answers of 650 ms end close to the 2 s deadline of a
    // reconnection; the cache is kept out by the local policy so that every
    // round measures.
    env.policy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayLocalPolicy>\n"
               "<RestrictPreferenceCaching>AutomaticServerSelection</RestrictPreferenceCaching>\n"
               "</GlimmerwayLocalPolicy>\n");
    // Called after the policy is written: headends() ends with a reload, so the manager in use is
    // created with the policy already in place.
    headends({650, 640});
    for (int round = 0; round < 6; ++round) {
        auto results = ahstest::runSelection(CHeadendSelection::ReasonReconnection, "A");
        // Just the number of deliveries is checked. Either side may win a round, so the status and
        // the list can differ from round to round.
        ASSERT_EQ(1u, results.size()) << "round " << round;
    }
}

TEST_F(CHeadendSelectionTest, RankingKeepsTheLastHeadendOnlyWhenNoneIsClearlyFaster)
{
    // Nothing needs to listen on these ports: the metrics are entered by hand, and the profile
    // only has to name the headends.
    env.profile("corp.xml", ahstest::profile({{"A", "127.0.0.1:1001"}, {"B", "127.0.0.1:1002"},
                                              {"C", "127.0.0.1:1003"}}));
    reload();
    const std::string A = "127.0.0.1:1001", B = "127.0.0.1:1002", C = "127.0.0.1:1003";
    struct Case {
        unsigned reason;
        std::vector<std::pair<std::string, unsigned>> recorded;
        std::vector<std::string> ranked;
    };
    // B is the last headend in each row. Its metric is divided by the best one: 22 / 20 = 1.1 is
    // under 1.2, so B moves to the front and A and C keep their order behind it. 24 / 20 = 1.2 is
    // not under the limit, so the plain order by metric stands.
    const Case cases[] = {
        {1, {{A, 20}, {B, 22}, {C, 30}}, {B, A, C}},  // 1.1 < 1.2: the last server stays
        {1, {{A, 20}, {B, 24}, {C, 30}}, {A, B, C}},  // 1.2 is not below 1.2
        {1, {{A, 0}, {B, 1}, {C, 30}}, {A, B, C}},    // a best of 0 never keeps it
        {0, {{A, 20}, {B, 22}, {C, 30}}, {A, B, C}},  // only reconnection favours it
        {0, {{C, 20}, {A, 20}, {B, 20}}, {C, A, B}},  // equal metrics keep their recorded order
    };
    for (const Case& c : cases) {
        ResultRecorder client;
        long status = -1;
        CHeadendSelection run(&client, "B", c.reason, status);
        ASSERT_EQ(0, status);
        // The order of these calls matters in the last row, where equal metrics must come out as
        // they were recorded.
        for (const auto& result : c.recorded) {
            run.addHeadendToList(result.first, result.second);
        }
        std::vector<std::string> ranked;
        EXPECT_EQ(0, run.getBestHeadendsList(ranked));
        EXPECT_EQ(c.ranked, ranked);
    }
}

TEST_F(CHeadendSelectionTest, MetricOfOneHeadend)
{
    env.profile("corp.xml", ahstest::profile({{"A", "127.0.0.1:1001"}}));
    reload();
    ResultRecorder client;
    long status = -1;
    CHeadendSelection run(&client, "A", 0, status);
    ASSERT_EQ(0, status);
    struct Case {
        std::vector<unsigned> times;
        unsigned pings;
        unsigned metric;
    };
    // A 0 does not beat a real time, so {0, 25} gives 25, and {12, 15, 11} gives the smallest, 11.
    // When no time is above 0 the count decides: three zeros for three pings give 0, but two
    // zeros, or no times at all, for three pings give 9999. With no pings asked for, no times give
    // 0.
    const Case cases[] = {
        {{0, 0, 0}, 3, 0}, {{0, 25}, 3, 25}, {{0, 0}, 3, 9999}, {{12, 15, 11}, 3, 11}, {{}, 3, 9999}, {{}, 0, 0},
    };
    for (const Case& c : cases) {
        // The calculation is called directly on typed times, so the URL can stay empty and the
        // timeouts play no part in the expected values.
        CHeadendSelection::CSelectionThread thread(run, URL(), c.pings, 1000, 1000);
        EXPECT_EQ(c.metric, thread.calculateRTTMetric(c.times));
    }
}

TEST_F(CHeadendSelectionTest, AnAuthenticatingProxyStopsTheRunWithItsRealm)
{
    headends({10, 10});
    testsupport::TinyProxyProcess proxy;
    ASSERT_TRUE(proxy.start(dir.path(), "proxyuser", "proxypass"));
    // A record naming the proxy without credentials.
    ProxyIfc* pRecord = new ProxyIfc(NoProxy, false);
    // The proxy demands a user and a password, but the record gives it just a host and a port, so
    // the test probe is answered with a demand for authentication.
    pRecord->setProxyHostData("127.0.0.1", std::to_string(proxy.port()));
    auto results = ahstest::runSelection(CHeadendSelection::ReasonConnection, "A", pRecord);
    ASSERT_EQ(1u, results.size());
    EXPECT_EQ(HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, results[0].status);
    EXPECT_TRUE(results[0].hosts.empty());
    // The extra text passes on what the proxy said about itself, which a client needs in order to
    // ask for the matching credentials.
    EXPECT_NE(std::string::npos, results[0].extraInfo.find("Tinyproxy")) << results[0].extraInfo;
    // The proxy refused the test probe before it reached a headend, and the run stopped there, so
    // neither headend saw a request.
    EXPECT_EQ(0u, requests(0));
    EXPECT_EQ(0u, requests(1));
}

TEST_F(CHeadendSelectionTest, ProxyCredentialsGoToTheProxyOnly)
{
    headends({10});
    // The test probe goes to port 443 of the last headend through CONNECT.
    const testpki::Identity ca = testpki::makeCa("Headend Test CA");
    const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions());
    dir.write("tls.pem", leaf.certPem());
    dir.write("tls.key", leaf.keyPem());
    GatewaySimProcess tlsHeadend;
    const std::string tlsScenario = R"({"tls": {"cert": ")" + dir.file("tls.pem") + R"(", "key": ")" +
                                    dir.file("tls.key") + R"("}, "default": {"status": 200}})";
    // Port 443 is fixed, unlike the other headends' ports, and binding it may need privileges or
    // find it in use. The test is skipped then instead of failing.
    if (!tlsHeadend.start(dir.path(), "tls", tlsScenario, 443, 5000)) {
        GTEST_SKIP() << "port 443 on loopback is not available";
    }
    testsupport::TinyProxyProcess proxy;
    ASSERT_TRUE(proxy.start(dir.path(), "proxyuser", "proxypass"));
    CSingletonObfuscationMgr* pKeys = nullptr;
    // The instance and a key exist before the credentials are set on the record. The instance is
    // released only after the run has ended, so it is there for as long as the run can use the
    // record.
    ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(pKeys, nullptr, 0, false));
    unsigned int keyRef = 0;
    ASSERT_EQ(0, pKeys->GenerateSymmetricKey(keyRef));
    ProxyIfc* pRecord = new ProxyIfc(BasicProxy, false);
    pRecord->setProxyHostData("127.0.0.1", std::to_string(proxy.port()));
    ASSERT_EQ(0, pRecord->setProxyUser("proxyuser"));
    ASSERT_EQ(0, pRecord->setProxyPswd("proxypass"));
    auto results = ahstest::runSelection(CHeadendSelection::ReasonConnection, "A", pRecord);
    pKeys->releaseInstance();
    ASSERT_EQ(1u, results.size());
    // A refused CONNECT would have been a proxy demand.
    EXPECT_NE(HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, results[0].status);
    // Proxy-Authorization is meant for the proxy alone. Both the TLS headend reached through the
    // tunnel and the plain one are checked, because a header added to the wrong request would show
    // up in their records.
    for (const auto& record : tlsHeadend.requests()) {
        EXPECT_EQ(0u, testsupport::headerCount(record, "Proxy-Authorization"));
    }
    for (const auto& record : sims[0]->requests()) {
        EXPECT_EQ(0u, testsupport::headerCount(record, "Proxy-Authorization"));
    }
}

}  // namespace
