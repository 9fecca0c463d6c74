// Authentication forms written by hand turned into prompt sets by the
// connection manager of a client attached to agent-sim: fields, their order,
// labels, types and enabled state, the message, and the forms refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/xml/ReplyBounds.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlParser.h"
#include "PublicClientFixture.h"
#include "support/ConnectMgrInspector.h"

namespace {

// Each conversion in this fixture takes the same path: the XML goes through XmlParser into a fresh
// XmlIfcMgr, which the client's connection manager turns into a ConnectPromptInfo. The tests then
// read the prompt, the manager's data or the log. The manager lives as long as the attached
// client, so what it keeps carries over between conversions within one test.
class ConnectMgrForms : public publicclient::PublicClientTest {
protected:
    void SetUp() override
    {
        PublicClientTest::SetUp();
        // A fatal failure inside the helper would otherwise return from the helper alone. The
        // macro ends SetUp too, and gtest then skips the test body, which would dereference app.
        ASSERT_NO_FATAL_FAILURE(attachToIdleAgent(app));
    }
    void TearDown() override
    {
        // The client goes first, while what the base fixture set up is still there.
        app.reset();
        PublicClientTest::TearDown();
    }
    ConnectMgr& mgr() { return ConnectMgrInspector::of(*app); }

    // "name|label|type|enabled|value" for each field, in order.
    static std::vector<std::string> describe(const ConnectPromptInfo& prompt)
    {
        // The type is printed as its number and the value comes last, so an empty password field
        // reads "password|Password:|1|on|", with nothing after the final bar.
        std::vector<std::string> out;
        for (const PromptEntry* e : prompt.getListPromptEntry()) {
            out.push_back(e->getPromptName() + "|" + e->getPromptLabel() + "|" + std::to_string(e->getPromptType()) +
                          "|" + (e->isEnabled() ? "on" : "off") + "|" + e->getValue());
        }
        return out;
    }

    // Returns whether the manager accepted the form. The aggregate-auth flag stays on the manager
    // after the call, so it is set anew for each conversion.
    bool convert(const std::string& xml, bool aggAuth, ConnectPromptInfo& prompt)
    {
        ConnectMgrInspector::setAggAuthInUse(mgr(), aggAuth);
        // Declared before the parser, which holds its address, so that it is destroyed after it.
        XmlIfcMgr flat;
        XmlParser parser(&flat);
        // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning
        // void. A parse error is recorded with the XML and the conversion still runs.
        EXPECT_EQ(0, parser.parseXml(xml, false)) << xml;
        return mgr().setPromptAttributes(flat, prompt);
    }

    publicclient::AppPtr<publicclient::SeenApp> app;
};

// One form and the prompt expected from it. When valid is false the remaining members are fillers
// that are not compared.
struct FormCase {
    const char* what;
    bool aggAuth;
    const char* xml;
    bool valid;
    std::vector<std::string> fields;
    const char* message;
    int authError;
};

TEST_F(ConnectMgrForms, FormsBecomePromptSets)
{
    // The expected labels differ from those in the forms: label="x" on username comes out as
    // "Username:", and "GROUP:" as "Group:". In the first row the select stands last in the form
    // but first in the prompt, with its first option "Eng" as value. The radio row takes the label
    // "A", not the value "a".
    const std::vector<FormCase> table = {
        {"select in front, inputs appended, pre-filled input stays enabled under aggregate auth", true,
         R"(<auth id="main"><message>Please log in.</message><form>
              <input type="text" name="username" label="x">alice</input>
              <input type="password" name="password" label="x"></input>
              <select name="group_list" label="GROUP:"><option>Eng</option><option>Ops</option></select>
            </form></auth>)",
         true,
         {"group_list|Group:|3|on|Eng", "username|Username:|0|on|alice", "password|Password:|1|on|"},
         "Please log in.", 0},
        {"disabled=\"true\" under aggregate auth", true,
         R"(<auth><form><input type="text" name="username" disabled="true">bob</input></form></auth>)", true,
         {"username|Username:|0|off|bob"}, "", 0},
        {"plain XML: a pre-filled input is disabled", false,
         R"(<auth><form><input type="text" name="username">bob</input>
              <input type="password" name="password"></input></form></auth>)",
         true, {"username|Username:|0|off|bob", "password|Password:|1|on|"}, "", 0},
        {"radio buttons become an appended combo, not a group entry", true,
         R"(<auth><form><input type="password" name="password"/>
              <input type="radio" name="whichpin" label="A" value="a"/>
              <input type="radio" name="whichpin" label="B" value="b"/></form></auth>)",
         true, {"password|Password:|1|on|", "whichpin|PIN Option:|3|on|A"}, "", 0},
        {"an input whose name has no label refuses the form", true,
         R"(<auth><form><input type="password" name="passcode"/></form></auth>)", false, {}, "", 0},
        {"a method that is neither get nor post refuses the form", true,
         R"(<auth><form method="put"><input type="password" name="password"/></form></auth>)", false, {}, "", 0},
        {"<BR> becomes a carriage return, one final newline goes", true,
         "<auth><message>one&lt;BR&gt;two\n</message></auth>", true, {}, "one\rtwo", 0},
        {"an error without id is 24; a later message is ignored", true,
         R"(<auth><error>Denied.</error><message>ignored</message>
              <form><input type="password" name="password"/></form></auth>)",
         true, {"password|Password:|1|on|"}, "Denied.", 24},
        {"params substituted by our code, a format in the text stays text", true,
         R"(<auth><message id="0" param1="%s%n" param2="x">Hello %1$s and %2$s.</message></auth>)", true, {},
         "Hello %s%n and x.", 0},
        {"hidden inputs go to the hidden set only", true,
         R"(<auth><form><input type="hidden" name="h" value="v"/><input type="password" name="password"/></form></auth>)",
         true, {"password|Password:|1|on|"}, "", 0},
    };
    for (const FormCase& c : table) {
        // A new prompt for each row, so no field or message of an earlier form can satisfy a later
        // one.
        ConnectPromptInfo prompt{std::string()};
        EXPECT_EQ(c.valid, convert(c.xml, c.aggAuth, prompt)) << c.what;
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(c.fields, describe(prompt)) << c.what;
        EXPECT_EQ(c.message, prompt.getMessage()) << c.what;
        EXPECT_EQ(c.authError, prompt.getAuthenticationError()) << c.what;
        // The test passes no button text, so "Connect" has to be there without the form naming it.
        EXPECT_EQ("Connect", prompt.getSubmitButtonName()) << c.what;
    }
    // A refusal gives back just false, so the log is what tells the two reasons apart: the label
    // message for "passcode" and the method message for "put".
    EXPECT_TRUE(logged("Empty or invalid label received."));
    EXPECT_TRUE(logged("Invalid method received."));
}

// Each form of an exchange may name a hash algorithm for single sign-on: the
// strongest named so far stays, whichever form comes later.
TEST_F(ConnectMgrForms, AnSsoHashAlgorithmIsKeptOnlyWhenStronger)
{
    // The rows are steps of one exchange, not independent cases: held is the value after that
    // step. The third row offers sha256 and still expects SHA-512 from the second, so reordering
    // the rows changes what they must hold.
    const struct {
        const char* offered;
        eHashAlg held;
    } forms[] = {
        {"sha384", HASH_SHA384}, {"sha512", HASH_SHA512}, {"sha256", HASH_SHA512}, {"SHA384", HASH_SHA512},
    };
    // A reference to the manager's own data, so it shows the change made by each conversion below.
    // Starting from HASH_NONE makes the first row a real step up.
    ConnectIfcData& data = ConnectMgrInspector::data(mgr());
    ASSERT_EQ(HASH_NONE, data.getHashAlgorithm());
    for (const auto& form : forms) {
        SCOPED_TRACE(form.offered);
        ConnectPromptInfo prompt{std::string()};
        EXPECT_TRUE(convert(std::string("<auth id=\"main\"><sso-hash-algorithm>") + form.offered +
                                "</sso-hash-algorithm><form><input type=\"password\" name=\"password\"/></form></auth>",
                            true, prompt));
        EXPECT_EQ(form.held, data.getHashAlgorithm());
    }
}

// A plain form (a reply without aggregate authentication) is held to the
// bounds of an aggregate-auth reply: its size, its elements, a form's fields,
// a field's options, a form's texts and an element's attributes, and the
// markup scan, whatever the encoding libxml2 reads it in. The aggregate-auth
// reply's own rule on encodings does not apply to it.
TEST_F(ConnectMgrForms, PlainFormRepliesAreHeldToTheBoundsOfAggregateAuthReplies)
{
    const auto form = [](const std::string& inner) { return "<auth id=\"main\"><form>" + inner + "</form></auth>"; };
    // Gives n copies in a row. Callers pass the bound itself for a reply that must be read, and
    // usually the bound plus one for a reply that must be refused.
    const auto repeat = [](size_t n, const std::string& each) {
        std::string out;
        for (size_t i = 0; i < n; ++i) {
            out += each;
        }
        return out;
    };
    std::string attributes;
    // The "<=" makes one attribute more than the bound. The names are numbered because XML forbids
    // repeating an attribute in an element, which would have the reply refused for another reason.
    for (size_t i = 0; i <= ReplyBounds::kMaxAttributesPerElement; ++i) {
        attributes += " x" + std::to_string(i) + "=\"\"";
    }
    // Three-byte characters of CESU-8 (read through ICU) across every end of
    // the scan's pieces, then an element far past the attributes' bound.
    std::string flood;
    for (size_t i = 0; i < 4000; ++i) {
        flood += " y" + std::to_string(i) + "=\"\"";
    }
    // 300000 characters of three bytes make 900000 bytes of text ahead of the crowded input
    // element. The outer r element is needed because an XML document has a single root.
    const std::string cesu8 = "<?xml version=\"1.0\" encoding=\"CESU-8\"?><r><d>" + repeat(300000, "\xE4\xB8\xAD") +
                              "</d>" + form("<input name=\"u\"" + flood + "/>") + "</r>";
    // The size row pads with spaces after the root, which XML allows, so length is the sole
    // objection. The elements row needs no plus one: kMaxElements children and the auth element
    // around them already exceed the bound.
    const struct {
        const char* what;
        std::string reply;
    } refused[] = {
        {"a reply past the size bound",
         form("<input name=\"u\"/>") + std::string(ReplyBounds::kMaxReplyBytes, ' ')},
        {"elements past the bound", "<auth id=\"main\">" + repeat(ReplyBounds::kMaxElements, "<x/>") + "</auth>"},
        {"fields past the bound", form(repeat(ReplyBounds::kMaxFormFields + 1, "<input name=\"f\"/>"))},
        {"options past the bound",
         form("<select name=\"g\">" + repeat(ReplyBounds::kMaxOptionsPerField + 1, "<option>G</option>") +
              "</select>")},
        {"a text past the bound", form("<input name=\"u\" label=\"" +
                                       std::string(ReplyBounds::kMaxFormTextBytes + 1, 'l') + "\"/>")},
        {"attributes past the bound", form("<input name=\"u\"" + attributes + "/>")},
        {"a flood behind characters cut at the scan's piece ends", cesu8},
    };
    for (const auto& c : refused) {
        XmlIfcMgr flat;
        // Each bound ends in the same error code, so the row's text is what identifies a failing
        // case.
        EXPECT_EQ(AGGAUTH_ERROR_FAILED_TO_PARSE_XML, mgr().processXml(flat, c.reply)) << c.what;
    }
    // At the bounds, and in an encoding other than UTF-8, it is read.
    const std::string read[] = {
        form(repeat(ReplyBounds::kMaxFormFields, "<input name=\"f\"/>")),
        "<?xml version=\"1.0\" encoding=\"CESU-8\"?><r><d>" + repeat(300000, "\xE4\xB8\xAD") + "</d>" +
            form("<input name=\"u\"/>") + "</r>",
        "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + form("<input name=\"u\" label=\"\xB1\"/>"),
    };
    // The CESU-8 reply here repeats the refused one without the flood of attributes, which shows
    // that neither the encoding nor the long text caused that refusal. In the last reply the lone
    // byte B1 is a letter in ISO-8859-2 but invalid as UTF-8, so the declared encoding has to be
    // honoured.
    for (const std::string& reply : read) {
        XmlIfcMgr flat;
        // Shows just the first 60 bytes on failure, since one of these replies is about 900 kB
        // long.
        EXPECT_EQ(0, mgr().processXml(flat, reply)) << reply.substr(0, 60);
    }
}

}  // namespace
