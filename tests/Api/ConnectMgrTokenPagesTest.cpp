// Token pages written by hand, turned into prompt sets by the connection
// manager of a client attached to agent-sim: the token manager labels their
// password fields, replaces the message of a main page and marks the pages
// answered without the user; and gateway-sim's token login page reaching the
// application of a real connect.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SDIMgr.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlParser.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"
#include "support/GatewaySimProcess.h"
#include "support/TestPki.h"

namespace {

// Records the prompts delivered, as "prompt <message>" and one
// "field <name>|<label>" per field.
class PromptApp : public publicclient::SeenApp {
protected:
    // The prompt line is recorded before its field lines, so a test that has seen a field can look
    // for the message without waiting again.
    void UserPromptCB(ConnectPromptInfo& prompt) override
    {
        add("prompt " + prompt.getMessage());
        for (const PromptEntry* e : prompt.getListPromptEntry()) {
            add("field " + e->getPromptName() + "|" + e->getPromptLabel());
        }
    }
};

// Each test gets its own agent and attached application. Pages passed to convert() go straight to
// the connection manager; only a test that starts the gateway itself makes a network login.
class ConnectMgrTokenPages : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        // Written before the agent starts, because the agent is given this path on its command
        // line.
        root.write("scenario.json", R"({"connectHost": {"continue": true, "primaryAddress": "127.0.0.1"}})");
        startAgentWith({"--scenario", root.path() + "/scenario.json", "--state", "disconnected"});
        app = std::make_unique<PromptApp>();
        // A failed assertion here skips the test body, but TearDown() still runs.
        ASSERT_TRUE(app->attach(ClientType_CLI, true, true));
        ASSERT_TRUE(app->pumpUntil("state 4 Disconnected"));
    }
    // The application goes first, as the gateway test ends with its prompt unanswered and the
    // connect still open. stop() also runs when the gateway was never started, as in the page
    // test.
    void TearDown() override
    {
        app.reset();
        gateway.stop();
        PublicClientTest::TearDown();
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }

    // The password field's label and the message of the form as converted.
    std::pair<std::string, std::string> convert(const std::string& xml)
    {
        // Set by hand, since no gateway exchange precedes these pages.
        ConnectMgrInspector::setAggAuthInUse(mgr(), true);
        // A new store for each page keeps one page's values out of the next. The connection
        // manager and its token manager, however, are shared by all calls within a test.
        XmlIfcMgr flat;
        XmlParser parser(&flat);
        // Zero means the page parsed. These checks cannot be ASSERTs, which need a function
        // returning void, so a failed parse is reported and the conversion still goes on.
        EXPECT_EQ(0, parser.parseXml(xml, false)) << xml;
        ConnectPromptInfo prompt{std::string()};
        EXPECT_TRUE(mgr().setPromptAttributes(flat, prompt)) << xml;
        const PromptEntry* pPassword = prompt.getPromptEntry("password");
        // A missing password field yields "(none)", which matches no expected label, so the step
        // fails instead of dereferencing null. The pair holds its own strings, as the prompt ends
        // with this call.
        return {pPassword != nullptr ? pPassword->getPromptLabel() : std::string("(none)"), prompt.getMessage()};
    }

    publicclient::AppPtr<PromptApp> app;
    testsupport::GatewaySimProcess gateway;
};

// Both fields carry the label "x", so the expected "Passcode:" cannot have come from the page
// itself. Likewise "Enter your passcode." must give way to "Awaiting user input."
const char kMainPage[] = R"(<auth id="main" type="sdi"><message>Enter your passcode.</message><form>
      <input type="text" name="username" label="x">alice</input>
      <input type="password" name="password" label="x"></input></form></auth>)";

TEST_F(ConnectMgrTokenPages, TokenPagesBecomeLabelledPrompts)
{
    struct Step {
        const char* what;
        std::string xml;
        const char* label;
        const char* message;
        // Whether the token manager marks the page as answered without the user.
        bool automatic;
    };
    // The steps run in order on one connection manager, so state left by a page would show in the
    // next. Only the assigned PIN expects true; the group list after it expects false, which also
    // proves that the mark is cleared.
    const std::vector<Step> steps = {
        {"a form refused for its version is not a token page",
         R"(<auth id="main" type="sdi"><error id="98">Please retry.</error><form>
              <input type="password" name="password"></input></form></auth>)",
         "Password:", "Please retry.", false},
        {"main page", kMainPage, "Passcode:", "Awaiting user input.", false},
        {"next token code", R"(<auth id="next_tokencode" type="sdi"><message>Wait for the next code.</message><form>
              <input type="password" name="password"></input></form></auth>)",
         // The form's text of a follow-up page stands in a field of its own.
         "Token code:", " ", false},
        {"next passcode", R"(<auth id="next_passcode" type="sdi"><message>Again.</message><form>
              <input type="password" name="password"></input></form></auth>)",
         "Passcode:", " ", false},
        {"assigned PIN", R"(<auth id="syspin" type="sdi"><message>Your new PIN is 5150.</message><form>
              <input type="hidden" name="syspin" value="5150"></input>
              <input type="password" name="password"></input></form></auth>)",
         "Password:", "Your new PIN is 5150.", true},
        {"a group list of token groups is a main page",
         R"(<auth id="main"><form><select name="group_list" label="GROUP:">
              <option auth-type="sdi">Tokens</option><option>Plain</option></select>
              <input type="password" name="password"></input></form></auth>)",
         "Passcode:", "Awaiting user input.", false},
        {"a group list of other groups is not",
         R"(<auth id="main"><message>Log in.</message><form><select name="group_list" label="GROUP:">
              <option>Plain</option></select><input type="password" name="password"></input></form></auth>)",
         "Password:", "Log in.", false},
    };
    for (const Step& s : steps) {
        const auto converted = convert(s.xml);
        EXPECT_EQ(s.label, converted.first) << s.what;
        EXPECT_EQ(s.message, converted.second) << s.what;
        // Read after convert(), since the mark describes the page converted last.
        EXPECT_EQ(s.automatic, ConnectMgrInspector::tokenMgr(mgr()).isAutomaticResponse()) << s.what;
    }
    // The assigned PIN was shown to the user as an alert.
    EXPECT_TRUE(app->pumpUntil("notice 1 Your new PIN is 5150."));
}

TEST_F(ConnectMgrTokenPages, GatewayTokenLoginReachesTheApplicationLabelled)
{
    const testpki::Identity ca = testpki::makeCa("Token Pages CA");
    const testpki::Identity leaf = testpki::issue(ca, testpki::LeafOptions{});
    // The gateway's certificate is issued by this CA, so the CA is put in the home directory
    // before the connect.
    root.write("home/.tavik/certificates/ca/ca.pem", ca.certPem());
    root.write("server.pem", leaf.certPem());
    root.write("server.key", leaf.keyPem());
    // The certificate and key names are relative to the root passed here, so both files must exist
    // by now.
    ASSERT_TRUE(gateway.start(root.path(), "gw",
                              R"({"tls": {"cert": "server.pem", "key": "server.key"},
                                  "auth": {"groups": [], "token_pages": ["next_tokencode"]},
                                  "paths": {"/": {"action": "aggauth"}}})"));
    // The port is known only once the gateway runs. A true result does not yet mean a prompt; that
    // arrives while events are pumped.
    ASSERT_TRUE(app->connect("127.0.0.1:" + std::to_string(gateway.port())));
    ASSERT_TRUE(app->pumpUntil("field password|Passcode:")) << testing::PrintToString(app->seen());
    EXPECT_NE(std::string::npos, app->indexOf("prompt Awaiting user input."));
    // Nothing goes to the gateway before the application answers.
    const auto requests = gateway.requests();
    // Stops the test before requests[0] is read from an empty list. The single request is the one
    // answered with the login page; a reply sent without the user would make it two.
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("200 auth-request", requests[0].get<std::string>("answered"));
}

}  // namespace
