// The pieces every gateway request is made of: the authentication time limit,
// one request, the method switch, the request texts, the identification
// headers, and what an answer's headers say (aggregate-auth flag, content
// type, cookies). Answers come from gateway-sim; header blocks that need no
// server are written by hand.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>

#include "Common/IP/CHttpHeaderResponse.h"
#include "Common/Logging/CAppLog.h"
#include "support/CaptureLogger.h"
#include "support/ConnectIfcInspector.h"
#include "support/GatewayExchangeFixture.h"
#include "support/GatewayScenario.h"

namespace {

using testsupport::headerCount;
using boost::property_tree::ptree;
typedef ConnectIfcInspector Inspect;

// Adds a CAppLog to the shared gateway fixture. Its logger writes into `store`, so a test can
// check what was logged as well as what was returned. The members used below but not declared
// here, such as `prefs`, `sim` and `agg`, come from the base class.
class ConnectIfcRequestTest : public testsupport::GatewayExchangeTest {
protected:
    void SetUp() override
    {
        // The base is set up before the log and, in TearDown, taken down after it, so the log
        // lives entirely within the base fixture's lifetime.
        GatewayExchangeTest::SetUp();
        long status = 0;
        m_log = std::make_unique<CAppLog>(status, "wrb_vpnapi", new testsupport::CaptureLogger(store));
    }
    void TearDown() override
    {
        m_log.reset();
        GatewayExchangeTest::TearDown();
    }

    // Built with the fixture object, before SetUp hands it to the logger. The test keeps its own
    // share, so the captured lines stay readable whatever happens to the log.
    std::shared_ptr<testsupport::CaptureStore> store = std::make_shared<testsupport::CaptureStore>();
    std::unique_ptr<CAppLog> m_log;
};

TEST_F(ConnectIfcRequestTest, AuthenticationTimeoutIsTakenOnlyFromTenToOneHundredTwenty)
{
    // Both ends of the range are allowed: 10 and 120 are kept, while 9 and 121 fall back to the
    // default of 30. Reading is decimal, so "0x3C" stops at the x, yields 0 and gets the default,
    // whereas "60x" yields 60.
    const struct {
        const char* preference;
        unsigned int seconds;
    } kCases[] = {
        {"10", 10},  {"120", 120}, {"60", 60}, {"9", 30},   {"121", 30},  {"0", 30},
        {"-20", 30}, {"", 30},     {"abc", 30}, {"0x3C", 30}, {"99999999999999999999", 30},
        // Read as strtol reads it: blanks before the number and text after
        // it are passed over.
        {" 60", 60}, {"\t 90", 90}, {"+45", 45}, {"60x", 60}, {"45 s", 45}, {"121s", 30},
    };
    // `this->` is needed because the local variable has the same name as the fixture's method and
    // already hides it inside its own initializer.
    auto exchange = this->exchange();
    ConnectIfcData data;
    data.setURL("https://gateway.test:443/");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.preference);
        prefs.values[AuthenticationTimeout].first = c.preference;
        // Reset for each case, so a call that left its output alone could not pass with the
        // previous case's value.
        unsigned int timeout = 0;
        ASSERT_EQ(0, Inspect::initTransportData(*exchange, data, timeout));
        EXPECT_EQ(c.seconds, timeout);
    }
    // The message carries the number that was read, not the preference text. Only "9" produces
    // this one.
    EXPECT_EQ(1u, store->count("The authentication timeout configured in the profile (9 s) is outside the allowed "
                               "range. The default timeout will be used (30 s)"));
    // Two cases read as 121, "121" and "121s", hence two messages.
    EXPECT_EQ(2u, store->count("The authentication timeout configured in the profile (121 s) is outside the "
                               "allowed range. The default timeout will be used (30 s)"));

    // Once authenticated the preference is not even read.
    prefs.values[AuthenticationTimeout].first = "60";
    // The preference now holds a valid 60 and its read counter starts afresh. A result of 30 with
    // no reads therefore shows that the authenticated state alone chose the default.
    prefs.reads.clear();
    Inspect::setState(*exchange, CONNECTIFC_STATE_AUTHENTICATED);
    unsigned int timeout = 0;
    ASSERT_EQ(0, Inspect::initTransportData(*exchange, data, timeout));
    EXPECT_EQ(30u, timeout);
    EXPECT_EQ(0, prefs.reads[AuthenticationTimeout]);

    // Without the preference manager the request is not prepared.
    Inspect::setState(*exchange, CONNECTIFC_STATE_IDLE);
    // The state had to go back to idle first, because an authenticated exchange does not look at
    // the preference and would not notice that it is gone.
    prefs.values.erase(AuthenticationTimeout);
    EXPECT_NE(0, Inspect::initTransportData(*exchange, data, timeout));
}

// Three cookie types are looked up by their exact names: quorvel for the session, quorvelc for the
// configuration and ClientCertAuthFailed for the certificate result. An empty value counts as no
// cookie, so "quorvel=first" followed by "quorvel=;" still gives "first".
TEST_F(ConnectIfcRequestTest, CookiesLastNonEmptyValueWins)
{
    using testsupport::Json;
    // Builds an answer with one Set-Cookie header per value, in the order given. That order is
    // what the cases with a later value depend on.
    const auto cookies = [](const std::vector<std::string>& values) {
        std::vector<std::pair<std::string, std::string>> headers;
        for (const std::string& value : values) {
            headers.push_back({"Set-Cookie", value});
        }
        return Json::object({{"headers", testsupport::headerList(headers)}});
    };
    testsupport::GatewayScenario scenario;
    scenario.path("/two", cookies({"quorvel=abc; path=/", "quorvelc=def; secure"}));
    scenario.path("/empty", cookies({"quorvel=; path=/"}));
    scenario.path("/later", cookies({"quorvel=first", "quorvel=second"}));
    scenario.path("/emptylater", cookies({"quorvel=first", "quorvel=;"}));
    // The cookie need not come first in its header, and blanks around the pair are dropped: this
    // line yields "inner".
    scenario.path("/inner", cookies({"secure;   quorvel=inner ; path=/"}));
    scenario.path("/cert", cookies({"ClientCertAuthFailed=1; path=/"}));
    // A name that merely contains quorvel, with a letter before or after it, must not match.
    scenario.path("/lookalike", cookies({"xquorvel=no; quorvelx=no"}));
    scenario.path("/none", Json::object({{"status", 200}}));
    ASSERT_TRUE(startSim(scenario));
    const struct {
        const char* path;
        const char* session;  // null: none
        const char* config;
        const char* cert;
    } kCases[] = {
        {"/two", "abc", "def", nullptr},         {"/empty", nullptr, nullptr, nullptr},
        {"/later", "second", nullptr, nullptr},  {"/emptylater", "first", nullptr, nullptr},
        {"/inner", "inner", nullptr, nullptr},   {"/cert", nullptr, nullptr, "1"},
        {"/lookalike", nullptr, nullptr, nullptr}, {"/none", nullptr, nullptr, nullptr},
    };
    // One exchange serves all cases, so they also show that an answer's cookies replace those of
    // the answer before: "/empty" runs straight after "/two" and must find nothing.
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // The last flag selects GET, which is accepted only with an empty request text.
        ASSERT_EQ(0, Inspect::sendRequest(*exchange, data, url(c.path), 30, false, true, std::string()));
        const struct {
            ConnectIfc::CookieType type;
            const char* expected;
        } kTypes[] = {{ConnectIfc::COOKIE_TYPE_AUTH, c.session},
                      {ConnectIfc::COOKIE_TYPE_CONFIG, c.config},
                      {ConnectIfc::COOKIE_TYPE_CERT_AUTH, c.cert}};
        for (const auto& t : kTypes) {
            // A failed lookup must leave the caller's string as it was. The marker text makes that
            // visible, where an empty string could not be told from a cleared one.
            std::string value = "untouched";
            EXPECT_EQ(t.expected != nullptr, Inspect::getCookie(*exchange, t.type, value)) << t.type;
            EXPECT_EQ(t.expected != nullptr, Inspect::hasCookie(*exchange, t.type)) << t.type;
            EXPECT_EQ(t.expected != nullptr ? t.expected : "untouched", value) << t.type;
        }
    }
}

TEST_F(ConnectIfcRequestTest, AggregateAuthFlagFollowsOneMarkerAndTwoTurnItOff)
{
    // One marker passes its value on; none or several give an empty flag, and only several are
    // complained about. Header names match in any case, so the lower-case marker in the last row
    // counts as one of two.
    const struct {
        const char* header;
        const char* flag;
        bool complaint;
    } kCases[] = {
        {"HTTP/1.1 200 OK\r\nX-Aggregate-Auth: 1\r\n", "1", false},
        {"HTTP/1.1 200 OK\r\n", "", false},
        {"HTTP/1.1 200 OK\r\nX-Aggregate-Auth: 1\r\nX-Aggregate-Auth: 1\r\n", "", true},
        {"HTTP/1.1 200 OK\r\nx-aggregate-auth: 1\r\nX-Aggregate-Auth: 2\r\n", "", true},
    };
    auto exchange = this->exchange();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        // Drops the lines of the earlier cases, so that the complaint looked for below can only
        // come from this one.
        store->clear();
        CHttpHeaderResponse header;
        ASSERT_TRUE(header.set(c.header));
        ConnectIfcData data;
        // An old value shows that the flag is really emptied when the answer has no single marker,
        // not just left unset.
        data.setAggAuthFlag("stale");
        Inspect::SetAggregateAuthFlag(*exchange, data, header);
        EXPECT_EQ(c.flag, data.getAggAuthFlag());
        EXPECT_EQ(c.complaint,
                  store->has("The secure gateway erroneously included multiple 'X-Aggregate-Auth' HTTP fields"));
    }
}

TEST_F(ConnectIfcRequestTest, RequestTextsAreTheDocumentOrTheEncodedCredentialPairs)
{
    auto exchange = this->exchange();
    ConnectIfcData data;
    // With neither a document nor credentials the text is empty.
    EXPECT_EQ("", Inspect::getRequestString(*exchange, data, "&", TRUE));

    // Added out of order on purpose: the pairs come out sorted by name, as a, b, p&q.
    data.addCredential("b", SecureString<std::string>("x y"));
    data.addCredential("a", SecureString<std::string>("1"));
    data.addCredential("p&q", SecureString<std::string>("=%"));
    // TRUE percent-encodes names and values alike, so the separators stay unambiguous: "p&q" with
    // "=%" becomes p%26q=%3D%25, and a blank becomes %20, not a plus sign.
    EXPECT_EQ("a=1&b=x%20y&p%26q=%3D%25", Inspect::getRequestStringFromCredentials(*exchange, data, "&", TRUE));
    // FALSE writes the same pairs raw, so the value "=%" simply follows the equals sign and gives
    // "p&q==%".
    EXPECT_EQ("a=1\nb=x y\np&q==%", Inspect::getRequestStringFromCredentials(*exchange, data, "\n", FALSE));

    // The document while aggregate authentication is on, else the pairs.
    data.setAggAuthRequest("<config-auth/>");
    // Having a document is not enough. The flag is still empty here, so the credential pairs are
    // sent.
    EXPECT_EQ("a=1&b=x%20y&p%26q=%3D%25", Inspect::getRequestString(*exchange, data, "&", TRUE));
    data.setAggAuthFlag("1");
    EXPECT_EQ("<config-auth/>", Inspect::getRequestString(*exchange, data, "&", TRUE));
}

TEST_F(ConnectIfcRequestTest, MethodSwitchNeverPutsTheDocumentInAUrlAndSetsItsMarkerOnce)
{
    auto exchange = this->exchange();
    CTransport* pTransport = Inspect::transport(*exchange);
    ConnectIfcData data;
    data.setAggAuthRequest("<config-auth type=\"auth-reply\"><password>s3cret</password></config-auth>");
    data.addCredential("password", SecureString<std::string>("s3cret"));

    // The second round starts from what the switch to GET left behind. It shows that the marker is
    // set again after a GET and still does not pile up.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // False selects POST: the document becomes the request text, and the switch itself turns
        // the flag on, which this test never sets by hand.
        ASSERT_EQ(0, Inspect::changeHttpRequestType(*exchange, data, false));
        EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_POST, data.getOpcode());
        EXPECT_FALSE(pTransport->GetUseHttpGet());
        EXPECT_EQ(data.getAggAuthRequest(), pTransport->GetRequestString());
        EXPECT_EQ("1", data.getAggAuthFlag());
        size_t markers = 0;
        // rfind with position 0 can match only at the start of the line, so this counts the lines
        // that begin with the marker's name.
        for (const auto& line : pTransport->GetRequestHeaderList()) {
            markers += line.first.rfind("X-Aggregate-Auth", 0) == 0 ? 1 : 0;
        }
        EXPECT_EQ(1u, markers);

        // True selects GET. The request text must be emptied along with the switch, since the
        // record still holds both the document and the password.
        ASSERT_EQ(0, Inspect::changeHttpRequestType(*exchange, data, true));
        EXPECT_EQ(ConnectIfcData::CONNECTIFCDATA_OP_GET, data.getOpcode());
        EXPECT_TRUE(pTransport->GetUseHttpGet());
        EXPECT_EQ("", pTransport->GetRequestString());
        EXPECT_EQ("", data.getAggAuthFlag());
    }
}

TEST_F(ConnectIfcRequestTest, OneRequestRefusesWhatItCannotSendSafely)
{
    // The simulator runs although the first calls must not reach it. Without a server that could
    // answer, the count of zero requests further down would prove nothing.
    ASSERT_TRUE(startSim(testsupport::GatewayScenario().path("/", testsupport::Json::object({{"status", 200}}))));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    EXPECT_EQ(CONNECTIFC_ERROR_HOST_NOT_SPECIFIED,
              Inspect::sendRequest(*exchange, data, std::string(), 30, false, false, "x"));
    // A GET would put the text in the URL.
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER,
              Inspect::sendRequest(*exchange, data, url("/"), 30, false, true, "password=s3cret"));
    // Going direct needs the address the name is pinned to.
    data.clearPrimaryHostAddr();
    EXPECT_EQ(CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA,
              Inspect::sendRequest(*exchange, data, url("/"), 30, false, false, "x"));
    // The same refusal is expected once the record holds no proxy entry at all.
    data.clearProxy();
    EXPECT_EQ(CONNECTIFC_ERROR_NO_PEER_IP_ADDRESS_IN_CONNECTION_DATA,
              Inspect::sendRequest(*exchange, data, url("/"), 30, false, false, "x"));
    EXPECT_EQ(0u, sim.requests().size());

    long rc = 0;
    // Only the address is put back and the call repeated. Its success shows that the missing
    // address was the sole reason for the two refusals before it.
    data.setPrimaryHostAddr(CIPAddr(rc, "127.0.0.1"));
    ASSERT_EQ(0, Inspect::sendRequest(*exchange, data, url("/"), 30, false, false, "body-text"));
    const auto requests = sim.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("POST", requests[0].get<std::string>("method"));
    EXPECT_EQ("body-text", requests[0].get<std::string>("body"));
    // A completed request also leaves the thumbprint of the server's certificate in the record.
    EXPECT_FALSE(data.getServerCertThumbprint().empty());
}

TEST_F(ConnectIfcRequestTest, IdentificationHeadersTravelOncePerRequest)
{
    ASSERT_TRUE(startSim(testsupport::GatewayScenario().path("/", testsupport::aggAuthAnswer())));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    data.SetPlintPubKey("pub-key-1", "dh-key-2");
    ASSERT_EQ(0, exchange->connect(data));
    // One connect and three sends make the four requests checked below. A header that was added
    // for each request but not replaced would show up two, three and four times.
    for (int i = 0; i < 3; ++i) {
        data.setAggAuthRequest(agg.CreateInitXML(AGGAUTH_VERSION_2));
        ASSERT_EQ(0, exchange->send(data));
    }
    const auto requests = sim.requests();
    ASSERT_EQ(4u, requests.size());
    for (size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(i);
        for (const char* name : {"X-Brisvane-Version", "X-Aggregate-Auth", "X-Glimmerway-PLINT-Pubkey",
                                 "X-Glimmerway-PLINT-DH-Pubkey", "User-Agent"}) {
            EXPECT_EQ(1u, headerCount(requests[i], name)) << name;
        }
        // The Connection header belongs to the first request, the one made by connect, and must
        // not linger for the sends.
        EXPECT_EQ(i == 0 ? 1u : 0u, headerCount(requests[i], "Connection"));
    }

    // Keys that the agent did not give add no header.
    auto fresh = this->exchange();
    // The keys are set directly on a new exchange, so no PLINT lines from the requests above can
    // be present.
    Inspect::populatePlintHeader(*fresh, std::string(), std::string());
    for (const auto& line : Inspect::transport(*fresh)->GetRequestHeaderList()) {
        EXPECT_NE(0u, line.first.rfind("X-Glimmerway-PLINT", 0)) << line.first;
    }
}

// A refused request document leaves nothing to send: neither a send nor a
// new connection reaches the gateway, not even with the answers as form
// fields, and a whole document goes out again.
TEST_F(ConnectIfcRequestTest, ARefusedRequestDocumentSendsNothing)
{
    ASSERT_TRUE(startSim(testsupport::GatewayScenario().path("/", testsupport::aggAuthAnswer())));
    auto exchange = this->exchange();
    ConnectIfcData data;
    aimAt(data, "/");
    ASSERT_EQ(0, exchange->connect(data));
    // The requests made so far. Later counts are compared with this one, so the login does not
    // disturb them.
    const size_t before = sim.requests().size();

    // The flag asks for the document, and the credential offers form fields that could be sent in
    // its place. Both are present, so sending the pairs as a fallback would be noticed.
    data.setAggAuthFlag("1");
    data.addCredential("password", SecureString<std::string>("SECRET-form"));
    // A lone \xe9 byte is not valid UTF-8, and that is what gets this reply document refused.
    TStrPairList answers{{"username", "alice"}, {"password", "SECRET-caf\xe9"}};
    data.setAggAuthRequest(agg.CreateAuthReplyXML(answers, nullptr));
    ASSERT_TRUE(data.isAggAuthRequestRefused());
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, exchange->send(data));
    EXPECT_EQ(ConnectIfcData::Response_Failed, data.getResponseType());
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, exchange->connect(data));
    EXPECT_EQ(before, sim.requests().size());
    EXPECT_TRUE(store->has("its request was refused"));
    // Both secret values begin with the same word, so one search covers the form field and the
    // refused answer.
    EXPECT_FALSE(store->has("SECRET"));

    // A new, valid document lifts the refusal, and the same exchange can go on without connecting
    // again.
    data.setAggAuthRequest(agg.CreateInitXML(AGGAUTH_VERSION_2));
    EXPECT_FALSE(data.isAggAuthRequestRefused());
    EXPECT_EQ(0, exchange->send(data));
    ASSERT_EQ(before + 1, sim.requests().size());
    // The credential is still in the record at this point, yet the body must hold the document
    // alone.
    EXPECT_EQ(std::string::npos, sim.requests().back().get<std::string>("body", "").find("SECRET"));
}

TEST_F(ConnectIfcRequestTest, ContentTypeOfTheAnswer)
{
    const auto typed = [](const char* contentType, const char* body) {
        return testsupport::Json::object({{"content_type", contentType}, {"body", body}});
    };
    testsupport::GatewayScenario scenario;
    scenario.path("/html", typed("text/html", "<a/>")).path("/plain", typed("text/plain", "v"));
    scenario.path("/p12", typed("application/x-pkcs12", "P12BYTES"));
    scenario.path("/bin", typed("application/octet-stream", "b"));
    ASSERT_TRUE(startSim(scenario));
    // Both text types are treated as XML whatever the body holds, a PKCS#12 type is kept apart,
    // and any other type stays unknown.
    const struct {
        const char* path;
        ContentType expected;
    } kCases[] = {{"/html", ContentType_XML},
                  {"/plain", ContentType_XML},
                  // The bodies after a PKCS#12 one are the transport's
                  // again (the sanitizer reports a leak otherwise).
                  {"/p12", ContentType_PKCS12},
                  {"/bin", ContentType_Unknown}};
    auto exchange = this->exchange();
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        // A new record for each case, so the blob taken over from the PKCS#12 answer cannot be
        // mistaken for a result of the next one.
        ConnectIfcData data;
        aimAt(data, "/");
        // Starts from unknown, so that an XML or PKCS#12 result can only come from the answer's
        // header.
        data.setContentType(ContentType_Unknown);
        ASSERT_EQ(0, Inspect::sendRequest(*exchange, data, url(c.path), 30, false, true, std::string()));
        Inspect::convertContentTypeToXML(*exchange, data);
        Inspect::convertContentTypeToXML(*exchange, data);  // taken over once only
        EXPECT_EQ(c.expected, data.getContentType());
        if (c.expected == ContentType_PKCS12) {
            ASSERT_NE(nullptr, data.getResponseBlob());
            // The blob is plain bytes with a separate size, so the string is built from both and
            // does not rely on a closing zero.
            EXPECT_EQ("P12BYTES", std::string(reinterpret_cast<const char*>(data.getResponseBlob()),
                                              data.getResponseBlobSize()));
        }
    }
}

TEST_F(ConnectIfcRequestTest, TrimWhiteSpaceTakesBlanksAndCarriageReturnsOnly)
{
    // Tabs and newlines stay, as do blanks inside the text. Text made up only of trimmed
    // characters becomes empty, and empty text is accepted.
    const struct {
        const char* in;
        const char* out;
    } kCases[] = {{"  a b \r", "a b"}, {"\ta\n", "\ta\n"}, {"", ""}, {" \r ", ""}, {"\r\rx", "x"}};
    for (const auto& c : kCases) {
        std::string text = c.in;
        Inspect::TrimWhiteSpace(text);
        EXPECT_EQ(c.out, text);
    }
}

}  // namespace
