// The request documents the client sends, compared byte for byte with
// documents written by hand, and the client-side credential rules.
#include "Api/xml/AggAuth.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <thread>

#include "Api/xml/XmlAggAuthMgr.h"
#include "Api/xml/XmlAggAuthWriter.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "ProductVersion.h"
#include "support/CapturedLog.h"

using namespace testsupport;

namespace {

// The expected documents are joined from these pieces in document order. Each child element starts
// with its own newline, while a parent's closing tag follows its last child directly, so a moved
// newline in any piece breaks the byte comparison. Only the declaration has no leading newline.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
// The version text comes from the product header, so a version bump changes the expected documents
// along with the written ones.
const std::string kVersion = std::string("\n<version who=\"vpn\">") + VPN_CLIENT_VERSION + "</version>";
// This is the device element with no attributes, as written while no identity is set. Tests that
// set an identity and ask for version 2 spell out their own element.
const std::string kDevice = "\n<device-id>linux-64</device-id>";
// Expected only at the end of version 2 init documents. The last method carries the closing tag of
// the list on the same line.
const std::string kCapabilities =
    "\n<capabilities>"
    "\n<auth-method>multiple-cert</auth-method>"
    "\n<auth-method>single-sign-on</auth-method>"
    "\n<auth-method>single-sign-on-v2</auth-method>"
    "\n<auth-method>single-sign-on-external-browser</auth-method></capabilities>";
// Closes what root() opened; the document ends with a newline after the closing tag.
const std::string kEnd = "\n</config-auth>\n";

// Leaves the root element open after the version child, so the caller must append kEnd. With v2
// set, the aggregate-auth-version attribute follows type; without it the attribute is absent
// rather than "1".
std::string root(const std::string& type, bool v2 = false)
{
    return kDecl + "\n<config-auth client=\"vpn\" type=\"" + type + "\"" +
           (v2 ? " aggregate-auth-version=\"2\"" : "") + ">" + kVersion;
}

// An auth-request whose opaque element is for the gateway and whose form asks
// for a password change.
const std::string kAuthRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"auth-request\" aggregate-auth-version=\"2\">"
    "<opaque is-for=\"sg\"><tunnel-group>Eng</tunnel-group><auth-handle>77</auth-handle></opaque>"
    "<auth id=\"password_new\"><message>Change your password</message>"
    "<form><input type=\"text\" name=\"username\" label=\"Username:\"></input>"
    "<input type=\"password\" name=\"password\" label=\"Password:\"></input></form></auth>"
    "</config-auth>";
// The opaque content of kAuthRequest in the writer's layout, one element per line. The two must
// change together: the attribute, the child order and the values are all echoed back to the
// gateway.
const std::string kOpaqueEcho =
    "\n<opaque is-for=\"sg\">"
    "\n<tunnel-group>Eng</tunnel-group>"
    "\n<auth-handle>77</auth-handle></opaque>";

// Supplies the session id and token that later documents must repeat. It has no opaque element, so
// a test that feeds it after kAuthRequest also shows that the earlier opaque element survives such
// a reply.
const std::string kComplete =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<config-auth client=\"vpn\" type=\"complete\" aggregate-auth-version=\"2\">"
    "<session-id>SID-42</session-id><session-token>TOK-0123456789</session-token>"
    "<auth id=\"success\"><message>Welcome</message></auth></config-auth>";

// The text of a document that must have been built whole.
std::string text(const AggAuthDocument& document)
{
    // EXPECT is used because the ASSERT macros need a function returning void. On a refusal the
    // test is marked failed with the field's name and the comparison still runs on whatever text
    // there is.
    EXPECT_FALSE(document.refused()) << document.refusedField;
    return document.text;
}

// Each test gets a new fixture object, but the device identity is static in the writer and
// outlives it. Clearing it before and after each test keeps the tests independent of their order
// and leaves nothing behind for other suites in the same process.
class AggAuthDocuments : public ::testing::Test {
protected:
    void SetUp() override { clearDeviceIdentity(); }
    void TearDown() override { clearDeviceIdentity(); }
    static void clearDeviceIdentity()
    {
        // An empty attribute list and an empty MAC list bring back the bare element of kDevice.
        XmlAggAuthWriter::setDeviceIdentity({}, {});
    }
    // Plays a gateway reply into the client object. A failed ASSERT here returns only from this
    // helper, so the calling test goes on and its later comparisons may fail as well.
    void feed(AggAuth& agg, const std::string& reply)
    {
        // The manager lives for one call only. What a later document repeats from this reply must
        // therefore not depend on this manager still existing.
        XmlAggAuthMgr mgr;
        ASSERT_EQ(0, agg.processXML(reply, mgr, true));
    }
    CapturedLog log;
};

TEST_F(AggAuthDocuments, InitVersionOneHasOnlyVersionAndPlainDeviceId)
{
    AggAuth agg;
    // The identity is set on purpose: the expected text holds neither the unique-id nor the MAC,
    // which shows that version 1 leaves them out even when they are known.
    agg.SetQVIdexParameters({{"unique-id", "U1"}}, {{"00-0c-29-aa-bb-cc", true}});
    const std::string expected = root("init") + kDevice + kEnd;
    EXPECT_EQ(expected, text(agg.CreateInitXML(AGGAUTH_VERSION_1)));
    // Only the exact text "2" asks for version 2.
    EXPECT_EQ(expected, text(agg.CreateInitXML(std::string("2 "))));
    // An empty version string counts as version 1, not as an error. The check after it shows that
    // this fallback is also the version the object remembers.
    EXPECT_EQ(expected, text(agg.CreateInitXML(std::string(""))));
    EXPECT_EQ(AGGAUTH_VERSION_1, agg.GetAggAuthVersion());
}

// The identity is shared by every connection manager of the process: one
// sets it while another writes its documents.
TEST_F(AggAuthDocuments, IdentitySetOnOneThreadWhileAnotherWritesInitDocuments)
{
    // The setter has its own AggAuth objects, so the two threads share only the writer's static
    // identity. The changing id and the flipping public flag make each round store something
    // different from the round before.
    std::thread setter([] {
        for (int i = 0; i < 200; ++i) {
            AggAuth agg;
            agg.SetQVIdexParameters({{"unique-id", "U" + std::to_string(i)}}, {{"00-0c-29-aa-bb-cc", i % 2 == 0}});
        }
    });
    AggAuth agg;
    for (int i = 0; i < 200; ++i) {
        // Only the start of the element is checked, since the other thread may have stored any
        // round's identity, or none yet. EXPECT matters too: an ASSERT would leave the test before
        // the join, and destroying a joinable thread ends the process.
        EXPECT_NE(std::string::npos, text(agg.CreateInitXML(AGGAUTH_VERSION_2)).find("<device-id"));
    }
    setter.join();
}

TEST_F(AggAuthDocuments, InitVersionTwoCarriesDeviceIdentityMacsGroupsAndCapabilities)
{
    AggAuth agg;
    // Attributes and MACs are handed over out of order and come out sorted: platform-version is
    // given first but computer-name is written first, and the address ending in 11-22-33 precedes
    // the one ending in aa-bb-cc. Only a public interface gets the public-interface attribute.
    agg.SetQVIdexParameters({{"platform-version", "6.1.0"},
                             {"device-type", "VMware Virtual Platform"},
                             {"unique-id", "A1B2"},
                             {"unique-id-global", "C3D4"},
                             {"computer-name", "ws-01"}},
                            {{"00-0c-29-aa-bb-cc", true}, {"00-0c-29-11-22-33", false}});
    // The group is passed raw. The writer does the escaping, so the ampersand appears as an entity
    // in the expected text.
    agg.SetInitXMLParameters("Eng & Ops", "https://vpn.example/eng");

    const std::string expected =
        root("init", true) +
        "\n<device-id computer-name=\"ws-01\" device-type=\"VMware Virtual Platform\" platform-version=\"6.1.0\""
        " unique-id=\"A1B2\" unique-id-global=\"C3D4\">linux-64</device-id>"
        "\n<mac-address-list>"
        "\n<mac-address>00-0c-29-11-22-33</mac-address>"
        "\n<mac-address public-interface=\"true\">00-0c-29-aa-bb-cc</mac-address></mac-address-list>"
        "\n<group-select>Eng &amp; Ops</group-select>"
        "\n<group-access>https://vpn.example/eng</group-access>" +
        kCapabilities + kEnd;
    EXPECT_EQ(expected, text(agg.CreateInitXML(std::string("2"))));
    EXPECT_EQ(AGGAUTH_VERSION_2, agg.GetAggAuthVersion());
    // Relies on the call above having stored version 2 in the object. The equal text also shows
    // that writing an init uses up neither the identity nor the group settings.
    EXPECT_EQ(expected, text(agg.CreateInitXMLusingCachedAggAuthVersion()));

    // A later pair of the same name replaces the earlier one; no MACs, no list.
    agg.SetQVIdexParameters({{"unique-id", "old"}, {"computer-name", "c"}, {"unique-id", "new"}}, {});
    // Empty strings remove both settings: the next document has no group-select and no
    // group-access element, rather than empty ones.
    agg.SetInitXMLParameters("", "");
    EXPECT_EQ(root("init", true) + "\n<device-id computer-name=\"c\" unique-id=\"new\">linux-64</device-id>" +
                  kCapabilities + kEnd,
              text(agg.CreateInitXML(AGGAUTH_VERSION_2)));
}

TEST_F(AggAuthDocuments, InitEchoesTheSavedOpaqueElementAndForgetsTheSession)
{
    AggAuth agg;
    // The order follows a real login: the request brings the opaque element, then the completion
    // brings the session. The ASSERT below proves a token was held, so the empty token after the
    // init means it was dropped.
    feed(agg, kAuthRequest);
    feed(agg, kComplete);
    ASSERT_EQ("TOK-0123456789", agg.getSessionToken());
    // Starting a new init discards the session id and token but keeps the opaque element.
    EXPECT_EQ(root("init") + kDevice + kOpaqueEcho + kEnd, text(agg.CreateInitXML(AGGAUTH_VERSION_1)));
    EXPECT_EQ("", agg.getSessionToken());
    EXPECT_EQ("", agg.getSessionId());
}

TEST_F(AggAuthDocuments, AuthReplyWithPasswordAndNewPassword)
{
    AggAuth agg;
    agg.SetAggAuthVersion(AGGAUTH_VERSION_2);
    feed(agg, kAuthRequest);
    // The answers mix values to send with values that only serve the client's own checks.
    // verify_password and password_min must not appear in the reply, while group_list and
    // kelp-watch-token are written outside the auth element.
    TStrPairList answers{
        {"username", "alice"},      {"password", "old<pw"},   {"new_password", "n3w&pw\"'"},
        {"verify_password", "n3w&pw\"'"}, {"password_min", "4"}, {"group_list", "Eng"},
        {"kelp-watch-token", "PT-1"}, {"secondary_username", "bob"}, {"secondary_password", "s3c>"},
    };
    const std::string reply = text(agg.CreateAuthReplyXML(answers, nullptr));
    // Both password and new_password become elements named password, so only their order tells the
    // old one from the new one: old first, new second. The session elements are present though
    // empty, because no session exists yet.
    const std::string expected = root("auth-reply", true) + kDevice +
                                 "\n<session-token></session-token>"
                                 "\n<session-id></session-id>" +
                                 kOpaqueEcho +
                                 "\n<auth>"
                                 "\n<username>alice</username>"
                                 "\n<password>old&lt;pw</password>"
                                 "\n<password>n3w&amp;pw&quot;&apos;</password>"
                                 "\n<secondary_username>bob</secondary_username>"
                                 "\n<secondary_password>s3c&gt;</secondary_password></auth>"
                                 "\n<kelp-watch-token>PT-1</kelp-watch-token>"
                                 "\n<group-select>Eng</group-select>" +
                                 kEnd;
    EXPECT_EQ(expected, reply);

    // The group answered becomes the group of the next init.
    EXPECT_EQ(root("init", true) + kDevice + kOpaqueEcho + "\n<group-select>Eng</group-select>" + kCapabilities +
                  kEnd,
              text(agg.CreateInitXML(AGGAUTH_VERSION_2)));
}

TEST_F(AggAuthDocuments, AuthReplyBeforeAnyRequestCarriesAnEmptyOpaqueElement)
{
    AggAuth agg;
    // answer and pin are also written as password elements, here 42 and then 1234. verify_pin and
    // net_access are dropped. Unlike an init or a logout, the reply keeps an opaque element even
    // when there is nothing to echo.
    TStrPairList answers{{"answer", "42"}, {"pin", "1234"}, {"verify_pin", "1234"}, {"net_access", "x"}};
    const std::string reply = text(agg.CreateAuthReplyXML(answers, nullptr));
    EXPECT_EQ(root("auth-reply") + kDevice +
                  "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>"
                  "\n<auth>\n<password>42</password>\n<password>1234</password></auth>" +
                  kEnd,
              reply);
}

// A document is built whole or not at all: an answer the request cannot
// carry (a byte that is no XML character, a form field whose name is no XML
// name) refuses the whole document, which then has no text, and names the
// field; the value never reaches the document or the log.
TEST_F(AggAuthDocuments, AnAnswerTheRequestCannotCarryRefusesTheWholeDocument)
{
    // Each value that must stay out of the log contains the word SECRET, so one search covers all
    // rows. The row with a NUL gives its length, 6 + 1 + 1 = 8, because a plain literal would end
    // at the NUL and be a valid value. The split literal in the ESC name stops the hex escape from
    // taking in the following b.
    const struct {
        const char* what;
        TStrPairList answers;
        // The name the refusal must report. A field name is quoted only if it is printable ASCII
        // and not empty; the empty name, the one with an ESC and the Latin-1 one are reported by a
        // general phrase, so those bytes do not reach the report.
        const char* field;
    } rows[] = {
        {"Latin-1 password", {{"username", "alice"}, {"password", "SECRET-caf\xe9"}}, "password"},
        {"ESC in the user name", {{"username", "SECRET\x1b[2J"}, {"password", "pw"}}, "username"},
        {"NUL in a new password", {{"new_password", std::string("SECRET\0x", 8)}}, "new_password"},
        {"a control byte in an answer", {{"answer", "SECRET\x01"}}, "answer"},
        {"overlong UTF-8 in a second password", {{"secondary_password", "SECRET\xc0\xaf"}}, "secondary_password"},
        {"a field name with a blank", {{"user name", "SECRET-1"}, {"ok", "v"}}, "user name"},
        {"a field name that is markup", {{"x><injected", "SECRET-2"}}, "x><injected"},
        {"an empty field name", {{"", "SECRET-3"}}, "a field of the form"},
        {"a field name with an ESC", {{"a\x1b" "b", "SECRET-4"}}, "a field of the form"},
        {"a Latin-1 field name", {{"caf\xe9", "SECRET-5"}}, "a field of the form"},
        {"a Latin-1 group", {{"username", "alice"}, {"group_list", "SECRET-Ing\xe9"}}, "group"},
        {"a Latin-1 posture token", {{"kelp-watch-token", "SECRET-\xff"}}, "posture token"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (const AGGAUTH_VERSION version : {AGGAUTH_VERSION_1, AGGAUTH_VERSION_2}) {
            AggAuth agg;
            agg.SetAggAuthVersion(version);
            TStrPairList answers = row.answers;
            // Cleared for each version, so the refusal line must come from this reply and not from
            // an earlier row.
            log.clear();
            // text() is not used here, since it would fail the test on the refusal that is
            // expected.
            const AggAuthDocument reply = agg.CreateAuthReplyXML(answers, nullptr);
            EXPECT_TRUE(reply.refused());
            EXPECT_EQ(row.field, reply.refusedField);
            EXPECT_EQ(0u, reply.text.length());
            EXPECT_TRUE(log.has("The auth-reply request is refused"));
            EXPECT_FALSE(log.has("SECRET"));

            // The poll goes through the same refusal with the same answers. The log is not cleared
            // in between, so the last search for SECRET covers both documents.
            const AggAuthDocument poll = agg.CreateAuthPollXML("s", "h", "sha256", answers);
            EXPECT_TRUE(poll.refused());
            EXPECT_EQ(0u, poll.text.length());
            EXPECT_FALSE(log.has("SECRET"));
        }
    }
    // The same answers, carried, make a whole document.
    AggAuth agg;
    // The accepted counterpart: the accented letter is proper two-byte UTF-8, and tab, carriage
    // return and line feed are the control characters XML 1.0 allows.
    TStrPairList good{{"username", "jos\xc3\xa9"}, {"password", "tab\tcr\rlf\n"}, {"group_list", "R&D"}};
    const AggAuthDocument reply = agg.CreateAuthReplyXML(good, nullptr);
    EXPECT_FALSE(reply.refused());
    // The carriage return must be written as a character reference, because an XML parser turns a
    // bare one into a line feed and the gateway would then see a different password. Tab and line
    // feed stay as they are.
    EXPECT_NE(std::string::npos, static_cast<const std::string&>(reply.text).find("<password>tab\tcr&#13;lf\n</password>"));
}

// The group the user asked for goes into every init: one the request cannot
// carry refuses the init rather than leave the gateway to pick a group. The
// agent's description of the machine is checked where it is set: what no
// attribute can carry is left out with a log line, and the init goes on.
TEST_F(AggAuthDocuments, AnInitIsRefusedForItsGroupButNotForTheMachinesDescription)
{
    AggAuth agg;
    // The lone Latin-1 byte is not valid UTF-8, so both protocol versions must refuse.
    agg.SetInitXMLParameters("Ing\xe9nierie", "");
    for (const AGGAUTH_VERSION version : {AGGAUTH_VERSION_1, AGGAUTH_VERSION_2}) {
        const AggAuthDocument init = agg.CreateInitXML(version);
        EXPECT_TRUE(init.refused());
        EXPECT_EQ("group", init.refusedField);
        EXPECT_EQ(0u, init.text.length());
        // The certificate-failure document is an init too, so the same group refuses it.
        const AggAuthDocument certFail = agg.CreateCertFailXML();
        EXPECT_EQ("group", certFail.refusedField);
    }
    // The group is emptied so that the URL is the only bad value left and must be the one named.
    agg.SetInitXMLParameters("", "https://vpn.example.com/\x1b");
    EXPECT_EQ("group URL", agg.CreateInitXML(AGGAUTH_VERSION_2).refusedField);

    log.clear();
    // One bad entry of each kind: a value with a Latin-1 byte, a name with a blank, a value with a
    // control byte and a MAC with an ESC. Only unique-id and the first MAC are left for the init
    // below.
    XmlAggAuthWriter::setDeviceIdentity({{"computer-name", "PC-\xe9"},
                                         {"bad name", "x"},
                                         {"unique-id", "U1"},
                                         {"device-type", "laptop\x07"}},
                                        {{"00-11-22-33-44-55", true}, {"66-77\x1b", false}});
    // Checked before any document is made, which shows that the filtering happens when the
    // identity is set.
    EXPECT_TRUE(log.has("left out of the requests"));
    // Replaces the bad URL from above; otherwise the init would still be refused and the identity
    // could not be examined.
    agg.SetInitXMLParameters("Eng", "");
    const std::string init = text(agg.CreateInitXML(AGGAUTH_VERSION_2));
    EXPECT_NE(std::string::npos, init.find("\n<device-id unique-id=\"U1\">linux-64</device-id>")) << init;
    EXPECT_NE(std::string::npos,
              init.find("\n<mac-address-list>\n<mac-address public-interface=\"true\">00-11-22-33-44-55</mac-address>"
                        "</mac-address-list>"))
        << init;
}

TEST_F(AggAuthDocuments, AuthPollWritesEveryAnswerUnderItsOwnName)
{
    AggAuth agg;
    feed(agg, kAuthRequest);
    // Unlike the reply, the poll keeps verify_pin and does not rename the answers to password.
    // group_list is the exception: it still becomes the group-select element after auth.
    const std::string poll = text(agg.CreateAuthPollXML("sso&1", "hash", "sha256",
                                                        {{"password", "p"}, {"verify_pin", "v"}, {"group_list", "G"}}));
    // The document is version 1 although kAuthRequest announces version 2. Reading a reply does
    // not raise the version the client writes; that takes SetAggAuthVersion or an init.
    EXPECT_EQ(root("auth-poll") + kDevice + "\n<session-token></session-token>\n<session-id></session-id>" +
                  kOpaqueEcho +
                  "\n<auth>\n<sso-session>sso&amp;1</sso-session>\n<sso-session-hash>hash</sso-session-hash>"
                  "\n<sso-hash-method>sha256</sso-hash-method>\n<password>p</password>\n<verify_pin>v</verify_pin>"
                  "</auth>\n<group-select>G</group-select>" +
                  kEnd,
              poll);
}

TEST_F(AggAuthDocuments, LogoutWithTokenThenWithout)
{
    AggAuth agg;
    feed(agg, kAuthRequest);
    feed(agg, kComplete);
    // The token and id are written first and forgotten afterwards, together with the opaque
    // element. A second logout therefore has only the device and the reason, with the session
    // elements left out rather than empty.
    EXPECT_EQ(root("logout") + kDevice +
                  "\n<logout-reason>User Requested</logout-reason>"
                  "\n<session-token>TOK-0123456789</session-token>"
                  "\n<session-id>SID-42</session-id>" +
                  kOpaqueEcho + kEnd,
              text(agg.CreateLogoutXML("User Requested")));
    EXPECT_EQ("", agg.getSessionToken());
    // Neither the session nor the old opaque element comes back.
    EXPECT_EQ(root("logout") + kDevice + "\n<logout-reason>User Requested</logout-reason>" + kEnd,
              text(agg.CreateLogoutXML("User Requested")));
}

TEST_F(AggAuthDocuments, AckConfigRequestAndCertificateFailure)
{
    AggAuth agg;
    EXPECT_EQ(root("ack") + kDevice + kEnd, text(agg.CreateAckXML()));

    // The two arguments are both written and stored as the current session, as the getters below
    // confirm. No request has been read yet, and these two document types then carry no opaque
    // element at all.
    EXPECT_EQ(root("config-request") + kDevice +
                  "\n<session-token>T2</session-token>"
                  "\n<session-id>S2</session-id>" +
                  kEnd,
              text(agg.CreateConfigRequestXML("T2", "S2")));
    EXPECT_EQ("T2", agg.getSessionToken());
    EXPECT_EQ("S2", agg.getSessionId());

    agg.SetAggAuthVersion(AGGAUTH_VERSION_2);
    agg.SetInitXMLParameters("Eng", "");
    // Fed only now, so that the certificate-failure document has an opaque element to echo while
    // the session T2/S2 from the config request is still held.
    feed(agg, kAuthRequest);
    EXPECT_EQ(root("init", true) + kDevice + kOpaqueEcho +
                  "\n<client-cert-fail></client-cert-fail>"
                  "\n<group-select>Eng</group-select>" +
                  kCapabilities + kEnd,
              text(agg.CreateCertFailXML()));
    // This is the difference from CreateInitXML, which writes the same type of document but drops
    // the session.
    EXPECT_EQ("T2", agg.getSessionToken()) << "the certificate-failure document keeps the session";
}

// A null argument skips the setter, so the field stays unset instead of being set to an empty
// string. The caller owns the returned object and must delete it.
CCertificateInfoTlv* certificate(const char* store, const char* base64, const char* format, const char* signature,
                                 const char* hash)
{
    auto* info = new CCertificateInfoTlv();
    if (store != nullptr) {
        info->SetCertStoreMultiCertAuth(store);
    }
    if (base64 != nullptr) {
        info->SetCertBase64(base64);
    }
    if (format != nullptr) {
        info->SetCertFormat(format);
    }
    if (signature != nullptr) {
        info->SetCertAuthSignatureBase64(signature);
    }
    if (hash != nullptr) {
        info->SetCertAuthSignatureHashAlg(hash);
    }
    return info;
}

TEST_F(AggAuthDocuments, ClientCertificateChainsOnlyInVersionTwo)
{
    // Only the first entry is complete. The others are a null pointer, one without certificate
    // data, one without a store and one without a hash algorithm. Each must be skipped without
    // spoiling the rest of the reply.
    std::list<CCertificateInfoTlv*> certs{
        certificate("machine", "TUlJQg==", "pkcs7", "c2ln", "sha256"),
        nullptr,
        certificate("user", nullptr, nullptr, nullptr, nullptr),
        certificate(nullptr, "TUlJQw==", "pkcs7", "c2ln", "sha256"),
        certificate("user", "TUlJRA==", "pkcs7", "c2ln", nullptr),
    };
    // Must run before the push_back below, while back() is still the entry without a hash
    // algorithm.
    certs.back()->SetCertExchangedViaProtocol(false);
    // A certificate already exchanged via the protocol needs only its store name; its chain holds
    // a marker element instead of data and signature.
    CCertificateInfoTlv* viaProtocol = certificate("user", nullptr, nullptr, nullptr, nullptr);
    viaProtocol->SetCertExchangedViaProtocol(true);
    certs.push_back(viaProtocol);

    AggAuth agg;
    TStrPairList answers{{"username", "u"}};
    std::string reply = text(agg.CreateAuthReplyXML(answers, &certs));
    // The searched text is the common start of the chain, certificate, signature and marker
    // element names, so one search shows that version 1 writes none of them.
    EXPECT_EQ(std::string::npos, reply.find("client-cert")) << reply;

    agg.SetAggAuthVersion(AGGAUTH_VERSION_2);
    reply = text(agg.CreateAuthReplyXML(answers, &certs));
    // Of six list entries two give a chain, in list order, and both stand inside auth after the
    // user name.
    EXPECT_EQ(root("auth-reply", true) + kDevice +
                  "\n<session-token></session-token>\n<session-id></session-id>\n<opaque></opaque>"
                  "\n<auth>\n<username>u</username>"
                  "\n<client-cert-chain cert-store=\"machine\">"
                  "\n<client-cert cert-format=\"pkcs7\">TUlJQg==</client-cert>"
                  "\n<client-cert-auth-signature hash-algorithm-chosen=\"sha256\">c2ln</client-cert-auth-signature>"
                  "</client-cert-chain>"
                  "\n<client-cert-chain cert-store=\"user\">"
                  "\n<client-cert-sent-via-protocol></client-cert-sent-via-protocol></client-cert-chain></auth>" +
                  kEnd,
              reply);
    // The three messages match the three incomplete entries: no data, no store, no hash algorithm.
    EXPECT_TRUE(log.has("client-cert is required for the client-cert-chain"));
    EXPECT_TRUE(log.has("cert-store attribute is required for the client-cert-chain."));
    EXPECT_TRUE(log.has("hash-algorithm-chosen attribute is required for the client-cert-auth-signature"));
    // The replies do not take over the certificates, so the test frees them after the last use.
    // Deleting the null entry does nothing.
    for (CCertificateInfoTlv* info : certs) {
        delete info;
    }
}

class VerifyCredentials : public ::testing::Test {
protected:
    // The rules depend on the id of the form last received, so a minimal request with that id is
    // read first. The form itself is empty: limits such as password_min come in through the
    // answers.
    long verify(const char* formId, const TStrPairList& answers)
    {
        AggAuth agg;
        XmlAggAuthMgr mgr;
        const std::string request = std::string("<config-auth type=\"auth-request\"><auth id=\"") + formId +
                                    "\"><form></form></auth></config-auth>";
        EXPECT_EQ(0, agg.processXML(request, mgr, true));
        return agg.verifyCredentials(answers);
    }
    CapturedLog log;
};

TEST_F(VerifyCredentials, NewAndExpiringPasswords)
{
    // A null logLine means the log is not checked, not that it must be empty. The minimum is
    // inclusive: abcd passes with 4, abc does not. A trailing blank counts as a difference. Two
    // empty passwords pass on the expiring form even with a minimum of 8, but on password_new a
    // minimum of 1 rejects them. The login form is not checked, so a and b pass.
    const struct {
        const char* form;
        TStrPairList answers;
        long expected;
        const char* logLine;
    } cases[] = {
        {"password_new", {{"new_password", "abcd"}, {"verify_password", "abcd"}, {"password_min", "4"}}, 0, nullptr},
        {"password_new", {{"new_password", "abcd"}, {"verify_password", "abce"}}, AGGAUTH_ERROR_PASSWORDS_DONT_MATCH,
         "Passwords do not match."},
        {"password_new", {{"new_password", "abcd"}, {"verify_password", "abcd "}}, AGGAUTH_ERROR_PASSWORDS_DONT_MATCH,
         "Passwords do not match."},
        {"password_new", {{"new_password", "abc"}, {"verify_password", "abc"}, {"password_min", "4"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT, "The new password is too short"},
        // The last pair of a name counts.
        {"password_new", {{"new_password", "x"}, {"new_password", "abcd"}, {"verify_password", "abcd"}}, 0, nullptr},
        {"password_expiring", {{"new_password", ""}, {"verify_password", ""}, {"password_min", "8"}}, 0, nullptr},
        {"password_expiring", {{"new_password", "a"}, {"verify_password", ""}}, AGGAUTH_ERROR_PASSWORDS_DONT_MATCH,
         "Passwords do not match."},
        {"password_new", {{"new_password", ""}, {"verify_password", ""}, {"password_min", "1"}},
         AGGAUTH_ERROR_PASSWORD_TOO_SHORT, "The new password is too short"},
        {"login", {{"new_password", "a"}, {"verify_password", "b"}}, 0, nullptr},
    };
    for (const auto& c : cases) {
        // Without this, a message left by an earlier row could satisfy the check, since several
        // rows expect the same text.
        log.clear();
        EXPECT_EQ(c.expected, verify(c.form, c.answers)) << c.form;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.has(c.logLine)) << c.logLine;
        }
    }
}

TEST_F(VerifyCredentials, PinRules)
{
    // Puts the pin first and the rules last; the failure message further down relies on the pin
    // being the front pair.
    auto pin = [](const char* value, const char* verify, const TStrPairList& rules) {
        TStrPairList answers{{"pin", value}, {"verify_pin", verify}};
        answers.insert(answers.end(), rules.begin(), rules.end());
        return answers;
    };
    // Both sets allow 4 to 8 characters and differ only in pin_type: 0 admits digits, 1 admits
    // digits and letters.
    const TStrPairList digits{{"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "0"}};
    const TStrPairList alnum{{"pin_min", "4"}, {"pin_max", "8"}, {"pin_type", "1"}};
    // The same pin 12a4 fails under digits and passes under alnum, while the dash in 12-4 fails
    // even there. Nine characters exceed the maximum of 8, yet fourteen pass when no pin_max is
    // given. An unknown pin_type such as 7 sets no character rule, so ab-cd passes, its 5
    // characters being within the maximum of 9.
    const struct {
        TStrPairList answers;
        long expected;
        const char* logLine;
    } cases[] = {
        {pin("1234", "1234", digits), 0, nullptr},
        {pin("12a4", "12a4", digits), AGGAUTH_ERROR_PIN_INVALID_CHARACTERS, "The pin can contain digits only."},
        {pin("12a4", "12a4", alnum), 0, nullptr},
        {pin("12-4", "12-4", alnum), AGGAUTH_ERROR_PIN_INVALID_CHARACTERS,
         "The pin can contain only digits and letters."},
        {pin("1234", "123", digits), AGGAUTH_ERROR_PINS_DONT_MATCH, "Pins do not match."},
        {pin("123", "123", digits), AGGAUTH_ERROR_PIN_TOO_SHORT, "The new pin is too short"},
        {pin("123456789", "123456789", digits), AGGAUTH_ERROR_PIN_TOO_LONG, "The new pin is too long"},
        // A form without a maximum or a character rule sets none.
        {pin("12345678901234", "12345678901234", {{"pin_min", "4"}}), 0, nullptr},
        {pin("ab-cd", "ab-cd", {}), 0, nullptr},
        {pin("ab-cd", "ab-cd", {{"pin_type", "7"}, {"pin_max", "9"}}), 0, nullptr},
    };
    for (const auto& c : cases) {
        log.clear();
        // All rows use the same form id, so the pin itself is printed to tell which row failed.
        EXPECT_EQ(c.expected, verify("userpin", c.answers)) << c.answers.front().second;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.has(c.logLine)) << c.logLine;
        }
    }
}

}  // namespace
