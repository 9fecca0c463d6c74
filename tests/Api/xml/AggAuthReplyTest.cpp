// Reading gateway replies: statuses, what is kept, the reply's questions, the
// flattening of forms, hostile replies, and masking secrets for the log.
#include "Api/xml/AggAuth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/ReplyBounds.h"
#include "Api/xml/XmlIfcMgr.h"
#include "Common/Xml/XmlParser.h"
#include "support/CapturedLog.h"

using namespace testsupport;

namespace {

// Fed in through the complete reply first, this value is what later checks look for: still being
// there means that the reply under test did not change the stored session.
const std::string kToken = "3C2A9F1B@98304@1A2B@C0FFEE0123456789ABCDEF";

// A complete reply as a gateway lays it out, indentation included.
const std::string kComplete =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">\n"
    "  <session-id>SID-77</session-id>\n"
    "  <session-token>" + kToken + "</session-token>\n"
    "  <auth id=\"success\">\n"
    "    <message id=\"0\" param1=\"\" param2=\"\"></message>\n"
    "  </auth>\n"
    "  <capabilities><crypto-supported>ssl-dhe</crypto-supported></capabilities>\n"
    "  <config client=\"vpn\" type=\"private\">\n"
    "    <vpn-base-config><server-cert-hash>F1A2B3</server-cert-hash></vpn-base-config>\n"
    "    <opaque is-for=\"vpn-client\">\n"
    "      <custom-attr>\n"
    "        <DeferredUpdateAllowed>true</DeferredUpdateAllowed>\n"
    "        <perapp>AAAA\nBBBB</perapp>\n"
    "        <dynamic-split-exclude-domains>a.example,b.example</dynamic-split-exclude-domains>\n"
    "        <UseLocalProfileAsAlternative>true</UseLocalProfileAsAlternative>\n"
    "      </custom-attr>\n"
    "    </opaque>\n"
    "    <vpn-core-manifest><vpn-package><pkgversion>1.0.00002</pkgversion></vpn-package></vpn-core-manifest>\n"
    "  </config>\n"
    "</config-auth>\n";

// Carries one element for nearly every question the manager answers, and two forms under one auth
// element, so that flattening has repeated names to keep in order.
const std::string kAuthRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
    "<opaque is-for=\"sg\"><tunnel-group>Eng</tunnel-group></opaque>"
    "<auth id=\"main\"><title>Login</title>"
    "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input></form>"
    "<form><input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>"
    "<multiple-client-cert-request cert-store=\"user\"><hash-algorithm>sha256</hash-algorithm>"
    "<hash-algorithm>sha512</hash-algorithm></multiple-client-cert-request>"
    "<client-cert-request></client-cert-request>"
    "<csd><kelp-watch-token>PT-9</kelp-watch-token></csd>"
    "<scep>enabled</scep><enrollnow/><csport>8443</csport>"
    "</config-auth>";

// Drives AggAuth with replies given as text and reads back its stored state and the captured log.
// The log is a member, so it captures for the whole test, and tests clear it between steps to see
// only the lines of the next one.
class ReplyReader : public ::testing::Test {
protected:
    // Each call parses into a fresh manager that is gone on return, so whatever carries over from
    // one reply to the next is held by the AggAuth object. Tests that need the parsed tree
    // afterwards call processXML with a manager of their own.
    long feed(AggAuth& agg, const std::string& reply, bool skipPostTunnel = true)
    {
        XmlAggAuthMgr mgr;
        return agg.processXML(reply, mgr, skipPostTunnel);
    }
    CapturedLog log;
};

TEST_F(ReplyReader, StatusOfEveryKindOfReply)
{
    // Names and types are matched with their case: "Config-Auth" is an unknown document and
    // "Complete" an unsupported type. An empty type counts the same as a missing one. The types
    // hello and auth-pending are accepted with status 0, yet they store nothing and log nothing.
    const struct {
        std::string reply;
        long expected;
        const char* logLine;  // null: nothing is logged
    } cases[] = {
        {"", AGGAUTH_ERROR_NOTHING_TO_PARSE, nullptr},
        {"text", AGGAUTH_ERROR_FAILED_TO_PARSE_XML, "Unable to process response from Gateway."},
        {"<config-auth type=\"complete\">", AGGAUTH_ERROR_FAILED_TO_PARSE_XML, "Unable to process response"},
        {"<config-auth client=\"vpn\"></config-auth>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
         "Received unknown xml document format"},
        {"<config-auth type=\"\"></config-auth>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
         "Received unknown xml document format"},
        {"<Config-Auth type=\"complete\"></Config-Auth>", AGGAUTH_ERROR_UNKNOWN_XML_DOCUMENT,
         "Received unknown xml document format"},
        {"<config-auth type=\"auth-reply\"></config-auth>", AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE,
         "Received xml document of unsupported type: auth-reply"},
        {"<config-auth type=\"Complete\"></config-auth>", AGGAUTH_ERROR_UNSUPPORTED_AGGR_AUTH_MSG_TYPE,
         "unsupported type: Complete"},
        {"<config-auth type=\"hello\"></config-auth>", 0, nullptr},
        {"<config-auth type=\"auth-pending\"></config-auth>", 0, nullptr},
    };
    for (const auto& c : cases) {
        AggAuth agg;
        // Gives the new object a known token and version, so that the checks at the end of the
        // loop have something that a bad reply could damage.
        ASSERT_EQ(0, feed(agg, kComplete));
        log.clear();
        EXPECT_EQ(c.expected, feed(agg, c.reply)) << c.reply;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.has(c.logLine)) << c.reply;
        } else {
            EXPECT_EQ(0u, log.count()) << c.reply;
        }
        // No reply that is refused, nor one that stores nothing, touches the state.
        EXPECT_EQ(kToken, agg.getSessionToken()) << c.reply;
        EXPECT_EQ("1.0.00002", agg.getAvailableVersion()) << c.reply;
    }
}

TEST_F(ReplyReader, CompleteKeepsSessionVersionAndConfigWithoutPostTunnelAttributes)
{
    AggAuth agg;
    XmlAggAuthMgr mgr;
    // The manager is kept here, unlike in feed, because the test also looks into the tree it holds
    // after the reply is processed.
    ASSERT_EQ(0, agg.processXML(kComplete, mgr, true));
    EXPECT_EQ(kToken, agg.getSessionToken());
    EXPECT_EQ("SID-77", agg.getSessionId());
    EXPECT_EQ("1.0.00002", agg.getAvailableVersion());

    const XmlHierarchicalElement* custom = agg.getCustomPart();
    ASSERT_NE(nullptr, custom);
    // With the flag set, perapp and dynamic-split-exclude-domains are taken out, while the other
    // two attributes of the same custom-attr element stay.
    EXPECT_NE(nullptr, custom->findChildElement("DeferredUpdateAllowed", "", ""));
    EXPECT_NE(nullptr, custom->findChildElement("UseLocalProfileAsAlternative", "", ""));
    EXPECT_EQ(nullptr, custom->findChildElement("perapp", "", ""));
    EXPECT_EQ(nullptr, custom->findChildElement("dynamic-split-exclude-domains", "", ""));
    // Removed from the parsed tree itself, too.
    ASSERT_NE(nullptr, mgr.getCustomPart());
    EXPECT_EQ(nullptr, mgr.getCustomPart()->findChildElement("perapp", "", ""));
    EXPECT_EQ(nullptr, mgr.getDescendant("dynamic-split-exclude-domains", "", ""));

    // Without the flag the whole configuration is kept.
    AggAuth whole;
    ASSERT_EQ(0, feed(whole, kComplete, false));
    ASSERT_NE(nullptr, whole.getCustomPart());
    EXPECT_NE(nullptr, whole.getCustomPart()->findChildElement("perapp", "", ""));
}

TEST_F(ReplyReader, SessionTokenOnlyFromDirectChildrenOfComplete)
{
    AggAuth agg;
    ASSERT_EQ(0, feed(agg, kComplete));
    const std::string nested =
        "<config-auth type=\"complete\"><auth><session-token>NESTED</session-token>"
        "<session-id>NESTED-ID</session-id></auth></config-auth>";
    XmlAggAuthMgr mgr;
    ASSERT_EQ(0, agg.processXML(nested, mgr, true));
    // The two objects differ on a nested token. The manager finds it at any depth and returns
    // NESTED, but AggAuth takes over only direct children of the root, so it still has the values
    // from the first reply. Code that needs the session must therefore ask AggAuth.
    EXPECT_EQ(kToken, agg.getSessionToken());
    EXPECT_EQ("SID-77", agg.getSessionId());
    EXPECT_EQ("", agg.getAvailableVersion()) << "a complete reply without pkgversion empties it";
    EXPECT_EQ("NESTED", static_cast<const std::string&>(mgr.getSessionToken()));
    EXPECT_EQ("NESTED-ID", static_cast<const std::string&>(mgr.getSessionId()));

    // A direct child replaces it, even with empty text.
    ASSERT_EQ(0, feed(agg, "<config-auth type=\"complete\"><session-token/></config-auth>"));
    EXPECT_EQ("", agg.getSessionToken());
    EXPECT_EQ("SID-77", agg.getSessionId());
}

TEST_F(ReplyReader, AuthRequestKeepsOpaqueForTheGatewayOnlyAndReplacesTheForm)
{
    AggAuth agg;
    ASSERT_EQ(0, feed(agg, kAuthRequest));
    // The stored opaque part shows through the init request, which repeats it. That makes this
    // text a probe: if a later reply changed the stored part, the next init request would differ.
    const std::string init = agg.CreateInitXML(AGGAUTH_VERSION_1).text;
    EXPECT_NE(std::string::npos, init.find("\n<opaque is-for=\"sg\">\n<tunnel-group>Eng</tunnel-group></opaque>"))
        << init;

    // This opaque part is meant for someone other than "sg", so it must not displace the stored
    // one, while the auth element of the same reply does replace the old form.
    ASSERT_EQ(0, feed(agg, "<config-auth type=\"auth-request\"><opaque is-for=\"other\"><x>1</x></opaque>"
                           "<auth id=\"userpin\"></auth></config-auth>"));
    EXPECT_EQ(init, static_cast<const std::string&>(agg.CreateInitXML(AGGAUTH_VERSION_1).text));
    // The new form counts: a userpin form checks PINs.
    EXPECT_EQ(AGGAUTH_ERROR_PINS_DONT_MATCH, agg.verifyCredentials({{"pin", "1"}, {"verify_pin", "2"}}));
}

TEST_F(ReplyReader, QuestionsAboutTheReply)
{
    // Starts at a failing value, so the 0 checked below must have been set by the constructor.
    long status = -1;
    XmlAggAuthMgr mgr(status, kAuthRequest, false);
    ASSERT_EQ(0, status);
    EXPECT_EQ("auth-request", mgr.getDocType());
    EXPECT_EQ("2", mgr.getAggAuthVersion());
    ASSERT_NE(nullptr, mgr.getAuthPart());
    EXPECT_EQ("main", mgr.getAuthPart()->getAttribute("id"));
    EXPECT_EQ(nullptr, mgr.getConfigPart());
    EXPECT_TRUE(mgr.isCertRequired());
    EXPECT_TRUE(mgr.isMultiCertAuthRequired());
    EXPECT_EQ("user", mgr.getMultiCertStore());
    // The algorithms are kept in document order, so a caller can rely on which one the gateway
    // listed first.
    EXPECT_EQ((std::list<std::string>{"sha256", "sha512"}), mgr.getMultiCertHashAlgorithm());
    EXPECT_FALSE(mgr.isCriticalErrorReceived());
    EXPECT_TRUE(mgr.isSCEPEnabled());
    EXPECT_TRUE(mgr.isEnrollNowEnabled());
    EXPECT_FALSE(mgr.isNoPkgPresent());
    EXPECT_EQ("8443", mgr.getCSPort());
    // The token element holds text here. The same element left empty, as in the last reply of this
    // test, does not count as a requirement.
    EXPECT_TRUE(mgr.isKelpwatchRequired());

    // A manager that has parsed nothing has no tree to search. Its answers are empty strings, null
    // or false, so callers may ask before any reply has arrived.
    XmlAggAuthMgr empty;
    EXPECT_EQ("", empty.getDocType());
    EXPECT_EQ("", empty.getAggAuthVersion());
    EXPECT_EQ(nullptr, empty.getCustomPart());
    EXPECT_TRUE(empty.getMultiCertHashAlgorithm().empty());
    EXPECT_FALSE(empty.isMultiCertAuthRequired() || empty.isKelpwatchRequired() || empty.isSCEPEnabled());

    // The value of scep is compared with its case, so "Enabled" does not switch it on. For error
    // and nopkg the element's presence is enough, and nopkg has no content at all.
    XmlAggAuthMgr other(status, "<config-auth type=\"auth-request\"><error>x</error><scep>Enabled</scep>"
                                "<kelp-watch-token></kelp-watch-token><nopkg/></config-auth>",
                        false);
    ASSERT_EQ(0, status);
    EXPECT_TRUE(other.isCriticalErrorReceived());
    EXPECT_FALSE(other.isSCEPEnabled());
    EXPECT_FALSE(other.isKelpwatchRequired());
    EXPECT_TRUE(other.isNoPkgPresent());
}

TEST_F(ReplyReader, FormsFlattenInDocumentOrder)
{
    long status = -1;
    XmlAggAuthMgr mgr(status, kAuthRequest, false);
    ASSERT_EQ(0, status);
    const XmlHierarchicalElement* forms = mgr.getAuthPart();
    ASSERT_NE(nullptr, forms);
    XmlIfcMgr flat;
    // Walks the tree parent first and appends one entry per element. Elements that only hold
    // others get an empty value, and attributes stay on their own entry, which is why each input
    // can still be told apart afterwards.
    ElemToFlatList(*forms, flat);
    std::string names;
    for (XmlElement* e : flat.getElementList()) {
        names += e->getElementName() + "=" + e->getElementValue() + ";";
    }
    EXPECT_EQ("auth=;title=Login;form=;input=;form=;input=;", names);
    auto it = flat.getElementList().begin();
    EXPECT_EQ("main", (*it)->getElementAttributes().getAttributeValue("id"));
    // Five steps from the first entry lead to the sixth, the second input, which is the password
    // field.
    std::advance(it, 5);
    EXPECT_EQ("password", (*it)->getElementAttributes().getAttributeValue("type"));
    EXPECT_EQ("Password:", (*it)->getElementAttributes().getAttributeValue("label"));

    // Stray text outside an element is dropped; only non-blank text is logged.
    flat.setElementValue(" \r\n\t");
    flat.addAttribute(" ", "\n");
    EXPECT_FALSE(log.has("Called when no element is set"));
    flat.setElementValue("stray");
    EXPECT_TRUE(log.has("Called when no element is set"));
    // The line logged for the stray text would otherwise satisfy the check on addAttribute as
    // well.
    log.clear();
    flat.addAttribute("a", "b");
    EXPECT_TRUE(log.has("Called when no element is set"));
    EXPECT_EQ(6u, flat.getElementList().size());
}

TEST_F(ReplyReader, ConfigurationAsText)
{
    AggAuth agg;
    EXPECT_EQ("", agg.getConfigStr()) << "nothing saved yet";
    ASSERT_EQ(0, feed(agg, "<config-auth type=\"complete\"><config b=\"2\" a=\"x&amp;y\"><opaque>"
                           "<custom-attr><OMtuCachingEnabled>true</OMtuCachingEnabled>"
                           "<TunnelOptimizationsEnabled>a&lt;b</TunnelOptimizationsEnabled></custom-attr>"
                           "</opaque></config></config-auth>"));
    // Every start tag gets a line break before it and end tags get none. The attributes sent as b,
    // a come out as a, b, and special characters are escaped again, so the text is equivalent to
    // the reply but not a copy of it. OMtuCachingEnabled is gone because feed sets the post-tunnel
    // flag by default.
    EXPECT_EQ("\n<config a=\"x&amp;y\" b=\"2\">\n<opaque>\n<custom-attr>"
              "\n<TunnelOptimizationsEnabled>a&lt;b</TunnelOptimizationsEnabled></custom-attr></opaque></config>",
              agg.getConfigStr());
}

// Replies that try the parser: every one is refused with a status and a log
// line, and none changes the conversation state.
TEST_F(ReplyReader, HostileRepliesAreRefused)
{
    // Builds 400 elements, each inside the one before, with the end tags collected separately so
    // that the document is well formed and only its depth can be the reason to refuse it.
    std::string deep;
    std::string deepEnd;
    for (int i = 0; i < 400; ++i) {
        deep += "<a>";
        deepEnd += "</a>";
    }
    const std::string body = "<config-auth type=\"complete\"><session-token>";
    const std::string bodyEnd = "</session-token></config-auth>";
    const std::string huge = body + std::string(11 * 1024 * 1024, 'x') + bodyEnd;
    std::string utf16;
    // A zero byte after each ASCII character is how UTF-16 stores it in little-endian order, and
    // the case below puts the matching byte order mark in front.
    for (const char c : body + "T" + bodyEnd) {
        utf16 += c;
        utf16 += '\0';
    }
    // Where a case carries a session token, reading it would replace kToken, so the token check in
    // the loop also shows that nothing was taken over. The expansion case is small on purpose: 10
    // letters, ten times 10, ten times 100, so 1000 in all, and is refused all the same. "UTF-7
    // alone" has a plain ASCII body and fails for its declared encoding only. The NUL case passes
    // the length 3 because the literal would otherwise end at the zero byte.
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"internal entity", "<!DOCTYPE config-auth [<!ENTITY t \"INJECTED\">]>" + body + "&t;" + bodyEnd},
        {"external entity",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE config-auth [<!ENTITY t SYSTEM \"file:///etc/hostname\">]>" + body +
             "&t;" + bodyEnd},
        {"external DTD", "<!-- c --><!DOCTYPE config-auth SYSTEM \"http://127.0.0.1:9/x.dtd\">" + body + "T" + bodyEnd},
        {"entity expansion",
         "<!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
         "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>" + body + "&c;" + bodyEnd},
        {"undeclared entity", body + "&t;" + bodyEnd},
        {"deep nesting", "<config-auth type=\"complete\">" + deep + deepEnd + "</config-auth>"},
        {"huge body", huge},
        {"UTF-16", "\xFF\xFE" + utf16},
        // Encodings in which the document type declaration is not spelled in
        // ASCII bytes.
        {"UTF-7",
         "<?xml version=\"1.0\" encoding=\"UTF-7\"?>+ADw-!DOCTYPE config-auth +AFs-+ADw-!ENTITY t +ACI-INJECTED"
         "+ACI-+AD4-+AF0-+AD4-+ADw-config-auth type=+ACI-complete+ACI-+AD4-+ADw-session-token+AD4-+ACY-t+ADs-"
         "+ADw-/session-token+AD4-+ADw-/config-auth+AD4-"},
        {"UTF-7 alone", "<?xml version='1.0' encoding = 'utf-7'?>" + body + "T" + bodyEnd},
        {"EBCDIC", std::string("\x4C\x6F\xA7\x94\x93\x40") + body + "T" + bodyEnd},
        {"NUL inside", body + std::string("T\0U", 3) + bodyEnd},
    };
    for (const auto& c : cases) {
        AggAuth agg;
        ASSERT_EQ(0, feed(agg, kComplete));
        log.clear();
        EXPECT_EQ(AGGAUTH_ERROR_FAILED_TO_PARSE_XML, feed(agg, c.reply)) << c.what;
        EXPECT_TRUE(log.has("Unable to process response from Gateway")) << c.what;
        EXPECT_EQ(kToken, agg.getSessionToken()) << c.what;
    }
}

// A form is bounded in its fields, the options of a field and its texts, a
// reply in its elements: exactly at a bound it is read, one past it refused.
TEST_F(ReplyReader, RepliesPastTheirBoundsAreRefusedAtTheBoundsAreRead)
{
    const auto request = [](const std::string& form) {
        return "<config-auth type=\"auth-request\"><auth id=\"main\"><form>" + form + "</form></auth></config-auth>";
    };
    // The second argument goes in front of each option, so a case can add white space between the
    // options without changing their number.
    const auto select = [](size_t options, const std::string& between) {
        std::string s = "<select name=\"group_list\">";
        for (size_t i = 0; i < options; ++i) {
            s += between + "<option>G" + std::to_string(i) + "</option>";
        }
        return s + "</select>";
    };
    // Each field gets its own name, f0, f1 and so on, so the count alone decides and no two fields
    // share a name.
    const auto inputs = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += "<input type=\"text\" name=\"f" + std::to_string(i) + "\"/>";
        }
        return s;
    };
    const auto attrs = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; ++i) {
            s += "<a" + std::to_string(i) + "/>";
        }
        return s;
    };
    // One input with n attributes (its name among them).
    const auto attributes = [](size_t n) {
        // The name attribute is the first of the n, so the loop starts at 1: for n = 3 the element
        // has name, x1 and x2.
        std::string s = "<input name=\"u\"";
        for (size_t i = 1; i < n; ++i) {
            s += " x" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
        }
        return s + "/>";
    };
    const size_t perElement = ReplyBounds::kMaxAttributesPerElement;
    const size_t options = ReplyBounds::kMaxOptionsPerField;
    const size_t fields = ReplyBounds::kMaxFormFields;
    const size_t text = ReplyBounds::kMaxFormTextBytes;
    // config-auth, config and custom-attr are three of the elements.
    const size_t elements = ReplyBounds::kMaxElements - 3;
    // Five short of the bound, because the entity and "abcd" add 1 + 4 characters and land exactly
    // on it, while "abcde" adds six and goes one past. Counting either piece alone would let both
    // cases through.
    const std::string long16k(text - 5, 'x');
    // The cases come mostly in pairs, at a bound and one past it. The text bound covers the whole
    // auth element, as the banner shows, but not the configuration, where four times that length
    // is read. The last case keeps each of its six fields within the option bound and is refused
    // for the elements they add up to.
    const struct {
        const char* what;
        std::string reply;
        const char* refusal;  // null: read
    } cases[] = {
        {"attributes at the bound", request(attributes(perElement)), nullptr},
        {"attributes past the bound", request(attributes(perElement + 1)), "an element holds more attributes"},
        // A form element of 120,000 attributes (1.2 MB) is refused before
        // the parser's pairwise comparison of them could start.
        {"a hostile form element", request(attributes(120000)), "an element holds more attributes"},
        {"options at the bound", request(select(options, "")), nullptr},
        {"options past the bound", request(select(options + 1, "")), "a field holds more options"},
        {"options with wide indentation", request(select(options, "\n" + std::string(40, ' '))), nullptr},
        {"fields at the bound", request(inputs(fields)), nullptr},
        {"fields past the bound", request(inputs(fields + 1)), "a form holds more fields"},
        {"a label at the bound", request("<input name=\"u\" label=\"" + std::string(text, 'l') + "\"/>"), nullptr},
        {"a label past the bound", request("<input name=\"u\" label=\"" + std::string(text + 1, 'l') + "\"/>"),
         "an attribute in the form is longer"},
        // Text in pieces (an entity splits it) counts whole.
        {"a text at the bound", request("<option>" + long16k + "&amp;abcd</option>"), nullptr},
        {"a text past the bound", request("<option>" + long16k + "&amp;abcde</option>"),
         "a text in the form is longer"},
        {"a banner past the bound", "<config-auth type=\"auth-request\"><auth id=\"main\"><banner>" +
                                        std::string(text + 1, 'b') + "</banner></auth></config-auth>",
         "a text in the form is longer"},
        {"long text outside the form", "<config-auth type=\"complete\"><config><x>" + std::string(4 * text, 'c') +
                                           "</x></config></config-auth>",
         nullptr},
        {"elements at the bound",
         "<config-auth type=\"complete\"><config><custom-attr>" + attrs(elements) + "</custom-attr></config>"
         "</config-auth>",
         nullptr},
        {"elements past the bound",
         "<config-auth type=\"complete\"><config><custom-attr>" + attrs(elements + 1) + "</custom-attr></config>"
         "</config-auth>",
         "it holds more elements"},
        {"options in many fields",
         request(select(options, "") + select(options, "") + select(options, "") + select(options, "") +
                 select(options, "") + select(options, "")),
         "it holds more elements"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        AggAuth agg;
        // Stores kToken first; the refused replies must leave it alone.
        ASSERT_EQ(0, feed(agg, kComplete));
        log.clear();
        XmlAggAuthMgr mgr;
        const long status = agg.processXML(c.reply, mgr, true);
        if (c.refusal == nullptr) {
            EXPECT_EQ(0, status);
            EXPECT_EQ(nullptr, mgr.boundsRefusal());
        } else {
            // A refusal has the same status as a reply that can't be parsed. Only the "Refused:"
            // part of the log line, or boundsRefusal on the manager, tells which bound was passed.
            EXPECT_EQ(AGGAUTH_ERROR_FAILED_TO_PARSE_XML, status);
            EXPECT_TRUE(log.has(std::string("Unable to process response from Gateway. Refused: ") + c.refusal));
            EXPECT_EQ(kToken, agg.getSessionToken());
        }
    }

    // The same bounds hold for a form read as a flat list.
    XmlIfcMgr flat;
    XmlParser parser(&flat);
    // The parser returns 0 even though the bound is passed. Someone who reads a form this way has
    // to ask boundsRefusal as well and must not go by the status alone.
    ASSERT_EQ(0, parser.parseXml(request(select(options + 1, "")), false));
    EXPECT_NE(nullptr, flat.boundsRefusal());
    ASSERT_EQ(0, parser.parseXml(request(select(options, "")), false));
    // The same list was refused a moment ago, so a null here shows that each parse starts with a
    // clean verdict.
    EXPECT_EQ(nullptr, flat.boundsRefusal());
}

TEST_F(ReplyReader, RepliesInAsciiTransparentEncodingsAreRead)
{
    // In each of these the markup is spelled in plain ASCII bytes. The last two rows add a byte
    // order mark with single quotes, and white space, a comment and a processing instruction with
    // no declaration at all.
    for (const char* decl : {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>",
                             "<?xml version=\"1.0\"?>", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding='US-ASCII'?>",
                             "\n \t<!-- comment --><?pi x?>"}) {
        AggAuth agg;
        EXPECT_EQ(0, feed(agg, std::string(decl) + "<config-auth type=\"complete\"><session-token>T</session-token>"
                                                  "</config-auth>"))
            << decl;
        EXPECT_EQ("T", agg.getSessionToken()) << decl;
    }
}

TEST_F(ReplyReader, MaskHidesEveryTokenIdAndPasswordOfARealReply)
{
    const std::string masked = AggAuth::Mask(kComplete);
    EXPECT_EQ(std::string::npos, masked.find(kToken));
    EXPECT_EQ(std::string::npos, masked.find("SID-77"));
    // The expected text is the original with just two values swapped, so the comparison also shows
    // that masking leaves every other byte alone, indentation and line breaks included.
    std::string expected = kComplete;
    expected.replace(expected.find(kToken), kToken.size(), "****");
    expected.replace(expected.find("SID-77"), 6, "****");
    EXPECT_EQ(expected, masked);
}

TEST_F(ReplyReader, MaskHidesEverySecretOfARequest)
{
    AggAuth agg;
    // Gives the object a session token and id, so that the reply built below has a session token
    // to hide.
    ASSERT_FALSE(agg.CreateConfigRequestXML("TOKEN-SECRET", "ID-SECRET").refused());
    // Each value to be hidden contains the word SECRET and the user name does not, so a single
    // search finds any leak and a masked user name would be noticed.
    TStrPairList answers{{"username", "alice"},           {"password", "PW-SECRET-1"},
                         {"new_password", "PW-SECRET-2"}, {"secondary_password", "PW-SECRET-3"},
                         {"answer", "PW-SECRET-4"},       {"kelp-watch-token", "PT-SECRET"}};
    const std::string reply = agg.CreateAuthReplyXML(answers, nullptr).text;
    // Guards against an empty success: if the answers never got into the reply, the search for
    // SECRET below would pass without testing anything.
    ASSERT_NE(std::string::npos, reply.find("PW-SECRET-4"));
    const std::string masked = AggAuth::Mask(reply);
    EXPECT_EQ(std::string::npos, masked.find("SECRET")) << masked;
    EXPECT_NE(std::string::npos, masked.find("<username>alice</username>")) << masked;
    EXPECT_NE(std::string::npos, masked.find("<session-token>****</session-token>")) << masked;
    // The neighbouring password elements are masked one by one; the text between the end of one
    // and the start of the next survives.
    EXPECT_NE(std::string::npos, masked.find("<password>****</password>\n<password>****</password>")) << masked;

    const std::string poll = agg.CreateAuthPollXML("SSO-SECRET", "HASH-SECRET", "sha256", {}).text;
    EXPECT_EQ(std::string::npos, AggAuth::Mask(poll).find("SECRET")) << AggAuth::Mask(poll);
}

TEST_F(ReplyReader, MaskEdgeCases)
{
    // Element names must match in full, so session-tokens and x-password are kept. An end tag
    // inside CDATA or a comment does not end the secret, and nested elements of the same name are
    // counted, so the outer one is hidden up to its own end tag. When the text breaks off,
    // everything from there is hidden, even a half-written attribute of the start tag. Elements
    // closed in themselves have nothing to hide and stay as they are.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"<session-token>t</session-token>", "<session-token>****</session-token>"},
        {"<session-token></session-token>", "<session-token>****</session-token>"},
        {"<session-token/><session-id />", "<session-token/><session-id />"},
        {"<session-token a=\"x>y\">t</session-token >", "<session-token a=\"x>y\">****</session-token >"},
        {"<a><session-id>1</session-id><b><session-id>2</session-id></b></a>",
         "<a><session-id>****</session-id><b><session-id>****</session-id></b></a>"},
        {"<session-token>cut off", "<session-token>****"},
        {"<password foo=\"sec", "<password****"},
        {"<password><![CDATA[a</password>b]]></password>x", "<password>****</password>x"},
        {"<password><!-- </password> -->s</password>", "<password>****</password>"},
        {"<password><password>a</password>b</password><c>d</c>", "<password>****</password><c>d</c>"},
        {"<session-tokens>keep</session-tokens><x-password>keep</x-password>",
         "<session-tokens>keep</session-tokens><x-password>keep</x-password>"},
        {"<!-- <session-token>in a comment --><session-id>i</session-id>",
         "<!-- <session-token>in a comment --><session-id>****</session-id>"},
        {"no markup at all", "no markup at all"},
        {"<", "<"},
        {"<!--", "<!--"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.out, AggAuth::Mask(c.in)) << c.in;
    }
}

// A failure's log line shows an excerpt of the reply: wherever it is cut,
// no byte of a secret gets into it, not even where the cut goes through a
// secret element's start tag, its content, a CDATA section inside it or
// its end tag; and the excerpt never passes its size.
TEST_F(ReplyReader, AnExcerptHidesEverySecretWhereverItIsCut)
{
    // The secrets alone are written in "Q" and "Z", which nothing else holds.
    const std::string reply =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config-auth client=\"vpn\" type=\"complete\">"
        "<session-id>QZQZQZ</session-id><session-token kind=\"a\">ZQQZZQZQQZ@ZQZQ</session-token>"
        "<auth><form><input type=\"password\" name=\"password\"/></form></auth>"
        "<password><![CDATA[QQ</password>ZZ]]>QZ</password><note>kept text</note>"
        "<sso-session>QQQQQQQQQQQQQQQQQQQQ</sso-session><!-- a comment --></config-auth>\n";
    const std::string whole = AggAuth::Mask(reply);
    ASSERT_EQ(std::string::npos, whole.find_first_of("QZ")) << whole;
    // Tries every length from nothing to one more than the reply has, so each byte is once the
    // place of the cut and a size beyond the end is covered too.
    for (size_t cut = 0; cut <= reply.size() + 1; ++cut) {
        SCOPED_TRACE(cut);
        const std::string excerpt = AggAuth::MaskExcerpt(reply, cut);
        // Checked on the result, because four asterisks can be longer than the piece of a secret
        // they stand for, and a cut just after a start tag leaves little room for them.
        EXPECT_LE(excerpt.size(), cut);
        EXPECT_EQ(std::string::npos, excerpt.find_first_of("QZ")) << excerpt;
        // Up to the first secret element the excerpt is the reply itself.
        const size_t plain = std::min(cut, reply.find("<session-id>") + 12);
        EXPECT_EQ(reply.substr(0, plain), excerpt.substr(0, plain));
    }
    // Cut nowhere, it is the masked reply; the default is what a log line shows.
    EXPECT_EQ(whole, AggAuth::MaskExcerpt(reply, reply.size()));
    // The filler alone is as long as the default excerpt, so the cut falls inside it and the
    // session token is never reached. The excerpt is then simply the first bytes of the text, with
    // no asterisks.
    const std::string big = std::string("<config-auth>") + std::string(AggAuth::kLogExcerptBytes, 'x') +
                            "<session-token>QZ</session-token></config-auth>";
    EXPECT_EQ(big.substr(0, AggAuth::kLogExcerptBytes), AggAuth::MaskExcerpt(big));
}

}  // namespace
