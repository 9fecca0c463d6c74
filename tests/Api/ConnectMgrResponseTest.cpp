// The user's answers on their way to the gateway: how a form's answers are
// carried (body, query, certificate PIN), answers refused before anything is
// sent, and a group change. The exchanges run against agent-sim and
// gateway-sim on loopback.
#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Api/CertObj.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/LocalRequest.h"
#include "Api/Prompt/PromptEntry.h"
#include "IpcMessageIds.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewayScenario.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"
#include "support/TrustedGateway.h"

using boost::property_tree::ptree;

namespace {

// What the application does with each prompt it is given; the prompt's
// number (from 0) is passed along.
using PromptAnswer = std::function<void(ClientIfc&, ConnectPromptInfo&, size_t)>;

class ScriptedApp : public publicclient::SeenApp {
public:
    PromptAnswer onPrompt;

protected:
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        SeenApp::UserPromptCB(prompt);
        add("prompt");
        if (onPrompt) {
            onPrompt(*this, prompt, m_prompted++);
        }
    }
    void PreConnectReminderCB(const std::string& reminder) override
    {
        add("reminder " + reminder);
        setPreConnectReminderResponse();
    }

private:
    size_t m_prompted = 0;
};

class ConnectMgrResponse : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        ca = testsupport::writeTrustedGateway(root, "Response Test CA", "GlimmerwayLocalPolicy.xml");
    }
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    // gateway-sim with the built-in exchange (groups Eng and Sales) on "/",
    // or with rootAnswer answering "/".
    void startGateway(const testsupport::Json& rootAnswer = testsupport::aggAuthAnswer(),
                      const testsupport::Json& groups = {"Eng", "Sales"})
    {
        testsupport::GatewayScenario scenario;
        scenario.auth("user", "alice").auth("password", "secret").auth("groups", groups).path("/", rootAnswer);
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
    }
    void attach(bool agentContinues = true)
    {
        root.write("scenario.json", std::string(R"({"connectHost": {"continue": )") +
                                        (agentContinues ? "true" : "false") + R"(, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json"});
        app = std::make_unique<ScriptedApp>();
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    std::string host() const { return "127.0.0.1:" + std::to_string(gateway.port()); }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }
    bool waitFor(const std::function<bool()>& done) { return app->pumpUntil(done); }
    size_t count(const std::string& prefix)
    {
        size_t n = 0;
        for (const std::string& s : app->seen()) {
            n += s.compare(0, prefix.size(), prefix) == 0;
        }
        return n;
    }
    size_t frames(int id) const
    {
        size_t n = 0;
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            n += r.get<std::string>("event", "") == "frame" && r.get<std::string>("id", "") == std::to_string(id);
        }
        return n;
    }
    static ptree xmlOf(const ptree& request)
    {
        ptree doc;
        std::istringstream body(request.get<std::string>("body", ""));
        try {
            boost::property_tree::read_xml(body, doc);
        } catch (const std::exception&) {
        }
        return doc;
    }

    testpki::Identity ca;
    testsupport::GatewaySimProcess gateway;
    publicclient::AppPtr<ScriptedApp> app;
};

PromptEntry* field(const std::string& name, const std::string& value, PromptType type = Prompt_Input)
{
    return new PromptEntry(name, name + ":", type, value, ApiStringMap());
}

// The answers a case gives.
enum class Answers { Plain, WithPassword, Pin, BannerOnly };

struct CarryCase {
    const char* what;
    ConnectIfcData::Operation operation;
    bool formAsksForGet;  // the form named "get" itself
    Answers answers;
    const char* location;  // after the answers
    const char* posted;    // the credential map, "name=value;" in its order
    const char* pin;       // what the certificate was given
    ConnectIfcData::Operation sentBy;
};

// The answers go as the gateway's form asks: a POST form's into the body in
// name order, the answers of a form that asked for GET itself into the query
// unless one is a password; a GET the form did not ask for (left from a
// redirect) carries no answer in its URL. Under a PIN request the store
// password becomes the certificate's PIN and never reaches the URL; a form
// without answers keeps its method.
TEST_F(ConnectMgrResponse, AnswersTravelAsTheFormAsks)
{
    ASSERT_NO_FATAL_FAILURE(attach());
    const auto GET = ConnectIfcData::CONNECTIFCDATA_OP_GET;
    const auto POST = ConnectIfcData::CONNECTIFCDATA_OP_POST;
    const CarryCase cases[] = {
        {"post", POST, false, Answers::WithPassword, "/form", "password=p w&1;username=alice;zone=b/c;", "", POST},
        {"get asked by the form", GET, true, Answers::Plain, "/form?zone=b%2Fc&username=alice", "", "", GET},
        {"get asked by the form, with a password", GET, true, Answers::WithPassword, "/form",
         "password=p w&1;username=alice;zone=b/c;", "", POST},
        {"get left from a redirect", GET, false, Answers::Plain, "/form", "username=alice;zone=b/c;", "", POST},
        {"get left from a redirect, with a password", GET, false, Answers::WithPassword, "/form",
         "password=p w&1;username=alice;zone=b/c;", "", POST},
        {"get left from a redirect, nothing to answer", GET, false, Answers::BannerOnly, "/form", "", "", GET},
        {"pin, post form", POST, false, Answers::Pin, "/form?after=x", "", "43 21", POST},
        {"pin, get form", GET, false, Answers::Pin, "/form?after=x", "", "43 21", GET},
    };
    for (const CarryCase& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectIfcData& data = ConnectMgrInspector::data(mgr());
        data.clearCredentialsMap();
        data.setLocation("/form");
        ASSERT_TRUE(data.setOpcode(c.operation));
        ConnectMgrInspector::setFormAsksForGet(mgr(), c.formAsksForGet);
        CertObj cert(static_cast<CCertificate*>(nullptr), CertObj::ClientCertificate, false);
        data.setClientAuthCert(&cert);
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_SSL);
        ConnectPromptInfo prompt("Connect");
        prompt.setConnectPromptType(CREDENTIALS);
        ConnectMgrInspector::clearLocalRequest(mgr());
        switch (c.answers) {
        case Answers::Pin:
            ConnectMgrInspector::setLocalRequest(mgr(), RequestType_PIN);
            prompt.addPromptEntry(field("username", "alice"));
            prompt.addPromptEntry(field("certstorepswd", "43 21", Prompt_Password));
            prompt.addPromptEntry(field("after", "x"));
            break;
        case Answers::BannerOnly:
            prompt.addPromptEntry(field("banner", "Read this.", Prompt_Banner));
            break;
        case Answers::Plain:
        case Answers::WithPassword:
            prompt.addPromptEntry(field("zone", "b/c"));
            prompt.addPromptEntry(field("username", "alice"));
            if (c.answers == Answers::WithPassword) {
                prompt.addPromptEntry(field("password", "p w&1", Prompt_Password));
            }
            break;
        }
        mgr().generateResponse(data, prompt);
        EXPECT_EQ(c.location, data.getLocation());
        EXPECT_EQ(c.sentBy, data.getOpcode());
        CStringMap posted;
        data.getCredentialMapCopy(posted);
        std::string joined;
        for (const auto& pair : posted) {
            joined += pair.first + "=" + std::string(pair.second.c_str()) + ";";
        }
        EXPECT_EQ(c.posted, joined);
        EXPECT_EQ(c.pin, std::string(cert.getCertPin().c_str()));
        data.setClientAuthCert(nullptr);
        data.clearCredentialsMap();
        ConnectMgrInspector::clearLocalRequest(mgr());
    }
    ConnectMgrInspector::setFormAsksForGet(mgr(), false);
}

// A new password and its verification that differ: the user is told, the
// same form comes back, and the gateway hears nothing.
TEST_F(ConnectMgrResponse, MismatchedNewPasswordsComeBackWithoutContactingTheGateway)
{
    root.write("pwnew.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<config-auth client="vpn" type="auth-request" aggregate-auth-version="2">
<opaque is-for="sg"><tunnel-group>Eng</tunnel-group></opaque>
<auth id="password_new">
<title>New password</title>
<message>Your password has expired. Choose a new one.</message>
<form>
<input type="password" name="new_password" label="New Password:"></input>
<input type="password" name="verify_password" label="Verify Password:"></input>
</form>
</auth>
</config-auth>
)");
    ASSERT_NO_FATAL_FAILURE(startGateway(testsupport::Json::object(
        {{"body_file", "pwnew.xml"},
         {"content_type", "text/xml"},
         {"headers", testsupport::Json::object({{"X-Aggregate-Auth", "1"}})}})));
    ASSERT_NO_FATAL_FAILURE(attach());
    app->onPrompt = [](ClientIfc& client, ConnectPromptInfo& prompt, size_t n) {
        PromptEntry* fresh = prompt.getPromptEntry("new_password");
        PromptEntry* verify = prompt.getPromptEntry("verify_password");
        if (n == 0 && fresh != nullptr && verify != nullptr) {
            fresh->setValue("N3w-pa55-one");
            verify->setValue("N3w-pa55-two");
            client.UserSubmit();
        }
    };
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(waitFor([&] { return count("prompt") >= 2; })) << testing::PrintToString(app->seen());
    EXPECT_NE(std::string::npos, app->indexOf("notice 0 Passwords do not match."))
        << testing::PrintToString(app->seen());
    // The same form again, its fields empty.
    const std::vector<std::string> shown = app->prompts();
    ASSERT_EQ(8u, shown.size()) << testing::PrintToString(shown);
    EXPECT_TRUE(std::equal(shown.begin(), shown.begin() + 4, shown.begin() + 4)) << testing::PrintToString(shown);
    EXPECT_NE(std::string::npos, shown[2].find("field new_password|")) << shown[2];
    for (const std::string& line : shown) {
        EXPECT_EQ(std::string::npos, line.find("N3w-pa55")) << line;
    }
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("init", xmlOf(requests[0]).get<std::string>("config-auth.<xmlattr>.type", ""));
}

// Picking another group on the login form starts the exchange again with an
// init that names the group.
TEST_F(ConnectMgrResponse, AGroupChangeSendsANewInitWithTheGroup)
{
    ASSERT_NO_FATAL_FAILURE(startGateway());
    ASSERT_NO_FATAL_FAILURE(attach());
    app->onPrompt = [](ClientIfc& client, ConnectPromptInfo&, size_t n) {
        if (n == 0) {
            EXPECT_TRUE(client.setNewTunnelGroup("Sales"));
        }
    };
    ASSERT_TRUE(app->connect(host()));
    ASSERT_TRUE(waitFor([&] { return count("prompt") >= 2; })) << testing::PrintToString(app->seen());
    const std::vector<ptree> requests = gateway.requests();
    ASSERT_EQ(2u, requests.size());
    const ptree first = xmlOf(requests[0]);
    const ptree second = xmlOf(requests[1]);
    EXPECT_EQ("init", first.get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_NE("Sales", first.get<std::string>("config-auth.group-select", ""));
    EXPECT_EQ("init", second.get<std::string>("config-auth.<xmlattr>.type", ""));
    EXPECT_EQ("Sales", second.get<std::string>("config-auth.group-select", ""));
    EXPECT_TRUE(mgr().isConnectRequestActive());
}

// A prompt the application could not serve (here: the server certificate
// it was shown failed) comes back with the error while the form offers
// another group; with one group only the attempt is cancelled.
TEST_F(ConnectMgrResponse, APromptTheApplicationCouldNotServeOffersTheGroupsAgain)
{
    for (const bool twoGroups : {true, false}) {
        SCOPED_TRACE(twoGroups ? "two groups" : "one group");
        ASSERT_NO_FATAL_FAILURE(startGateway(testsupport::aggAuthAnswer(),
                                             twoGroups ? testsupport::Json{"Eng", "Sales"} : testsupport::Json{"Eng"}));
        ASSERT_NO_FATAL_FAILURE(attach());
        std::vector<int> authErrors;
        app->onPrompt = [&authErrors](ClientIfc& client, ConnectPromptInfo& prompt, size_t n) {
            authErrors.push_back(prompt.getAuthenticationError());
            if (n == 0) {
                prompt.setResponseError(UserResponseError_BadServerCert);
                client.UserSubmit();
            }
        };
        ASSERT_TRUE(app->connect(host()));
        const std::string notice =
            "notice 0 Authentication failed due to problem verifying server certificate.";
        ASSERT_TRUE(app->pumpUntil(notice)) << testing::PrintToString(app->seen());
        if (twoGroups) {
            ASSERT_TRUE(waitFor([&] { return count("prompt") >= 2; })) << testing::PrintToString(app->seen());
            EXPECT_EQ((std::vector<int>{0, 1004}), authErrors);
            EXPECT_EQ(0u, frames(MESSAGE_ID_NAPT_CONNECT_CANCELED));
        } else {
            ASSERT_TRUE(waitFor([&] { return frames(MESSAGE_ID_NAPT_CONNECT_CANCELED) >= 1; }))
                << testing::PrintToString(app->seen());
            EXPECT_EQ(1u, count("prompt"));
        }
        // Nothing of the form reached the gateway (a cancel logs out).
        const std::vector<ptree> requests = gateway.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ("init", xmlOf(requests[0]).get<std::string>("config-auth.<xmlattr>.type", ""));
        for (const ptree& request : requests) {
            EXPECT_NE("auth-reply", xmlOf(request).get<std::string>("config-auth.<xmlattr>.type", ""));
        }
        app.reset();
        gateway.stop();
        agentSim.stop();
        unlink((root.path() + "/received.jsonl").c_str());
    }
}

// On an IPsec connection the agent runs the gateway exchange and waits for
// the client's document: picking another group answers its pending request
// with a fresh init (one answer, none before). The caller learns how the
// send went: a second pick finds no request left to answer and fails.
TEST_F(ConnectMgrResponse, AnIpsecGroupChangeAnswersTheAgentWithAFreshInit)
{
    const std::string form =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
        "<opaque is-for=\"sg\"><tunnel-group>Eng</tunnel-group></opaque><auth id=\"main\">"
        "<message>Please enter your username and password.</message><form>"
        "<input type=\"text\" name=\"username\" label=\"Username:\"></input>"
        "<input type=\"password\" name=\"password\" label=\"Password:\"></input>"
        "<select name=\"group_list\" label=\"GROUP:\"><option>Eng</option><option>Sales</option></select>"
        "</form></auth></config-auth>";
    root.write("scenario.json",
               testsupport::Json::object(
                   {{"afterFirstState", testsupport::Json::list({testsupport::Json::object(
                                            {{"kind", "userAuth"}, {"userAuthType", 1}, {"text", form}})})}})
                   .text());
    startAgentWith({"--scenario", root.path() + "/scenario.json"});
    app = std::make_unique<ScriptedApp>();
    long changed = -1;
    long changedAgain = -1;
    app->onPrompt = [&](ClientIfc& client, ConnectPromptInfo&, size_t n) {
        if (n == 0) {
            ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_IPSEC);
            changed = client.setNewTunnelGroup("Sales") ? 0 : 1;
            changedAgain = client.setNewTunnelGroup("Eng") ? 0 : 1;
        }
    };
    ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    ASSERT_TRUE(waitFor([&] { return changedAgain != -1; })) << testing::PrintToString(app->seen());
    EXPECT_EQ(0, changed);
    EXPECT_EQ(1, changedAgain);
    EXPECT_TRUE(logged("No Response Info for response"));
    std::vector<std::string> answers;
    ASSERT_TRUE(waitFor([&] {
        answers.clear();
        for (const ptree& r : testsupport::readReceiveLog(root.path() + "/received.jsonl")) {
            if (r.get<std::string>("event", "") == "frame" && r.get<std::string>("name", "") == "USER_AUTHENTICATION") {
                answers.push_back(r.get<std::string>("attrs.attr0.kind", "?") + " " +
                                  r.get<std::string>("attrs.attr17.status", "-"));
            }
        }
        return !answers.empty();
    }));
    EXPECT_EQ(std::vector<std::string>{"1 -"}, answers);
}

// A group change the manager's thread cannot take in time is reported as
// failed and taken back: it never reaches the agent later, so the user's
// next pick is the one that answers the agent's request.
TEST_F(ConnectMgrResponse, AnIpsecGroupChangeThatTimedOutIsNeverSent)
{
    const std::string form =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
        "<opaque is-for=\"sg\"><tunnel-group>Eng</tunnel-group></opaque><auth id=\"main\">"
        "<message>Please enter your username and password.</message><form>"
        "<input type=\"text\" name=\"username\" label=\"Username:\"></input>"
        "<select name=\"group_list\" label=\"GROUP:\"><option>Eng</option><option>Sales</option></select>"
        "</form></auth></config-auth>";
    root.write("scenario.json",
               testsupport::Json::object(
                   {{"afterFirstState", testsupport::Json::list({testsupport::Json::object(
                                            {{"kind", "userAuth"}, {"userAuthType", 1}, {"text", form}})})}})
                   .text());
    startAgentWith({"--scenario", root.path() + "/scenario.json"});
    app = std::make_unique<ScriptedApp>();
    long late = -1;
    size_t leftQueued = 1;
    long next = -1;
    app->onPrompt = [&](ClientIfc& client, ConnectPromptInfo&, size_t n) {
        if (n != 0) {
            return;
        }
        ConnectMgrInspector::setConnectionType(mgr(), ConnectMgr::CONNTYPE_IPSEC);
        {
            // Held here, the manager's thread cannot take the change. The
            // manager is asked directly: the client core would take its own
            // lock after this one, the other way round from its threads.
            CAutoLock hold(ConnectMgrInspector::connectLock(mgr()));
            late = mgr().setNewTunnelGroup("Sales") == 0 ? 0 : 1;
            leftQueued = ConnectMgrInspector::queuedGroupChanges(mgr());
        }
        next = client.setNewTunnelGroup("Eng") ? 0 : 1;
    };
    ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
    ASSERT_TRUE(waitFor([&] { return next != -1; })) << testing::PrintToString(app->seen());
    EXPECT_EQ(1, late);
    EXPECT_TRUE(logged("The group change was not sent to the agent in time"));
    EXPECT_EQ(0u, leftQueued);
    EXPECT_EQ(0, next);
    EXPECT_FALSE(logged("No Response Info for response"));
}

struct LegacyFormCase {
    const char* what;
    bool redirectFirst;    // "/" sends the client to "/login" first
    const char* method;    // the form's method attribute; empty: none
    bool withPassword;     // the form has a password input
    const char* answeredBy;   // the method of the request with the answers
    const char* inQuery;      // what its target's query holds; empty: no query
};

// A gateway outside aggregate authentication: a form's answers go as the
// form asks, but a password never stands in a request line, and a GET that
// only lingers from a redirect is not the form's asking. A page without
// answers that follows keeps the GET it had.
TEST_F(ConnectMgrResponse, ALegacyFormsPasswordNeverStandsInARequestLine)
{
    const LegacyFormCase cases[] = {
        {"no method, behind a redirect", true, "", true, "POST", ""},
        {"asks for get, with a password", false, "get", true, "POST", ""},
        {"asks for get, without a password", false, "get", false, "GET", "username=alice"},
    };
    for (const LegacyFormCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string method = *c.method != 0 ? std::string(" method=\"") + c.method + "\"" : std::string();
        root.write("legacy.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<auth id="main">
<message>Please enter your username and password.</message>
<form action="/login")") + method + R"(>
<input type="text" name="username" label="Username:"></input>
)" + (c.withPassword ? R"(<input type="password" name="password" label="Password:"></input>
)" : "") + R"(</form>
</auth>
)");
        root.write("notice.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<auth id="main"><banner>Your password expires soon.</banner></auth>
)");
        // Replies without the aggregate-auth header: the form's fields are
        // the answer itself.
        const testsupport::Json form =
            testsupport::Json::object({{"body_file", "legacy.xml"}, {"content_type", "text/xml"}});
        const testsupport::Json notice =
            testsupport::Json::object({{"body_file", "notice.xml"}, {"content_type", "text/xml"}});
        testsupport::GatewayScenario scenario;
        scenario.auth("user", "alice").auth("password", "secret").auth("groups", {"Eng"});
        if (c.redirectFirst) {
            scenario.path("/", testsupport::Json::object({{"status", 302}, {"location", "/login"}}));
            scenario.path("/login", testsupport::Json::list({form, notice}));
        } else {
            scenario.path("/", form);
            scenario.path("/login", notice);
        }
        ASSERT_TRUE(gateway.start(root.path(), "gw", scenario.json()));
        ASSERT_NO_FATAL_FAILURE(attach());
        app->onPrompt = [](ClientIfc& client, ConnectPromptInfo& prompt, size_t n) {
            if (n == 0) {
                if (PromptEntry* user = prompt.getPromptEntry("username")) {
                    user->setValue("alice");
                }
                if (PromptEntry* password = prompt.getPromptEntry("password")) {
                    password->setValue("Pa55-w0rd");
                }
            }
            if (n < 2) {
                client.UserSubmit();
            }
        };
        ASSERT_TRUE(app->connect(host()));
        const size_t hop = c.redirectFirst ? 1 : 0;
        ASSERT_TRUE(waitFor([&] { return gateway.requests().size() >= hop + 3; }))
            << testing::PrintToString(app->seen());
        const std::vector<ptree> requests = gateway.requests();
        for (const ptree& request : requests) {
            EXPECT_EQ(std::string::npos, request.get<std::string>("target", "").find("Pa55")) << request.get<std::string>("target", "");
        }
        const ptree& answered = requests[hop + 1];
        EXPECT_EQ(c.answeredBy, answered.get<std::string>("method", ""));
        EXPECT_EQ("/login", answered.get<std::string>("path", ""));
        const std::string target = answered.get<std::string>("target", "");
        const std::string body = answered.get<std::string>("body", "");
        if (*c.inQuery != 0) {
            EXPECT_EQ(std::string("/login?") + c.inQuery, target);
            EXPECT_EQ("", body);
        } else {
            EXPECT_EQ("/login", target);
            EXPECT_NE(std::string::npos, body.find("username=alice")) << body;
            if (c.withPassword) {
                EXPECT_NE(std::string::npos, body.find("password=Pa55-w0rd")) << body;
            }
        }
        // The banner page has nothing to answer: it goes as the GET it was.
        const ptree& followUp = requests[hop + 2];
        EXPECT_EQ("GET", followUp.get<std::string>("method", ""));
        EXPECT_EQ("/login", followUp.get<std::string>("path", ""));
        EXPECT_EQ("", followUp.get<std::string>("body", ""));
        EXPECT_FALSE(logged("Pa55-w0rd"));
        app.reset();
        gateway.stop();
        agentSim.stop();
        unlink((root.path() + "/received.jsonl").c_str());
    }
}

}  // namespace
