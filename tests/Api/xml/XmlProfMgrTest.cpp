// The profile reader on real files: text gathering and trimming, routing of
// list items by position, the host entry's value table, and refusal of a
// document that is not well-formed.
#include "Api/xml/XmlProfMgr.h"

#include <functional>

#include <gtest/gtest.h>

#include "Api/xml/ProfileFiles.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"

using profiles::document;
using profiles::load;
using Strings = std::list<std::string>;
using testsupport::CapturedLog;

TEST(XmlProfMgr, ElementTextIsGatheredWholeAndTrimmedAtTheEnd)
{
    TempDir dir;
    // Entities and CDATA make the parser hand the text over in pieces; the
    // entry must still see it once, whole.
    const std::string path = dir.write(
        "p.xml", document("", "<HostEntry>\n"
                              "  <HostName>Head &amp; Tail<![CDATA[ <x> ]]> \t\r\n </HostName>\n"
                              "  <HostAddress>  host1  </HostAddress>\n"
                              "  <UserGroup> \n\t </UserGroup>\n"
                              "  <IKEIdentity>&#65;&#x42;C</IKEIdentity>\n"
                              "</HostEntry>"));
    auto p = load(path);
    ASSERT_EQ(0, p->status);
    ASSERT_EQ(1u, p->entries.size());
    // Trimming works on the joined text, not on the pieces. The parts "Head & Tail", " <x> " and
    // the white space after the CDATA block are put together first; then the blank that ends the
    // CDATA block goes along with the tab and line break after it, while the one before "<x>"
    // stays.
    EXPECT_EQ("Head & Tail <x>", p->entry(0).getHostName());
    // Trimming is at the end alone: the two leading blanks survive and the two trailing ones go.
    EXPECT_EQ("  host1", p->entry(0).getHostAddress());
    EXPECT_EQ("", p->entry(0).getUserGroup());
    // Decimal 65 is "A" and hexadecimal 42 is "B"; the plain "C" after them must join the same
    // value.
    EXPECT_EQ("ABC", p->entry(0).getIKEIdentity());
}

TEST(XmlProfMgr, ParentTextEndsAtItsFirstChildAndArrivesAfterIt)
{
    TempDir dir;
    const std::string path = dir.write(
        "p.xml", document("", "<HostEntry>"
                              "<PrimaryProtocol>IPsec  <StandardAuthenticationOnly>true</StandardAuthenticationOnly>"
                              " trailing words</PrimaryProtocol>"
                              "<HostName>first<HostAddress>a.example.com</HostAddress>second</HostName>"
                              "</HostEntry>"));
    auto p = load(path);
    ASSERT_EQ(0, p->status);
    const HostProfile& e = p->entry(0);
    // The text is "IPsec" plus two blanks before the child and " trailing words" after it. If the
    // later part were added, the value would no longer be a known protocol and would fall back to
    // SSL, so this line also guards the cut at the first child.
    EXPECT_EQ("IPsec", e.getPrimaryProtocol());
    EXPECT_TRUE(e.getStandardAuthOnly());
    // "second" comes after the child element and is dropped, while the child's own text still
    // reaches the address although it sits inside HostName.
    EXPECT_EQ("first", e.getHostName());
    EXPECT_EQ("a.example.com", e.getHostAddress());
}

TEST(XmlProfMgr, ListItemsAreRoutedByPosition)
{
    TempDir dir;
    const std::string path = dir.write(
        "p.xml",
        document("<BackupServerList><HostAddress>wide1</HostAddress><Server>wide2</Server></BackupServerList>"
                 "<CertificatePinList><Pin Subject=\"s\">pinA</Pin></CertificatePinList>"
                 "<AlwaysConnectDomainList><D>ignored.example.com</D></AlwaysConnectDomainList>",
                 "<HostEntry>"
                 "<HostName>h</HostName><HostAddress>h.example.com</HostAddress>"
                 "<BackupServerList><HostAddress>server1</HostAddress><HostAddress>server2</HostAddress>"
                 "</BackupServerList>"
                 "<CertificatePinList><Pin Thumbprint=\"ignored\">pin1</Pin><Pin>pin2</Pin></CertificatePinList>"
                 "<CAURL Thumbprint=\"T\">http://ca</CAURL>"
                 "<HostAddress Thumbprint=\"not-here\">h2.example.com</HostAddress>"
                 "<AlwaysConnectDomainList><D>outside.example.com</D></AlwaysConnectDomainList>"
                 "<MobileHostEntryInfo><NeverConnectDomainList><D>never.example.com</D></NeverConnectDomainList>"
                 "<ConnectIfNeededDomainList><D>n1</D><D>n2</D></ConnectIfNeededDomainList>"
                 "</MobileHostEntryInfo>"
                 "</HostEntry>"
                 "<hostentry><HostName>lower case</HostName></hostentry>"
                 "<HostEntry><HostName>second</HostName></HostEntry>"));
    auto p = load(path);
    ASSERT_EQ(0, p->status);
    // The document holds three such elements, but names are compared with their case, so
    // "hostentry" does not count.
    ASSERT_EQ(2u, p->entries.size());
    HostProfile& e = p->entry(0);
    // The lower-case element follows directly after this entry, so a reader that let its HostName
    // through could overwrite "h" here.
    EXPECT_EQ("h", e.getHostName());
    // List items named HostAddress do not replace the entry's own address.
    EXPECT_EQ("h2.example.com", e.getHostAddress());
    // Inside a list the position decides and not the element name: here the items are called
    // HostAddress, and the client-wide list checked below takes a Server item just the same.
    EXPECT_EQ((Strings{"server1", "server2"}), e.getBackupServerList());
    EXPECT_EQ((Strings{"pin1", "pin2"}), e.getCertificatePinList());
    // The thumbprint is taken from CAURL and not from other elements with an attribute of that
    // name. The HostAddress carrying "not-here" stands after CAURL on purpose: accepting it would
    // overwrite "T".
    EXPECT_EQ("T", e.getCAThumbprint());
    // Domain lists count only inside the mobile block.
    EXPECT_TRUE(e.getAlwaysConnectDomainList().empty());
    EXPECT_EQ((Strings{"never.example.com"}), e.getNeverConnectDomainList());
    EXPECT_EQ((Strings{"n1", "n2"}), e.getConnectIfNeededDomainList());
    // The element with the wrong case is no entry, and its text reaches none.
    EXPECT_EQ("second", p->entry(1).getHostName());

    // The client-wide lists have the same element names as those of the entry but stay apart from
    // them, so neither "server1" nor "pin1" may show up here.
    EXPECT_EQ((Strings{"wide1", "wide2"}), p->settings->getBackupServerList());
    EXPECT_EQ((Strings{"pinA"}), p->settings->getCertificatePinList());
}

TEST(XmlProfMgr, HostEntryValueTable)
{
    CapturedLog log;
    TempDir dir;
    // A row gives XML to put after the HostName of a single entry, the check to run on that entry,
    // and the log line expected.
    const struct {
        const char* body;
        std::function<void(const HostProfile&)> check;
        // Null means that the row makes no statement about the log, not that the log has to stay
        // empty.
        const char* logged;
    } cases[] = {
        {"<PrimaryProtocol>IPsec</PrimaryProtocol>", [](const HostProfile& e) { EXPECT_EQ("IPsec", e.getPrimaryProtocol()); }, nullptr},
        {"<PrimaryProtocol>ipsec</PrimaryProtocol>", [](const HostProfile& e) { EXPECT_EQ("SSL", e.getPrimaryProtocol()); },
         "Invalid PrimaryProtocol \"ipsec\" specified in profile. Defaulting to SSL."},
        {"<CertificatePolicy>auto</CertificatePolicy>",
         [](const HostProfile& e) { EXPECT_EQ("Auto", e.getCertificatePolicy()); },
         "Invalid certificate policy \"auto\" specified in profile. Defaulting to Automatic."},
        {"<CertificatePolicy>None</CertificatePolicy>",
         [](const HostProfile& e) { EXPECT_EQ("None", e.getCertificatePolicy()); }, nullptr},
        {"<MobileHostEntryInfo><ConnectOnDemand>TRUE</ConnectOnDemand><ActivateOnImport>yes</ActivateOnImport>"
         "</MobileHostEntryInfo><StandardAuthenticationOnly>1</StandardAuthenticationOnly>",
         [](const HostProfile& e) {
             // The comparison with "true" is exact: "TRUE", "yes" and "1" all count as false, and
             // no row expects a log line for them.
             EXPECT_FALSE(e.isConnectOnDemandEnabled());
             EXPECT_FALSE(e.isActiveOnImportEnabled());
             EXPECT_FALSE(e.getStandardAuthOnly());
         },
         nullptr},
        {"<ConnectOnDemand>true</ConnectOnDemand><ActivateOnImport>true</ActivateOnImport>",
         [](const HostProfile& e) {
             // Unlike the domain lists, these two switches also work outside the
             // MobileHostEntryInfo block.
             EXPECT_TRUE(e.isConnectOnDemandEnabled());
             EXPECT_TRUE(e.isActiveOnImportEnabled());
         },
         nullptr},
        {"<AuthMethodDuringIKENegotiation>anything at all</AuthMethodDuringIKENegotiation>",
         [](const HostProfile& e) { EXPECT_EQ("anything at all", e.getAuthMethodDuringIKENegotiation()); }, nullptr},
        {"<CAURL PromptForChallengePW=\"True\" Thumbprint=\"AB\">http://ca</CAURL>",
         [](const HostProfile& e) {
             // "True" with a capital is not accepted, yet the bad attribute does not spoil the
             // other one on the same element.
             EXPECT_FALSE(e.getPromptForChallengePW());
             EXPECT_EQ("AB", e.getCAThumbprint());
         },
         nullptr},
        {"<CAURL PromptForChallengePW=\"true\">http://ca</CAURL>",
         [](const HostProfile& e) { EXPECT_TRUE(e.getPromptForChallengePW()); }, nullptr},
        // Without an address the name stands in; the summary shows what is stored.
        {"", [](const HostProfile& e) {
             // The getter falls back to the name, but the fallback is not written into the entry:
             // the description prints the stored address, which is still empty, as the next line
             // checks.
             EXPECT_EQ("entry", e.getHostAddress());
             EXPECT_NE(std::string::npos, e.GetDescription().find("\nHost=\n"));
         },
         nullptr},
    };
    for (const auto& c : cases) {
        // The rows share one log, so without this a message from an earlier row could satisfy a
        // later one.
        log.clear();
        const std::string path =
            dir.write("p.xml", document("", std::string("<HostEntry><HostName>entry</HostName>") + c.body + "</HostEntry>"));
        auto p = load(path);
        ASSERT_EQ(0, p->status) << c.body;
        ASSERT_EQ(1u, p->entries.size()) << c.body;
        // The lambdas do not know which row they belong to. The trace adds the row's XML to a
        // failure reported inside them and ends with this turn of the loop.
        SCOPED_TRACE(c.body);
        c.check(p->entry(0));
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
        }
    }
}

TEST(XmlProfMgr, ElementsOutsideBothSectionsChangeNothing)
{
    TempDir dir;
    const std::string path = dir.write("p.xml",
                                       "<QuillonProfile><HostName>x</HostName><AutoConnectOnStart>true</AutoConnectOnStart>"
                                       "<BackupServerList><HostAddress>b</HostAddress></BackupServerList>"
                                       "<ClientInitialization/></QuillonProfile>");
    auto p = load(path);
    ASSERT_EQ(0, p->status);
    EXPECT_TRUE(p->entries.empty());
    // The file says "true" for this preference, but outside ClientInitialization, so the default
    // has to remain.
    EXPECT_EQ("false", p->value(AutoConnectOnStart));
    EXPECT_TRUE(p->settings->getBackupServerList().empty());
    // Stray elements are not kept by name either, as unknown ones inside the section would be.
    EXPECT_EQ(0u, p->settings->numAttributes());
}

TEST(XmlProfMgr, MalformedProfileIsRefusedWithALogLine)
{
    CapturedLog log;
    TempDir dir;
    // Half of a genuine profile is used for the truncated case, so the parser gets through a good
    // deal of valid content before it meets the error.
    const std::string whole = TempDir::read(profiles::samplePath("headoffice.xml"));
    const struct {
        const char* name;
        // A std::string and not a character pointer, because the binary row begins with a zero
        // byte. Its length of 4 is given explicitly; measured as a C string it would be empty and
        // merely repeat the row before it.
        std::string text;
    } cases[] = {
        {"truncated", whole.substr(0, whole.size() / 2)},
        {"mismatched", document("<AutoConnectOnStart>true</AutoConnect>")},
        {"two roots", document("") + "<Another/>"},
        {"empty", ""},
        {"binary", std::string("\x00\x01\xff<", 4)},
    };
    for (const auto& c : cases) {
        log.clear();
        auto p = load(dir.write(std::string(c.name) + ".xml", c.text));
        EXPECT_NE(0, p->status) << c.name;
        // Entries that were complete before the error must not be handed out: a profile counts as
        // a whole or not at all.
        EXPECT_TRUE(p->entries.empty()) << c.name;
        EXPECT_EQ(nullptr, p->settings) << c.name;
        EXPECT_GT(log.count(), 0u) << c.name;
    }
    // A missing file fails the same way.
    log.clear();
    // Even for a missing file load returns an object, whose status is read here before the
    // temporary goes away at the end of the statement.
    EXPECT_NE(0, load(dir.file("absent.xml"))->status);
    EXPECT_GT(log.count(), 0u);
}

TEST(XmlProfMgr, HostileProfiles)
{
    CapturedLog log;
    TempDir dir;
    // The file really exists with known content, so a parser that did load the entity would put
    // that text into the host name and fail the check below.
    const std::string secret = dir.write("secret.txt", "TOP-SECRET");
    // External entities are never loaded: the reference stays unresolved.
    auto p = load(dir.write("entity.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE P [<!ENTITY x SYSTEM \"file://" + secret +
                                              "\">]>\n<P><HostEntry><HostName>a&x;b</HostName></HostEntry></P>"));
    // Both outcomes are accepted: the parser may refuse the document, or read it and leave the
    // reference out. What may not happen is that the content of the file appears.
    if (p->status == 0) {
        ASSERT_EQ(1u, p->entries.size());
        EXPECT_EQ(std::string::npos, p->entry(0).getHostName().find("TOP-SECRET"));
    }

    // Control characters are not XML: the whole profile is refused.
    EXPECT_NE(0, load(dir.write("control.xml", document("", "<HostEntry><HostName>a\x01</HostName></HostEntry>")))->status);

    // A byte-order mark and Windows line ends are fine; "\r\n" after a value
    // is trailing white space.
    p = load(dir.write("bom.xml", "\xEF\xBB\xBF<P>\r\n<HostEntry>\r\n<HostName>bom\r\n</HostName>\r\n</HostEntry></P>"));
    // The root element is plainly "P" here and something else in other tests: entries are found
    // whatever the root is called.
    ASSERT_EQ(0, p->status);
    EXPECT_EQ("bom", p->entry(0).getHostName());

    // Many entries: none is lost, in document order.
    std::string many;
    // Name and backup server carry the same number, so a list that slipped to a neighbouring entry
    // would show in the check of the last one.
    for (int i = 0; i < 5000; ++i) {
        many += "<HostEntry><HostName>h" + std::to_string(i) + "</HostName><BackupServerList><S>b" +
                std::to_string(i) + "</S></BackupServerList></HostEntry>\n";
    }
    p = load(dir.write("many.xml", document("", many)));
    ASSERT_EQ(0, p->status);
    ASSERT_EQ(5000u, p->entries.size());
    EXPECT_EQ("h4999", p->entry(4999).getHostName());
    EXPECT_EQ((Strings{"b4999"}), p->entry(4999).getBackupServerList());

    // A HostEntry inside another starts a new entry; the outer one gets
    // nothing more.
    p = load(dir.write("nested.xml", document("", "<HostEntry><HostName>outer</HostName><HostEntry><HostName>inner"
                                                  "</HostName></HostEntry><HostAddress>late</HostAddress></HostEntry>")));
    ASSERT_EQ(0, p->status);
    ASSERT_EQ(2u, p->entries.size());
    EXPECT_EQ("outer", p->entry(0).getHostName());
    // "late" arrives after the inner entry has closed and goes to neither. The outer entry
    // therefore has no address of its own, and the getter answers with its name.
    EXPECT_EQ("outer", p->entry(0).getHostAddress());
    EXPECT_EQ("inner", p->entry(1).getHostName());
}
