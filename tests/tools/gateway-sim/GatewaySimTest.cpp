// gateway-sim seen from a plain libcurl client: the aggregate-auth exchange,
// answers per path and request number, the misbehaviours, the private request
// log, and client certificates whose key only the certificate object uses.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include "CommonCrypt/Certificates/CCertSigningKey.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TempDir.h"
#include "support/TestPki.h"

namespace {

// Keeps the transport result apart from the HTTP status: a connection closed without an answer
// shows in code while status stays 0, and a 500 page comes back as CURLE_OK with status 500,
// because request() does not ask libcurl to fail on error statuses.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string headers;
    std::string body;
};

// libcurl calls this once per piece of body and once per header line, so it has to append rather
// than assign. The data carries no terminating zero, hence the explicit length. Returning a count
// other than the one offered makes libcurl abort the transfer with a write error.
size_t append(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What the TLS-context callback hands to OpenSSL for a client certificate.
struct ClientCert {
    // Both pointers are borrowed. Whoever fills the struct keeps the objects alive until request()
    // has returned.
    X509* cert = nullptr;
    EVP_PKEY* key = nullptr;
    // An OpenSSL version constant such as TLS1_2_VERSION; 0 leaves the maximum as libcurl set it.
    int maxVersion = 0;
};

// libcurl runs this for a new TLS connection after applying its own settings and before the
// handshake, so what is set here takes effect over them. pData is the ClientCert that request()
// registered.
CURLcode sslCtx(CURL*, void* pCtx, void* pData)
{
    ClientCert* c = static_cast<ClientCert*>(pData);
    SSL_CTX* ctx = static_cast<SSL_CTX*>(pCtx);
    // The cap stands outside the certificate check, so a request without a certificate can still
    // be held to the same TLS version as the one it is compared with.
    if (c->maxVersion != 0) {
        SSL_CTX_set_max_proto_version(ctx, c->maxVersion);
    }
    if (c->cert != nullptr) {
        // With the certificate in place first, OpenSSL can check the key against it when the key
        // is added. The context takes its own references, so the caller still owns both objects.
        SSL_CTX_use_certificate(ctx, c->cert);
        SSL_CTX_use_PrivateKey(ctx, c->key);
    }
    return CURLE_OK;
}

class GatewaySimTest : public ::testing::Test {
protected:
    // The global state is set up once for all tests of the suite and released after the last one;
    // every easy handle lives between the two calls.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override
    {
        ca = testpki::makeCa("Sim Test CA");
        // The default options have to yield a certificate valid for gateway.test, since request()
        // connects under that name with libcurl's host check left on.
        server = testpki::issue(ca, testpki::LeafOptions{});
        // These names are the ones scenario() and request() refer to, so a rename has to be made
        // in all of them.
        dir.write("ca.pem", ca.certPem());
        dir.write("server.pem", server.certPem());
        dir.write("server.key", server.keyPem());
    }

    // Each call uses a fresh easy handle, so it opens its own connection and does a full
    // handshake; nothing carries over between requests except the cookie member. A non-empty body
    // turns the request into a POST, an empty one leaves it a GET. The simulator has to be
    // running, because the port is read from it.
    Reply request(const std::string& path, const std::string& body = std::string(), long timeoutMs = 0,
                  ClientCert* client = nullptr)
    {
        Reply r;
        CURL* h = curl_easy_init();
        // The entry has the form host:port:address and pins the name to the loopback address
        // without DNS, while the certificate is still checked against the name. The port has to
        // equal the one in the URL, or libcurl would ignore the entry.
        const std::string resolve = "gateway.test:" + std::to_string(sim.port()) + ":127.0.0.1";
        curl_slist* pResolve = curl_slist_append(nullptr, resolve.c_str());
        curl_easy_setopt(h, CURLOPT_RESOLVE, pResolve);
        // libcurl copies string options, so the temporary may go at the end of the statement.
        curl_easy_setopt(h, CURLOPT_URL, ("https://gateway.test:" + std::to_string(sim.port()) + path).c_str());
        curl_easy_setopt(h, CURLOPT_CAINFO, dir.file("ca.pem").c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
        if (!body.empty()) {
            // Unlike other string options this one is not copied; body outlives the transfer
            // because it belongs to the caller. The length is taken up to the first zero byte, so
            // a body containing one would be cut there.
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
        }
        if (timeoutMs != 0) {
            // libcurl sets no overall limit of its own, so a request to a stalling path needs a
            // value here to come back.
            curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeoutMs);
        }
        if (!cookie.empty()) {
            // The member stays in force for later requests too, until a test clears or replaces
            // it.
            curl_easy_setopt(h, CURLOPT_COOKIE, cookie.c_str());
        }
        if (client != nullptr) {
            curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, sslCtx);
            curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, client);
        }
        r.code = curl_easy_perform(h);
        // Without any response libcurl reports 0 here. The option writes a long, which is why
        // Reply::status has that type.
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        curl_easy_cleanup(h);
        // The handle refers to the list without copying it, so the list is freed after the handle.
        curl_slist_free_all(pResolve);
        return r;
    }

    // Both arguments are pasted in as raw JSON: tls goes inside the tls object and rest behind it,
    // so a non-empty one has to begin with a comma. A rest of , "paths": {} gives {"tls": {"cert":
    // "server.pem", "key": "server.key"}, "paths": {}}.
    std::string scenario(const std::string& rest, const std::string& tls = std::string())
    {
        return "{\"tls\": {\"cert\": \"server.pem\", \"key\": \"server.key\"" + tls + "}" + rest + "}";
    }

    // Members are destroyed in reverse order, so the simulator goes before the directory that
    // holds its files.
    TempDir dir;
    testpki::Identity ca;
    testpki::Identity server;
    testsupport::GatewaySimProcess sim;
    std::string cookie;  // the Cookie header of request(), when set
};

const char kInit[] = "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"init\"><version>1</version></config-auth>";

// The values are inserted without XML escaping, so they must not contain markup characters.
std::string reply(const std::string& user, const std::string& password)
{
    return "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-reply\"><auth><username>" + user +
           "</username><password>" + password + "</password></auth></config-auth>";
}

// A scenario built as values reaches the simulator byte for byte, whatever
// its texts hold: each body comes back exactly, a header value keeps its
// blanks, and the answers of a list come in turn.
TEST_F(GatewaySimTest, BuiltScenariosServeTheirTextsByteForByte)
{
    using testsupport::Json;
    // The comma or blank behind each hex escape matters: a hex digit in that place would be read
    // as part of the escape.
    const std::vector<std::string> bodies = {
        "<a b=\"c\">\\</a>",                    // quotes and a backslash
        "line one\r\nline two\n\ttabbed",        // line ends and a tab
        std::string("bell \x07, escape \x1b, unit \x1f"),  // other control characters
        "caf\xc3\xa9 \xe2\x82\xac /* } ] , : */",  // UTF-8 and JSON punctuation
    };
    // In this test the local object hides the fixture's scenario() helper.
    testsupport::GatewayScenario scenario;
    for (size_t i = 0; i < bodies.size(); ++i) {
        scenario.path("/" + std::to_string(i), Json::object({{"body", bodies[i]}, {"content_type", "text/plain"}}));
    }
    scenario.path("/header",
                  Json::object({{"body", "h"}, {"headers", testsupport::headerList({{"X-Odd", " a \"b\" "}})}}));
    scenario.path("/turns", Json::list({Json::object({{"body", "first"}}), Json::object({{"status", 404}})}));
    ASSERT_TRUE(sim.start(dir.path(), "sim", scenario.json())) << sim.output();
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        const Reply r = request("/" + std::to_string(i));
        ASSERT_EQ(CURLE_OK, r.code);
        EXPECT_EQ(bodies[i], r.body);
    }
    // The first blank is the separator after the colon and the second belongs to the value, which
    // also ends in one before the line break.
    EXPECT_NE(std::string::npos, request("/header").headers.find("X-Odd:  a \"b\" \r\n"));
    // The count moves on with each request, so this call uses up the first answer and the next
    // line sees the second.
    EXPECT_EQ("first", request("/turns").body);
    EXPECT_EQ(404, request("/turns").status);
}

TEST_F(GatewaySimTest, PlaysTheAggregateAuthExchange)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario(", \"auth\": {\"user\": \"alice\", \"password\": \"pa55word\", \"groups\": "
                                   "[\"Staff\", \"Admin\"], \"session_cookie\": \"S1\", \"config_cookie\": \"C1\", "
                                   "\"session_token\": \"T1\"}, \"paths\": {\"/\": {\"action\": \"aggauth\"}}")));
    // A type the exchange does not know gets the hello document. It is also entry 0 of the log,
    // which shifts the indexes checked at the end by one.
    Reply hello = request("/", "<config-auth client=\"vpn\" type=\"other\"/>");
    EXPECT_NE(std::string::npos, hello.body.find("type=\"hello\""));

    Reply form = request("/", kInit);
    ASSERT_EQ(CURLE_OK, form.code);
    EXPECT_EQ(200, form.status);
    EXPECT_NE(std::string::npos, form.headers.find("X-Brisvane-Version: 1\r\n"));
    EXPECT_NE(std::string::npos, form.body.find("type=\"auth-request\""));
    // The groups appear in the order the scenario lists them, one option per line.
    EXPECT_NE(std::string::npos, form.body.find("<option>Staff</option>\n<option>Admin</option>"));
    EXPECT_NE(std::string::npos, form.body.find("<input type=\"password\" name=\"password\""));

    Reply wrong = request("/", reply("alice", "guess"));
    EXPECT_NE(std::string::npos, wrong.body.find("Login failed."));
    // One search covers both cookies, as quorvel is also the start of quorvelc; a failed login
    // must set neither.
    EXPECT_EQ(std::string::npos, wrong.headers.find("quorvel"));

    // The failed attempt before it does not spoil the exchange: the right password still completes
    // it.
    Reply done = request("/", reply("alice", "pa55word"));
    EXPECT_NE(std::string::npos, done.body.find("type=\"complete\""));
    EXPECT_NE(std::string::npos, done.body.find("<session-token>T1</session-token>"));
    EXPECT_NE(std::string::npos, done.headers.find("Set-Cookie: quorvel=S1;"));
    EXPECT_NE(std::string::npos, done.headers.find("Set-Cookie: quorvelc=C1;"));
    // Unless the scenario names one, the hash announced is the thumbprint of
    // the certificate served.
    EXPECT_NE(std::string::npos, done.body.find("<server-cert-hash>" + server.sha1() + "</server-cert-hash>"))
        << done.body;

    Reply logout = request("/", "<config-auth client=\"vpn\" type=\"logout\"/>");
    EXPECT_NE(std::string::npos, logout.body.find("type=\"complete\""));

    // Stopping first makes sure the log and the output read below are finished.
    EXPECT_EQ(0, sim.stop().code);
    // The password reaches only the private log, never the standard output.
    struct stat st {};
    ASSERT_EQ(0, stat(sim.logPath().c_str(), &st));
    // The mask drops the file type bits, leaving owner read and write as the whole permission set.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    EXPECT_NE(std::string::npos, TempDir::read(sim.logPath()).find("pa55word"));
    EXPECT_EQ(std::string::npos, sim.output().find("pa55word"));
    // Comparing the whole output, not just searching it, shows that this line is all the simulator
    // prints.
    EXPECT_EQ("gateway-sim listening on 127.0.0.1:" + std::to_string(sim.port()) + "\n", sim.output());
    const auto requests = sim.requests();
    ASSERT_EQ(5u, requests.size());
    EXPECT_EQ("200 auth-request", requests[1].get<std::string>("answered"));
    EXPECT_EQ("200 login-failed", requests[2].get<std::string>("answered"));
    EXPECT_EQ("200 complete", requests[3].get<std::string>("answered"));
    // The log yields its values as text here, so the expected length is turned into text as well.
    EXPECT_EQ(std::to_string(std::string(kInit).size()), requests[1].get<std::string>("body_length"));
}

// Builds a reply with a single field, for the token pages that ask for one value at a time. The
// field name becomes the element name, and neither argument is escaped.
std::string tokenReply(const std::string& field, const std::string& value)
{
    return "<?xml version=\"1.0\"?><config-auth client=\"vpn\" type=\"auth-reply\"><auth><" + field + ">" + value +
           "</" + field + "></auth></config-auth>";
}

// The simulator keeps the place in the exchange: each accepted reply brings the next entry of
// token_pages, and the reply to the last page brings the completion.
TEST_F(GatewaySimTest, PlaysTheOneTimeTokenPages)
{
    ASSERT_TRUE(sim.start(dir.path(), "sim",
                          scenario(", \"auth\": {\"user\": \"alice\", \"password\": \"123456\", \"syspin\": \"5150\", "
                                   "\"token_pages\": [\"next_tokencode\", \"syspin\", \"userpin\", \"pin\"]}, "
                                   "\"paths\": {\"/\": {\"action\": \"aggauth\"}}")));
    Reply main = request("/", kInit);
    EXPECT_NE(std::string::npos, main.body.find("<auth id=\"main\" type=\"sdi\">"));
    EXPECT_NE(std::string::npos, main.body.find("<option auth-type=\"sdi\">General</option>"));

    // The right login does not complete the exchange here; it opens the first token page.
    Reply next = request("/", reply("alice", "123456"));
    EXPECT_NE(std::string::npos, next.body.find("<auth id=\"next_tokencode\" type=\"sdi\">"));
    EXPECT_NE(std::string::npos, next.body.find("name=\"password\""));
    // An empty code gets the page again, with an error.
    Reply again = request("/", tokenReply("password", ""));
    EXPECT_NE(std::string::npos, again.body.find("<auth id=\"next_tokencode\""));
    EXPECT_NE(std::string::npos, again.body.find("A value is required."));

    // A non-empty code is enough to move on: 654321 is not the scenario's password 123456, yet the
    // next page follows.
    Reply syspin = request("/", tokenReply("password", "654321"));
    EXPECT_NE(std::string::npos, syspin.body.find("<message>Your new PIN is 5150.</message>"));
    // The PIN travels in a hidden field, which the client sends back as its next reply.
    EXPECT_NE(std::string::npos, syspin.body.find("<input type=\"hidden\" name=\"syspin\" value=\"5150\">"));
    Reply userpin = request("/", tokenReply("syspin", "5150"));
    EXPECT_NE(std::string::npos, userpin.body.find("name=\"pin\""));
    Reply pin = request("/", tokenReply("pin", "2468"));
    EXPECT_NE(std::string::npos, pin.body.find("name=\"whichpin\""));
    Reply done = request("/", tokenReply("whichpin", "create"));
    EXPECT_NE(std::string::npos, done.body.find("type=\"complete\""));
    EXPECT_NE(std::string::npos, done.body.find("<auth id=\"success\">"));

    EXPECT_EQ(0, sim.stop().code);
    const auto requests = sim.requests();
    ASSERT_EQ(7u, requests.size());
    // One entry per request, in order; a token entry names the page that was sent, so the first
    // reply with the login logs next_tokencode. The size check above keeps the index within this
    // array.
    const char* const outcomes[] = {"200 auth-request", "200 token next_tokencode", "200 token-empty next_tokencode",
                                    "200 token syspin", "200 token userpin", "200 token pin", "200 complete"};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(outcomes[i], requests[i].get<std::string>("answered")) << i;
    }
    EXPECT_NE(std::string::npos, TempDir::read(sim.logPath()).find("654321"));
}

TEST_F(GatewaySimTest, AnswersPerPathAndRequestNumberAndMisbehavesOnRequest)
{
    ASSERT_TRUE(sim.start(
        dir.path(), "sim",
        scenario(", \"paths\": {"
                 "\"/retry\": [{\"status\": 500}, {\"status\": 500}, {\"body\": \"third\"}],"
                 "\"/nomarker\": {\"gateway_marker\": false, \"body\": \"x\"},"
                 "\"/broken\": {\"action\": \"malformed_xml\"},"
                 "\"/denied\": {\"action\": \"error\"},"
                 "\"/away\": {\"status\": 302, \"location\": \"https://other.test:1/\"},"
                 "\"/CACHE/rlmhome/paths.txt\": {\"body\": \"a\\nb\\n\", \"content_type\": \"text/plain\"},"
                 "\"/empty\": {\"action\": \"empty\"},"
                 "\"/stall\": {\"action\": \"stall\"}},"
                 "\"default\": {\"status\": 404, \"body\": \"none\", \"gateway_marker\": false}")));
    EXPECT_EQ(500, request("/retry").status);
    // The query is not part of the path: this counts as the second request to /retry and gets the
    // second 500.
    EXPECT_EQ(500, request("/retry?x=1").status);
    EXPECT_EQ("third", request("/retry").body);
    // A fourth request runs past the list of three, and the last answer is repeated.
    EXPECT_EQ("third", request("/retry").body);

    Reply noMarker = request("/nomarker");
    EXPECT_EQ(std::string::npos, noMarker.headers.find("X-Brisvane-Version"));
    Reply broken = request("/broken");
    EXPECT_NE(std::string::npos, broken.body.find("<config-auth"));
    // The document is opened and never closed, which is what makes it malformed.
    EXPECT_EQ(std::string::npos, broken.body.find("</config-auth>"));
    EXPECT_NE(std::string::npos, request("/denied").body.find("<error id="));
    Reply away = request("/away");
    EXPECT_EQ(302, away.status);
    EXPECT_NE(std::string::npos, away.headers.find("Location: https://other.test:1/\r\n"));
    EXPECT_EQ("a\nb\n", request("/CACHE/rlmhome/paths.txt").body);
    EXPECT_EQ(404, request("/unknown").status);
    // The connection ends without a single byte of response, which libcurl reports with a code of
    // its own.
    EXPECT_EQ(CURLE_GOT_NOTHING, request("/empty").code);
    EXPECT_EQ(CURLE_OPERATION_TIMEDOUT, request("/stall", "", 500).code);

    // A stalled connection does not keep the simulator from stopping.
    EXPECT_EQ(0, sim.stop().code);
    const auto requests = sim.requests();
    // Only the first four entries are examined, all of them for /retry, so a lower bound is
    // enough.
    ASSERT_GE(requests.size(), 4u);
    EXPECT_EQ("1", requests[0].get<std::string>("path_count"));
    EXPECT_EQ("2", requests[1].get<std::string>("path_count"));
    EXPECT_EQ("true", requests[1].get<std::string>("has_query"));
    EXPECT_EQ("/retry", requests[1].get<std::string>("path"));
    EXPECT_EQ("4", requests[3].get<std::string>("path_count"));
}

// Neither scenario() nor request() fits here: the first adds a tls block and the second speaks
// HTTPS, so the test writes its own JSON and its own small client.
TEST_F(GatewaySimTest, ServesPlainHttpWithoutCertificatesWhenAsked)
{
    ASSERT_TRUE(sim.start(dir.path(), "plain",
                          "{\"plain_http\": true, \"paths\": {\"/moved\": {\"status\": 302, \"location\": "
                          "\"/elsewhere\"}, \"/body\": {\"body\": \"plain body\"}}}"));
    const std::string base = "http://127.0.0.1:" + std::to_string(sim.port());
    auto get = [&](const std::string& path) {
        Reply r;
        CURL* h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, (base + path).c_str());
        curl_easy_setopt(h, CURLOPT_PROXY, "");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &r.body);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, append);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &r.headers);
        r.code = curl_easy_perform(h);
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
        curl_easy_cleanup(h);
        return r;
    };
    Reply moved = get("/moved");
    ASSERT_EQ(CURLE_OK, moved.code);
    // libcurl does not follow redirects unless told to, so the 302 itself is seen and /elsewhere
    // is not requested; the count of two below depends on that.
    EXPECT_EQ(302, moved.status);
    EXPECT_NE(std::string::npos, moved.headers.find("Location: /elsewhere\r\n"));
    EXPECT_EQ("plain body", get("/body").body);

    const auto requests = sim.requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("/moved", requests[0].get<std::string>("path"));
    EXPECT_EQ("", requests[0].get<std::string>("tls_version"));

    // Without plain HTTP the certificate stays required.
    sim.stop();
    // This scenario has neither plain_http nor a tls block, so the start has to fail.
    EXPECT_FALSE(sim.start(dir.path(), "tls", "{\"paths\": {}}"));
}

TEST_F(GatewaySimTest, RefusesAScenarioItCannotUseAndExplainsItself)
{
    // A certificate without its key.
    EXPECT_FALSE(sim.start(dir.path(), "bad", "{\"tls\": {\"cert\": \"server.pem\"}}"));
    EXPECT_FALSE(sim.start(dir.path(), "bad2", scenario(", \"paths\": {\"/\": {\"action\": \"explode\"}}")));
    // The JSON escapes turn into a real line break, which would end the header early and make "B:
    // c" a second one.
    EXPECT_FALSE(sim.start(dir.path(), "bad3", scenario(", \"paths\": {\"/\": {\"headers\": {\"X\": \"a\\r\\nB: c\"}}}")));
    // The extra text lands inside the tls object, with a version TLS does not have.
    EXPECT_FALSE(sim.start(dir.path(), "bad4", scenario("", ", \"min_version\": \"1.4\"")));
    const std::string help = dir.file("help.txt");
    ASSERT_EQ(0, std::system((testsupport::GatewaySimProcess::executable() + " --help > " + help).c_str()));
    const std::string text = TempDir::read(help);
    EXPECT_NE(std::string::npos, text.find("Scenario file"));
    EXPECT_NE(std::string::npos, text.find("\"stall\""));
}

// Each round issues a client certificate, puts its key in a file store, and lets the handshake
// sign through CCertSigningKey. The same simulator is then tried without a certificate, which
// shows that the first success depended on it.
TEST_F(GatewaySimTest, ClientCertificatesSignThroughTheCertificateObject)
{
    struct Case {
        const char* name;
        testpki::KeyKind key;
        int maxVersion;
        // The one signature scheme the simulator accepts from the client, which forces the padding
        // or key type the row is about.
        const char* clientSigalgs;
    } cases[] = {
        {"TLS 1.2 RSA PKCS#1", testpki::KeyKind::Rsa, TLS1_2_VERSION, "RSA+SHA256"},
        {"TLS 1.2 RSA PSS", testpki::KeyKind::Rsa, TLS1_2_VERSION, "RSA-PSS+SHA256"},
        {"TLS 1.3 RSA PSS", testpki::KeyKind::Rsa, TLS1_3_VERSION, "RSA-PSS+SHA256"},
        {"TLS 1.3 ECDSA", testpki::KeyKind::Ec, TLS1_3_VERSION, "ECDSA+SHA256"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testpki::LeafOptions options;
        options.commonName = "client user";
        options.dnsNames.clear();
        options.ipAddresses.clear();
        options.clientAuth = true;
        options.key = c.key;
        testpki::Identity client = testpki::issue(ca, options);
        // The key file is named after the certificate's SHA-1 thumbprint in lower case. tolower is
        // undefined for negative values, hence the cast to unsigned char.
        std::string lower = client.sha1();
        for (char& ch : lower) {
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        }
        dir.write("store/client/private/" + lower + ".key", client.keyPem());
        // Starts as a failure, so the later check for 0 passes only if it was overwritten.
        long rc = -1;
        CFileCertificate certificate(rc, dir.file("store/"), CERT_STORE_PEM_USER);
        const std::string der = client.der();
        ASSERT_EQ(0, certificate.Open(static_cast<uint32_t>(der.size()), reinterpret_cast<const uint8_t*>(der.data())));
        CCertSigningKey key(rc, &certificate);
        ASSERT_EQ(0, rc);

        ASSERT_TRUE(sim.start(dir.path(), "cc" + std::to_string(n++),
                              scenario(", \"paths\": {\"/\": {\"body\": \"in\"}}",
                                       std::string(", \"client_ca\": \"ca.pem\", \"require_client_cert\": true, "
                                                   "\"client_sigalgs\": \"") +
                                           c.clientSigalgs + "\"")));
        // The struct borrows from client and key, which both live to the end of the round.
        ClientCert presented{client.cert.get(), key.GetKey(), c.maxVersion};
        Reply with = request("/", "", 0, &presented);
        EXPECT_EQ(CURLE_OK, with.code);
        EXPECT_EQ("in", with.body);
        // Shows that the handshake signature was made through this key object.
        EXPECT_GE(key.GetSignCount(), 1u);
        ClientCert none{nullptr, nullptr, c.maxVersion};
        // The exact code is left open, since TLS 1.2 and TLS 1.3 refuse a missing certificate at
        // different points and libcurl may report them differently.
        EXPECT_NE(CURLE_OK, request("/", "", 0, &none).code);
        sim.stop();
        const auto requests = sim.requests();
        // The refused handshake never became a request, so one entry remains.
        ASSERT_EQ(1u, requests.size());
        EXPECT_EQ("/O=Quillon Test/CN=client user", requests[0].get<std::string>("client_cert"));
        EXPECT_EQ(c.maxVersion == TLS1_3_VERSION ? "TLSv1.3" : "TLSv1.2", requests[0].get<std::string>("tls_version"));
    }
}

// Posture: the login form's reply carries the demand; the wait page
// redirects only a request that carries the token as its "rlmhome" cookie,
// and never when the scenario counts the token invalid.
TEST_F(GatewaySimTest, DemandsPostureAndJudgesTheTokenOnItsWaitPage)
{
    for (const bool valid : {true, false}) {
        SCOPED_TRACE(valid ? "valid" : "invalid");
        ASSERT_TRUE(sim.start(dir.path(), "sim",
                              scenario(std::string(", \"auth\": {\"posture\": {\"token\": \"tk1\", \"ticket\": "
                                                   "\"tc1\", \"wait_uri\": \"/w\", \"valid\": ") +
                                       (valid ? "true" : "false") +
                                       "}}, \"paths\": {\"/\": {\"action\": \"aggauth\"}, \"/w\": {\"action\": "
                                       "\"posture_wait\"}}")));
        // The first round leaves the last row's cookie set, which must not reach the second
        // round's login form.
        cookie.clear();
        Reply form = request("/", kInit);
        for (const char* element :
             {"<kelp-watch-token>tk1</kelp-watch-token>", "<kelp-watch-ticket>tc1</kelp-watch-ticket>",
              "<kelp-watch-base-uri>/+TVKOE+</kelp-watch-base-uri>", "<kelp-watch-wait-uri>/w</kelp-watch-wait-uri>",
              "<input type=\"password\" name=\"password\""}) {
            EXPECT_NE(std::string::npos, form.body.find(element)) << element;
        }
        struct Row {
            const char* cookie;
            // 302 means the token was accepted, 200 that the wait page came again. The value tk1x
            // guards against matching a mere prefix, and the last row against finding the cookie
            // only when it stands first; that row alone depends on valid.
            long status;
        } rows[] = {{"", 200}, {"rlmhome=other", 200}, {"rlmhome=tk1x", 200}, {"a=b; rlmhome=tk1", valid ? 302 : 200}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.cookie);
            cookie = row.cookie;
            Reply wait = request("/w");
            ASSERT_EQ(CURLE_OK, wait.code);
            EXPECT_EQ(row.status, wait.status);
            // The redirect target has to be present exactly when the status is 302.
            EXPECT_EQ(row.status == 302, wait.headers.find("Location: /\r\n") != std::string::npos) << wait.headers;
        }
        EXPECT_EQ(0, sim.stop().code);
        // The last entry belongs to the last row, the one with the right token.
        EXPECT_EQ(valid ? "302 posture-valid" : "200 posture-pending",
                  sim.requests().back().get<std::string>("answered"));
    }
    // A posture demand without a token is refused.
    EXPECT_FALSE(sim.start(dir.path(), "bad", scenario(", \"auth\": {\"posture\": {\"ticket\": \"t\"}}")));
}

}  // namespace
