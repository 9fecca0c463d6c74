// The posture requests against gateway-sim: the poll of the wait page until
// a 302 says the token is valid (its limits shortened through the timeout
// seam), the posture library's states and event, the stub, version file and
// file list downloads, and the bypass with its credential lines.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <thread>

#include "Api/CTransport.h"
#include "Common/Event/CCEvent.h"
#include "errors/CTRANSPORTErrors.h"
#include "support/CapturedLog.h"
#include "support/ConnectIfcInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"
#include "support/TimeoutScale.h"

namespace {

using testsupport::headerValues;
using testsupport::Json;
using boost::property_tree::ptree;

const char kWaitPath[] = "/+TVKOE+/rlmhome/wait.html";

// The first request of an attempt: answered without cookies, so the
// exchange is connected (not authenticated), as when the gateway asks for a
// posture assessment.
testsupport::GatewayScenario firstAnswer()
{
    return testsupport::GatewayScenario().path(
        "/login", Json::object({{"headers", testsupport::headerList({{"X-Aggregate-Auth", "1"}})}, {"body", "<x/>"}}));
}

Json body(const std::string& text) { return Json::object({{"body", text}}); }
Json typedBody(const std::string& text, const std::string& contentType)
{
    return Json::object({{"body", text}, {"content_type", contentType}});
}
Json redirect(int status, const std::string& location)
{
    return Json::object({{"status", status}, {"location", location}});
}
Json status(int code) { return Json::object({{"status", code}}); }

class ConnectIfcPostureTest : public testsupport::GatewayExchangeTest {
protected:
    void connect(ConnectIfc& exchange, ConnectIfcData& data)
    {
        aimAt(data, "/login");
        ASSERT_EQ(0, exchange.connect(data));
        ASSERT_EQ(CONNECTIFC_STATE_CONNECTED, exchange.getConnectState());
        data.setRLMToken("tok-123");
        data.setRLMTicket("ticket-9");
        data.setRLMStubUrl(url("/stub/install.sh"));
        data.setRLMStartUrl(url("/stub/start"));
        mark = sim.requests().size();
    }

    std::vector<ptree> later() const
    {
        auto all = sim.requests();
        return std::vector<ptree>(all.begin() + static_cast<long>(mark), all.end());
    }

    bool hasCookieLine(ConnectIfc& exchange)
    {
        for (const auto& line : ConnectIfcInspector::transport(exchange)->GetRequestHeaderList()) {
            if (strncasecmp(line.first.c_str(), "Cookie:", 7) == 0) {
                return true;
            }
        }
        return false;
    }

    // Every request so far went as a GET to path with the posture cookie.
    void expectPostureGets(const std::string& path, size_t count)
    {
        const auto requests = later();
        ASSERT_EQ(count, requests.size());
        for (const ptree& r : requests) {
            EXPECT_EQ("GET", r.get<std::string>("method"));
            EXPECT_EQ(path, r.get<std::string>("path"));
            EXPECT_FALSE(r.get<bool>("has_query"));
            EXPECT_EQ(0u, r.get<size_t>("body_length"));
            EXPECT_EQ((std::vector<std::string>{"rlmhome=tok-123"}), headerValues(r, "Cookie"));
        }
    }

    size_t mark = 0;
};

TEST_F(ConnectIfcPostureTest, TokenPollEndsAtTheFirstFoundRedirect)
{
    ASSERT_TRUE(startSim(firstAnswer().path(
        kWaitPath,
        Json::list({body("wait"), redirect(301, "/elsewhere"), redirect(302, "/+TVKOE+/auth/next?step=2")}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    ASSERT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data.getOpcode());

    ASSERT_EQ(0, exchange->checkRLMTokenValidity(data));
    // The previous request was a POST of the init document: the poll is a
    // plain GET all the same.
    expectPostureGets(kWaitPath, 3);
    for (const ptree& r : later()) {
        EXPECT_EQ(1u, headerValues(r, "X-Brisvane-Version").size());
        EXPECT_EQ((std::vector<std::string>{"1"}), headerValues(r, "X-Aggregate-Auth"));
    }
    EXPECT_EQ(ConnectIfcData::Response_RLMTokenValid, data.getResponseType());
    EXPECT_TRUE(data.isRLMTokenVerified());
    EXPECT_EQ(url("/+TVKOE+/auth/next"), data.getURL());
    EXPECT_EQ(url("/+TVKOE+/auth/next"), ConnectIfcInspector::transport(*exchange)->GetPeerURL());
    EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data.getOpcode());
    EXPECT_FALSE(exchange->isCheckingRlmTokenValidity());
    EXPECT_FALSE(hasCookieLine(*exchange));
    EXPECT_EQ(0, data.getLastErrorCode());
}

TEST_F(ConnectIfcPostureTest, TokenPollEndsByItsLimitOrByThePostureEvent)
{
    ASSERT_TRUE(startSim(firstAnswer().path(kWaitPath, body("wait")).path("/CACHE/rlmhome/paths.txt", body("a.so"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    const std::string before = data.getURL();
    // The first request closed its connection; the poll is to find one open
    // (no handshake under its shortened limits).
    ASSERT_EQ(0, exchange->getRlmDllFileContent(data));
    mark = sim.requests().size();
    // 540 s scaled to ten rounds of a second; the poll's request limits of
    // 30 s shrink with it, to 600 ms.
    scaleTimeouts("0.02");

    EXPECT_EQ(CONNECTIFC_ERROR_RLM_TOKEN_INVALID, exchange->checkRLMTokenValidity(data));
    expectPostureGets(kWaitPath, 10);
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ("Posture Assessment: Failed", data.getLastError());
    EXPECT_FALSE(data.isRLMTokenVerified());
    EXPECT_EQ(kWaitPath, ConnectIfcInspector::transport(*exchange)->GetLocation());
    EXPECT_FALSE(exchange->isCheckingRlmTokenValidity());
    EXPECT_FALSE(hasCookieLine(*exchange));

    // The posture program's event ends the poll after the round's request;
    // the record's URL stays.
    scaleTimeouts("1");
    ASSERT_TRUE(data.createRLMEvent());
    ASSERT_EQ(0, data.getRLMEvent()->SetEvent());
    mark = sim.requests().size();
    EXPECT_EQ(0, exchange->checkRLMTokenValidity(data));
    EXPECT_EQ(1u, later().size());
    EXPECT_EQ(ConnectIfcData::Response_RLMEventFired, data.getResponseType());
    EXPECT_TRUE(data.hasRLMEventFired());
    EXPECT_FALSE(data.isRLMTokenVerified());
    EXPECT_EQ(before, data.getURL());
}

TEST_F(ConnectIfcPostureTest, PostureLibraryStateGatesTheRequests)
{
    // A location naming another host gives only its path: the record stays
    // with the gateway.
    ASSERT_TRUE(startSim(firstAnswer().path(kWaitPath, redirect(302, "https://other.test:4443/done?step=2"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    data.setUseRlmApi();

    // Before the credential prompt has been shown the poll waits for later.
    data.setResponseType(ConnectIfcData::Response_Connected);
    EXPECT_EQ(0, exchange->checkRLMTokenValidity(data));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data.getResponseType());

    data.setUserPromptDisplayed();
    EXPECT_EQ(CONNECTIFC_ERROR_RLM_TOKEN_INVALID, exchange->checkRLMTokenValidity(data));
    EXPECT_FALSE(exchange->isCheckingRlmTokenValidity());
    EXPECT_EQ(0u, later().size());

    // While the library is active nothing is sent; once it has finished the
    // first request finds the token valid.
    data.setRlmApiInitialized();
    data.setRLMApiState(ConnectIfcData::RLMApiIsActive);
    // The library finishes only once the check is seen waiting for it: the
    // check's answer then shows it waited for the library, not for a time.
    bool sawPoll = false;
    std::thread library([&] {
        const auto giveUp = std::chrono::steady_clock::now() + testsupport::Patience(20000);
        while (!exchange->isCheckingRlmTokenValidity() && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        sawPoll = exchange->isCheckingRlmTokenValidity();
        data.setRLMApiState(ConnectIfcData::RLMApiIsFinished);
    });
    const STATUSCODE status = exchange->checkRLMTokenValidity(data);
    library.join();
    EXPECT_EQ(0, status);
    EXPECT_TRUE(sawPoll);
    expectPostureGets(kWaitPath, 1);
    EXPECT_EQ(ConnectIfcData::Response_RLMTokenValid, data.getResponseType());
    EXPECT_EQ(url("/done"), data.getURL());
}

TEST_F(ConnectIfcPostureTest, StubVersionFileAndFileListCarryTheToken)
{
    ASSERT_TRUE(startSim(firstAnswer()
                             .path("/stub/install.sh", typedBody("stub bytes", "application/octet-stream"))
                             .path("/stub/update.txt", typedBody("4.3.1", "text/plain"))
                             .path("/CACHE/rlmhome/paths.txt", typedBody("a.so\nb.so\n", "text/plain"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    const std::string destination = dir.path() + "/stub.sh";
    data.setDestFilePath(destination);

    ASSERT_EQ(0, exchange->getRLMStub(data));
    EXPECT_EQ(ConnectIfcData::Response_RLMStubSuccess, data.getResponseType());
    std::ifstream file(destination, std::ios::binary);
    EXPECT_EQ("stub bytes", std::string(std::istreambuf_iterator<char>(file), {}));
    expectPostureGets("/stub/install.sh", 1);
    EXPECT_FALSE(hasCookieLine(*exchange));

    mark = sim.requests().size();
    ASSERT_EQ(0, exchange->getRLMUpdateFileContent(data));
    expectPostureGets("/stub/update.txt", 1);
    EXPECT_EQ(ConnectIfcData::Response_UpdateFileSuccess, data.getResponseType());
    EXPECT_EQ("4.3.1", data.getResponseString());

    mark = sim.requests().size();
    ASSERT_EQ(0, exchange->getRlmDllFileContent(data));
    expectPostureGets("/CACHE/rlmhome/paths.txt", 1);
    EXPECT_EQ(ConnectIfcData::Response_UpdateFileSuccess, data.getResponseType());
    EXPECT_EQ("a.so\nb.so\n", data.getResponseString());
    EXPECT_EQ(ContentType_XML, data.getContentType());
    EXPECT_FALSE(hasCookieLine(*exchange));
}

// The gateway names where the stub, its version file and the wait page are;
// the token goes only to the gateway's own scheme, host and port.
TEST_F(ConnectIfcPostureTest, TheTokenGoesOnlyToTheGatewaysOwnOrigin)
{
    const auto withFiles = [](testsupport::GatewayScenario scenario) {
        return scenario.path("/stub/install.sh", body("stub bytes"))
            .path("/stub/update.txt", typedBody("4.3.1", "text/plain"));
    };
    ASSERT_TRUE(startSim(withFiles(firstAnswer())));
    testsupport::GatewaySimProcess other;
    ASSERT_TRUE(
        other.start(dir.path(), "other", withFiles(firstAnswer()).path(kWaitPath, redirect(302, "/done")).json()));
    const std::string simPort = std::to_string(sim.port());
    const std::string otherPort = std::to_string(other.port());
    // Cookie values a server received, in order, since `from`.
    const auto cookiesAt = [](const testsupport::GatewaySimProcess& server, size_t from) {
        std::vector<std::string> cookies;
        const auto all = server.requests();
        for (size_t i = from; i < all.size(); ++i) {
            for (const std::string& value : headerValues(all[i], "Cookie")) {
                cookies.push_back(value);
            }
        }
        return cookies;
    };
    const struct {
        std::string stubUrl;
        bool toOther;  // the request reaches the second server
        bool token;
    } cases[] = {
        {"https://gateway.test:" + simPort + "/stub/install.sh", false, true},
        {"https://GATEWAY.Test:" + simPort + "/stub/install.sh", false, true},
        {"https://gateway.test:" + otherPort + "/stub/install.sh", true, false},
        {"https://localhost:" + simPort + "/stub/install.sh", false, false},
        {"https://127.0.0.1:" + simPort + "/stub/install.sh", false, false},
        {"localhost:" + otherPort + "/stub/install.sh", true, false},
        // The scheme is part of the origin: a plain http address of the
        // gateway's own host and port gets no token, whatever scheme the
        // transport then speaks.
        {"http://gateway.test:" + simPort + "/stub/install.sh", false, false},
        {"HTTP://gateway.test:" + simPort + "/stub/install.sh", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stubUrl);
        testsupport::CapturedLog log;
        auto exchange = this->exchange();
        ConnectIfcData data;
        connect(*exchange, data);
        const size_t otherMark = other.requests().size();
        data.setDestFilePath(dir.path() + "/stub.sh");
        data.setRLMStubUrl(c.stubUrl);

        ASSERT_EQ(0, exchange->getRLMStub(data));
        EXPECT_EQ(ConnectIfcData::Response_RLMStubSuccess, data.getResponseType());
        ASSERT_EQ(0, exchange->getRLMUpdateFileContent(data));
        EXPECT_EQ("4.3.1", data.getResponseString());
        const auto atSim = cookiesAt(sim, mark);
        const auto atOther = cookiesAt(other, otherMark);
        EXPECT_EQ(c.toOther ? 0u : 2u, later().size());
        EXPECT_EQ(c.toOther ? 2u : 0u, other.requests().size() - otherMark);
        const std::vector<std::string> withToken(2, "rlmhome=tok-123");
        EXPECT_EQ(c.token ? withToken : std::vector<std::string>(), c.toOther ? atOther : atSim);
        EXPECT_FALSE(hasCookieLine(*exchange));
        // The other origin is named once, for both requests.
        EXPECT_EQ(c.token ? 0u : 1u, log.count("Posture requests to "));
        EXPECT_EQ(c.token ? 0u : 1u, log.count("go without the posture token"));
    }

    // The wait page on another port is polled without the token as well.
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    data.setRLMWaitUrl("https://gateway.test:" + otherPort + kWaitPath);
    const size_t otherMark = other.requests().size();
    EXPECT_EQ(0, exchange->checkRLMTokenValidity(data));
    EXPECT_EQ(1u, other.requests().size() - otherMark);
    EXPECT_EQ(std::vector<std::string>(), cookiesAt(other, otherMark));
    EXPECT_FALSE(hasCookieLine(*exchange));
    // Its 302 moves the record to its path on the gateway, not to its server:
    // the answer that follows, with the password, goes to the gateway.
    EXPECT_EQ(url("/done"), data.getURL());
    EXPECT_EQ(url("/done"), ConnectIfcInspector::transport(*exchange)->GetPeerURL());
    const size_t simMark = sim.requests().size();
    data.setAggAuthRequest("<config-auth type=\"auth-reply\"><auth><password>pw</password></auth></config-auth>");
    exchange->send(data);
    EXPECT_EQ(1u, other.requests().size() - otherMark);
    const auto atSim = sim.requests();
    ASSERT_EQ(simMark + 1, atSim.size());
    EXPECT_EQ("POST", atSim.back().get<std::string>("method"));
    EXPECT_EQ("/done", atSim.back().get<std::string>("path"));
    other.stop();
}

TEST_F(ConnectIfcPostureTest, DownloadFailuresGiveTheirStatusesAndTexts)
{
    ASSERT_TRUE(startSim(firstAnswer()
                             .path("/stub/install.sh", status(404))
                             .path("/CACHE/rlmhome/paths.txt", Json::list({redirect(302, "/x"), status(404)}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);

    EXPECT_EQ(CONNECTIFC_ERROR_FILE_NOT_SPECIFIED, exchange->getRLMStub(data));
    data.setDestFilePath(dir.path() + "/no-such-dir/stub.sh");
    EXPECT_EQ(CONNECTIFC_ERROR_FILE_OPEN_FAILED, exchange->getRLMStub(data));
    EXPECT_EQ("Download of Kelpwatch library failed, cannot update cache.", data.getRlmErrorText());
    EXPECT_EQ(0u, later().size());

    data.setDestFilePath(dir.path() + "/stub.sh");
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, exchange->getRLMStub(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ("Unable to download RLM library. Please try again", data.getRlmErrorText());
    EXPECT_FALSE(std::ifstream(dir.path() + "/stub.sh").good());

    EXPECT_EQ(CONNECTIFC_ERROR_FILE_DOWNLOAD_FAILED, exchange->getRlmDllFileContent(data));
    EXPECT_EQ("Connection attempt has failed (download failed).", data.getLastError());
    EXPECT_EQ(CTRANSPORT_ERROR_HTTP_RETURNED_ERROR, exchange->getRlmDllFileContent(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(3u, later().size());
    EXPECT_FALSE(hasCookieLine(*exchange));

    // A stub URL naming no directory has no version file beside it.
    data.setRLMStubUrl("install.sh");
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_RLM_DATA, exchange->getRLMUpdateFileContent(data));

    // Refusals before any request: the exchange's state and the host.
    auto idle = this->exchange();
    EXPECT_EQ(CONNECTIFC_ERROR_STATE_NOT_AUTHENTICATED, idle->getRLMStub(data));
    EXPECT_EQ("Internal Error (state: not authenticated).", data.getLastError());
    data.setURL(url("/", "localhost"));
    EXPECT_EQ(CONNECTIFC_ERROR_HOST_CHANGED, exchange->getRlmDllFileContent(data));
    data.clearRLMData();
    EXPECT_EQ(CONNECTIFC_ERROR_NEED_RLM_DATA, exchange->checkRLMTokenValidity(data));
    EXPECT_EQ(3u, later().size());
    EXPECT_FALSE(hasCookieLine(*exchange));
}

TEST_F(ConnectIfcPostureTest, BypassPostsCredentialLinesAndRefusesLineEndsInThem)
{
    ASSERT_TRUE(startSim(firstAnswer().path("/+TVKOE+/rlmhome/scan.xml", body("ok"))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    connect(*exchange, data);
    data.addCredential("username", SecureString<std::string>("alice"));
    data.addCredential("password", SecureString<std::string>("p&ss w=rd"));

    EXPECT_EQ(0, exchange->doRLMBypass(data));
    EXPECT_EQ(ConnectIfcData::Response_RLMBypassSuccess, data.getResponseType());
    auto requests = later();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].get<std::string>("method"));
    EXPECT_EQ("/+TVKOE+/rlmhome/scan.xml", requests[0].get<std::string>("path"));
    EXPECT_FALSE(requests[0].get<bool>("has_query"));
    EXPECT_EQ("password=p&ss w=rd\nusername=alice", requests[0].get<std::string>("body"));
    EXPECT_EQ((std::vector<std::string>{"rlmhome=tok-123"}), headerValues(requests[0], "Cookie"));
    EXPECT_EQ("", ConnectIfcInspector::transport(*exchange)->GetRequestString());
    EXPECT_FALSE(hasCookieLine(*exchange));

    // A line end would smuggle in a pair of its own: nothing is sent.
    const struct {
        const char* name;
        const char* value;
    } kHostile[] = {
        {"password", "x\nusername=admin"},
        {"password", "x\rusername=admin"},
        {"user\nname", "alice"},
    };
    for (const auto& h : kHostile) {
        SCOPED_TRACE(h.value);
        data.clearCredentialsMap();
        data.addCredential(h.name, SecureString<std::string>(h.value));
        EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, exchange->doRLMBypass(data));
        EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
        EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, data.getLastErrorCode());
    }
    EXPECT_EQ(1u, later().size());
    EXPECT_FALSE(hasCookieLine(*exchange));
}

}  // namespace
