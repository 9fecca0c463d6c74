// The headend probe against real servers on loopback: gateway-sim over HTTPS
// (certificates made by the test) and over plain HTTP, a real tinyproxy that
// demands Basic authentication, and a bare socket that answers late. Every
// target is the address literal 127.0.0.1, so no name reaches the system
// resolver.
#include "Common/IP/HttpProbe.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Common/HttpSession/IHttpSession.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Utility/SysUtils.h"
#include "support/CaptureLogger.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"
#include "support/TinyProxyProcess.h"

namespace {

using Results = HttpProbe::HTTP_PROBE_RESULTS;

// These flags leave out the full headers and the location, so a probe with this mask comes back
// with empty tstrResponseHeaders, while a tstrLocation set earlier stays as it was. The tests rely
// on both effects.
const unsigned kPerHeadend = HttpProbe::HTTP_PROBE_RETURN_STATUSCODE | HttpProbe::HTTP_PROBE_RETURN_LAST_ERROR |
                             HttpProbe::HTTP_PROBE_RETURN_RTT;
const unsigned kEverything = kPerHeadend | HttpProbe::HTTP_PROBE_RETURN_ALL_HEADERS |
                             HttpProbe::HTTP_PROBE_RETURN_LOCATION;
const char kAgent[] = "Quillon Probe Test 1.0";

// Returns pairs in wire order rather than a map, so repeated headers stay visible and a caller can
// compare the whole list, order included. get_child throws when the record has no "headers" node,
// which fails the test instead of passing as an empty list.
std::vector<std::pair<std::string, std::string>> headers(const boost::property_tree::ptree& record)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : record.get_child("headers")) {
        out.emplace_back(h.second.get<std::string>("name"), h.second.get<std::string>("value"));
    }
    return out;
}

// A listener that takes one connection, keeps it open for holdMs without a
// word, then closes it: an answer that is late and empty.
class LateListener {
public:
    // Any failing socket step returns early with m_port still 0 and no thread started. A test must
    // therefore check port() before it probes.
    explicit LateListener(unsigned holdMs)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed port asks the kernel for a free one, and getsockname then reads back which it
        // chose. Since listen has succeeded before the constructor returns, a client may connect
        // at once, even if the thread has not reached accept4 yet.
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 4) != 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this, holdMs] {
            const int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // Take the request in, so the close is an orderly end.
                char request[4096];
                (void)!recv(client, request, sizeof request, 0);
                // The hold starts only after the request was read, so the client's measured time
                // includes all of it.
                std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
                close(client);
            }
        });
    }
    ~LateListener()
    {
        // The order matters: shutdown wakes a blocked accept4, join waits for the thread, and only
        // then is the descriptor closed. Closed earlier, its number could be reused while the
        // thread still passes it to accept4. The thread is not joinable when the constructor
        // returned early.
        if (m_thread.joinable()) {
            shutdown(m_fd, SHUT_RDWR);  // ends an accept that never got a client
            m_thread.join();
        }
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

class HttpProbeTest : public ::testing::Test {
protected:
    // libcurl's global setup runs once for the suite, before any test starts threads, so the
    // parallel probes at the end never race to do it themselves.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        long status = 0;
        log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
        ca = testpki::makeCa("Probe Test CA");
        const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
        // The certificate and key go into the directory that startTls and startPlain hand to the
        // simulator, so they are in place before it starts.
        dir.write("server.pem", leaf.certPem());
        dir.write("server.key", leaf.keyPem());
    }
    void TearDown() override
    {
        // Both child processes are stopped before the log goes, and a test that returned early
        // from a failed ASSERT is cleaned up here as well.
        proxy.stop();
        sim.stop();
        log.reset();
    }

    bool startTls(const testsupport::GatewayScenario& scenario = testsupport::GatewayScenario())
    {
        return sim.start(dir.path(), "tls", scenario.json());
    }
    bool startPlain(testsupport::GatewayScenario scenario)
    {
        return sim.start(dir.path(), "plain", scenario.plainHttp().json());
    }

    std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    std::unique_ptr<CAppLog> log;
    // Declared before sim and proxy, and therefore destroyed after them: the directory they were
    // given outlasts both.
    TempDir dir;
    testpki::Identity ca;
    testsupport::GatewaySimProcess sim;
    testsupport::TinyProxyProcess proxy;
};

TEST_F(HttpProbeTest, AnHttpsProbeStopsAtTheUntrustedCertificateWithItsRoundTrip)
{
    ASSERT_TRUE(startTls());
    Results results;
    // The two seeds differ from a fresh Results, so the checks for 0 and "" below prove that the
    // probe clears old values rather than leaving them alone.
    results.uiHttpStatusCode = 99;
    results.tstrResponseHeaders = "stale";
    const uint32_t before = GetCurrentTimeMillis();
    const long rc = HttpProbe::SendHttpProbe("127.0.0.1", true, false, sim.port(), kAgent, 10, PROXY_DATA(),
                                             kPerHeadend, results);
    // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967290 to 10
    // gives 16. The span encloses the whole call, which makes it an upper bound for uiRtt.
    const uint32_t elapsed = GetCurrentTimeMillis() - before;

    EXPECT_EQ(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, rc);
    EXPECT_EQ(static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION), results.uiLastError);
    EXPECT_LE(results.uiRtt, elapsed);  // measured inside the call, on the same clock
    EXPECT_EQ(0u, results.uiHttpStatusCode);
    EXPECT_EQ("", results.tstrResponseHeaders);
    EXPECT_TRUE(store->has("IHttpSession::SendRequest"));
    // 60 is the numeric value of CURLE_PEER_FAILED_VERIFICATION, so the log must carry the same
    // code as uiLastError.
    EXPECT_TRUE(store->has("Last Error: 60"));
    // The handshake ended the probe: the server never saw a request.
    EXPECT_TRUE(sim.requests().empty());
}

TEST_F(HttpProbeTest, AnHttpProbeReportsARedirectWithoutFollowingIt)
{
    // 601 characters with the slash, for the third probe below.
    const std::string longLocation = "/" + std::string(600, 'L');
    using testsupport::Json;
    ASSERT_TRUE(startPlain(testsupport::GatewayScenario()
                               .path("/gw/probe", Json::object({{"status", 302}, {"location", "/gw/next"}}))
                               .path("/gw/next", Json::object({{"body", "followed"}}))
                               .path("/gw/long", Json::object({{"status", 301}, {"location", longLocation}}))));
    Results results;
    // The URL's own scheme and port give way to the probe's.
    const std::string target = "https://127.0.0.1:1/gw/probe";
    ASSERT_EQ(0, HttpProbe::SendHttpProbe(target, false, false, sim.port(), kAgent, 0, PROXY_DATA(), kEverything,
                                          results));
    EXPECT_EQ(302u, results.uiHttpStatusCode);
    EXPECT_EQ("/gw/next", results.tstrLocation);
    EXPECT_EQ(0u, results.uiLastError);
    // Position 0, not merely found: the header block has to begin with the status line.
    EXPECT_EQ(0u, results.tstrResponseHeaders.find("HTTP/1.1 302 Found\r\n"));
    EXPECT_NE(std::string::npos, results.tstrResponseHeaders.find("Location: /gw/next\r\n"));

    // A second probe asking for less: no location is read, the old one stays.
    ASSERT_EQ(0, HttpProbe::SendHttpProbe("127.0.0.1/gw/probe", false, false, sim.port(), kAgent, 0, PROXY_DATA(),
                                          kPerHeadend, results));
    EXPECT_EQ(302u, results.uiHttpStatusCode);
    EXPECT_EQ("", results.tstrResponseHeaders);

    // A location too long for the probe's buffer is left out; the probe
    // still reports the answer.
    ASSERT_EQ(0, HttpProbe::SendHttpProbe("127.0.0.1/gw/long", false, false, sim.port(), kAgent, 0, PROXY_DATA(),
                                          kEverything, results));
    EXPECT_EQ(301u, results.uiHttpStatusCode);
    // This value still dates from the first probe. The second did not ask for a location and the
    // third could not store its own, so neither may clear or truncate the field.
    EXPECT_EQ("/gw/next", results.tstrLocation);
    EXPECT_TRUE(store->has("IHttpSession::HttpQueryHeaders"));

    // On the wire: one GET per probe, each on a connection of its own, with
    // only the probe's headers beside libcurl's Host and Accept.
    auto requests = sim.requests();
    // Exactly three also proves that no redirect was followed, since a visit to /gw/next would be
    // a fourth. The last record, for /gw/long, is dropped because the loop below expects the path
    // /gw/probe.
    ASSERT_EQ(3u, requests.size());
    requests.pop_back();
    const std::string host = "127.0.0.1:" + std::to_string(sim.port());
    for (const auto& request : requests) {
        EXPECT_EQ("GET", request.get<std::string>("method"));
        EXPECT_EQ("/gw/probe", request.get<std::string>("path"));
        EXPECT_EQ("0", request.get<std::string>("body_length"));
        const std::vector<std::pair<std::string, std::string>> expected{
            {"Host", host}, {"User-Agent", kAgent}, {"Accept", "*/*"}, {"X-Brisvane-Version", "1"},
            {"Connection", "Close"}};
        EXPECT_EQ(expected, headers(request));
    }
    EXPECT_NE(requests[0].get<std::string>("connection"), requests[1].get<std::string>("connection"));
}

TEST_F(HttpProbeTest, ProxyCredentialsTravelWhole)
{
    ASSERT_TRUE(startPlain(testsupport::GatewayScenario().path("/", testsupport::Json::object({{"body", "gateway"}}))));
    // Both longer than nineteen characters: a cut copy would not match.
    const std::string user = "probe-user-with-a-long-name";
    // 25 letters, and the user name has 27 characters. Cut to 19 they become "abcdefghijklmnopqrs"
    // and "probe-user-with-a-l", which the proxy must refuse.
    const std::string password = "abcdefghijklmnopqrstuvwxy";
    ASSERT_TRUE(proxy.start(dir.path(), user, password));

    struct Case {
        const char* name;
        std::string server;
        std::string user;
        std::string password;
        unsigned code;
        // A running total, because one simulator serves all rows: the refused rows leave it at 1
        // and the direct one raises it to 2. Reordering the rows means recounting.
        size_t requests;  // what reached the gateway so far
    };
    const Case cases[] = {
        {"whole credentials", proxy.url(), user, password, 200, 1},
        // tinyproxy refuses wrong credentials with 401, missing ones with 407.
        {"password cut to 19", proxy.url(), user, password.substr(0, 19), 401, 1},
        {"user cut to 19", proxy.url(), user.substr(0, 19), password, 401, 1},
        {"no credentials", proxy.url(), "", "", 407, 1},
        {"no proxy, user given", "", user, password, 200, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PROXY_DATA proxyData;
        proxyData.proxyServer = c.server;
        proxyData.proxyUser = c.user;
        proxyData.proxyPswd = c.password;
        Results results;
        // A proxy's refusal is an HTTP answer: the probe succeeds and tells it.
        EXPECT_EQ(0, HttpProbe::SendHttpProbe("127.0.0.1", false, false, sim.port(), kAgent, 10, proxyData,
                                              kEverything, results));
        EXPECT_EQ(c.code, results.uiHttpStatusCode);
        // Compares two booleans, so the header must be present in the 407 row and absent from all
        // the others.
        EXPECT_EQ(c.code == 407, results.tstrResponseHeaders.find("Proxy-Authenticate") != std::string::npos);
        EXPECT_EQ(c.requests, sim.requests().size());
    }
    const auto requests = sim.requests();
    ASSERT_EQ(2u, requests.size());
    for (const auto& request : requests) {
        // Looks at both requests that got through, one by the proxy and one direct. Each must
        // carry the probe's own header, and neither may show the gateway the proxy credentials.
        bool marker = false;
        for (const auto& h : headers(request)) {
            marker = marker || (h.first == "X-Brisvane-Version" && h.second == "1");
            EXPECT_NE("Proxy-Authorization", h.first);
        }
        EXPECT_TRUE(marker);
    }
    // Searching for the first 19 characters catches the whole password in a log line as well as a
    // shortened one.
    for (const std::string& line : store->texts()) {
        EXPECT_EQ(std::string::npos, line.find(password.substr(0, 19))) << line;
    }
}

TEST_F(HttpProbeTest, FailuresKeepTheirRoundTripAndLastError)
{
    // A server that accepts and closes without a word after a while: the
    // round trip covers the wait.
    LateListener late(200);
    ASSERT_NE(0, late.port());
    Results results;
    EXPECT_EQ(HTTP_SESSION_ERROR_INVALID_SERVER_RESPONSE,
              HttpProbe::SendHttpProbe("127.0.0.1", false, false, late.port(), kAgent, 10, PROXY_DATA(), kPerHeadend,
                                       results));
    EXPECT_EQ(static_cast<uint32_t>(CURLE_GOT_NOTHING), results.uiLastError);
    // Ten milliseconds under the 200 ms hold, which leaves room for clock rounding.
    EXPECT_GE(results.uiRtt, 190u);

    // A refused port, with and without asking for results: held bound, not
    // listening, so that it keeps refusing.
    const testsupport::ReservedLoopbackPort refusedPort;
    const uint16_t refused = refusedPort.port();
    // Starts afresh, so the error code checked next cannot be left over from the late server.
    results = Results();
    EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT,
              HttpProbe::SendHttpProbe("127.0.0.1", false, false, refused, kAgent, 10, PROXY_DATA(), kPerHeadend,
                                       results));
    EXPECT_EQ(static_cast<uint32_t>(CURLE_COULDNT_CONNECT), results.uiLastError);

    // With a mask of 0 the round trip and status are still zeroed, while the last error and
    // location are left alone. The seeds are nonzero or nonempty so that the two outcomes can be
    // told apart.
    results.uiRtt = 77;
    results.uiHttpStatusCode = 302;
    results.uiLastError = 1234;
    results.tstrLocation = "kept";
    EXPECT_EQ(HTTP_SESSION_ERROR_CANNOT_CONNECT,
              HttpProbe::SendHttpProbe("127.0.0.1", false, false, refused, kAgent, 0, PROXY_DATA(), 0, results));
    EXPECT_EQ(0u, results.uiRtt);
    EXPECT_EQ(0u, results.uiHttpStatusCode);
    EXPECT_EQ(1234u, results.uiLastError);
    EXPECT_EQ("kept", results.tstrLocation);
}

TEST_F(HttpProbeTest, TargetsThatAreNotAUrlAreRefusedBeforeAnyConnection)
{
    ASSERT_TRUE(startPlain(testsupport::GatewayScenario().path("/", testsupport::Json::object({{"body", "gateway"}}))));
    const std::string port = std::to_string(sim.port());
    // Several targets name the simulator's real port, so a parser that ignored the bad part would
    // reach it and show up in sim.requests(). The explicit std::string wrappers are needed because
    // a braced list in a range-for must have one element type.
    for (const std::string& target : {std::string(), std::string("/only/a/path"), "127.0.0.1:" + port + "x",
                                     std::string("127.0.0.1:99999"), std::string("127.0.0.1:+80"),
                                     "127.0.0.1:" + port + "\r\nX-Injected: 1", std::string("ftp://127.0.0.1/"),
                                     "user@127.0.0.1:" + port}) {
        SCOPED_TRACE(target);
        Results results;
        // kEverything includes the last error, so a request would replace this 5, with 0 on
        // success or a curl code on failure.
        results.uiLastError = 5;
        EXPECT_NE(0, HttpProbe::SendHttpProbe(target, false, false, 0, kAgent, 0, PROXY_DATA(), kEverything,
                                              results));
        EXPECT_EQ(5u, results.uiLastError);  // no request was made
    }
    EXPECT_TRUE(sim.requests().empty());
}

TEST(ProxyDataTest, AssignmentKeepsTheCredentialsItCopies)
{
    PROXY_DATA a;
    a.proxyServer = "127.0.0.1:3128";
    a.proxyUser = "user";
    a.proxyPswd = "a password longer than the small-string buffer";
    // Going through a reference avoids the compiler warning that a plain a = a can raise.
    PROXY_DATA& self = a;
    a = self;  // wiping before copying would lose them
    EXPECT_EQ("user", a.proxyUser);
    EXPECT_EQ("a password longer than the small-string buffer", a.proxyPswd);
    PROXY_DATA b;
    // Gives b an older, longer value, so the assignment has to replace a password and not just
    // fill an empty field.
    b.proxyPswd = "an even longer password that was there before the assignment";
    b = a;
    EXPECT_EQ("127.0.0.1:3128", b.proxyServer);
    EXPECT_EQ(a.proxyPswd, b.proxyPswd);
    const PROXY_DATA c(a);
    EXPECT_EQ(a.proxyUser, c.proxyUser);
}

TEST_F(HttpProbeTest, ProbesRunSideBySide)
{
    ASSERT_TRUE(startTls());
    std::vector<std::thread> threads;
    // Sized before any thread starts and never resized, because the threads hold references into
    // it. Each writes only its own element, so no lock is needed.
    std::vector<Results> results(6);
    std::vector<long> statuses(results.size(), -1);
    for (size_t i = 0; i < results.size(); ++i) {
        // The index is captured by value; by reference, a thread could read it after the loop had
        // moved on.
        threads.emplace_back([&, i] {
            statuses[i] = HttpProbe::SendHttpProbe("127.0.0.1", true, false, sim.port(), kAgent, 10, PROXY_DATA(),
                                                   kPerHeadend, results[i]);
        });
    }
    // All threads are joined before any result is read, and destroying a joinable std::thread
    // would end the program.
    for (std::thread& t : threads) {
        t.join();
    }
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(HTTP_SESSION_ERROR_UNTRUSTED_CERTIFICATE, statuses[i]);
        EXPECT_EQ(static_cast<uint32_t>(CURLE_PEER_FAILED_VERIFICATION), results[i].uiLastError);
    }
}

}  // namespace
