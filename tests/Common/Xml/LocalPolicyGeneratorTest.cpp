// The local policy generator: the abbreviation table, canonical values,
// element order, rejected and duplicate arguments, the exact file it writes,
// escaping, write failures, and files read back by the reader.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <list>
#include <string>
#include <vector>

#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "support/CapturedLog.h"
#include "support/TempInstallRoot.h"

namespace {

const char kFileName[] = "GlimmerwayLocalPolicy.xml";
// Everything before the first setting, byte for byte. It ends without a line feed because each
// element brings its own in front, as does the closing tag in kTail; a file with no settings is
// therefore just kHead followed by kTail.
const char kHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<GlimmerwayLocalPolicy xmlns=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:schemaLocation=\"http://schemas.xmlsoap.org/soap/encoding/ GlimmerwayLocalPolicy.xsd\" "
    "qvversion=\"1.0.00001\">";
const char kTail[] = "\n</GlimmerwayLocalPolicy>\n";

// Names are sorted because readdir gives them in no fixed order. A directory that cannot be opened
// yields an empty list, the same as an empty directory.
std::vector<std::string> entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class LocalPolicyGeneratorTest : public ::testing::Test {
protected:
    // The arguments are taken by value because the generator wants writable char pointers, like
    // those of main. The pointers stay valid since args is not changed between collecting them and
    // the call. No null entry ends the vector, so the count alone bounds it.
    bool generate(std::vector<std::string> args, bool overwrite = true)
    {
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(&a[0]);
        }
        return m_mgr.GenerateLocalPolicy(argv.data(), static_cast<int>(argv.size()), overwrite);
    }
    std::string written() const { return TempDir::read(m_root.dir.file(kFileName)); }
    // Loads the file with a fresh manager, so the result comes from the file and not from state
    // left in m_mgr by generating it. A failed load is recorded but does not stop the test,
    // because the ASSERT macros cannot be used in a function that returns a value.
    LocalQVPolicyInfo readBack()
    {
        XmlLocalQVPolMgr reader;
        EXPECT_EQ(reader.LoadLocalGlimmerwayPolicy(), 0);
        return reader.GetLocalPolicyInfo();
    }

    // The install root is set up before the manager is built and removed after the manager is
    // gone, since members are destroyed in reverse order.
    TempInstallRoot m_root;
    testsupport::CapturedLog m_log;
    XmlLocalQVPolMgr m_mgr;
};

}  // namespace

TEST_F(LocalPolicyGeneratorTest, AbbreviationTable)
{
    struct Row {
        const char* abbreviation;
        const char* element;
        bool update;
        std::list<std::string> allowed;
    };
    // The lists are compared in order, so ft and tf are not interchangeable. An empty list sets no
    // fixed choices; it does not mean that the generator takes every text, as the later tests for
    // rpc and upal show.
    const std::list<std::string> ft = {"false", "true"}, tf = {"true", "false"}, any;
    const Row rows[] = {
        {"fm", "FipsMode", false, ft},
        {"bd", "BypassDownloader", false, ft},
        {"rswd", "RestrictScriptWebDeploy", false, ft},
        {"rhwd", "RestrictHelpWebDeploy", false, ft},
        {"rrwd", "RestrictResourceWebDeploy", false, ft},
        {"rlwd", "RestrictLocalizationWebDeploy", false, ft},
        {"rwl", "RestrictWebLaunch", false, ft},
        {"sct", "StrictCertificateTrust", false, ft},
        {"ecc", "EnableCRLCheck", false, tf},
        {"orc", "OCSPRevocation", false, ft},
        {"rpc", "RestrictPreferenceCaching", false, any},
        {"rtp", "RestrictTunnelProtocols", false, {"false", "TLS", "IPSec"}},
        {"efn", "ExcludeFirefoxNSSCertStore", false, ft},
        {"epf", "ExcludePemFileCertStore", false, ft},
        {"emn", "ExcludeMacNativeCertStore", false, ft},
        {"ewn", "ExcludeWinNativeCertStore", false, ft},
        {"rsc", "RestrictServerCertStore", false, ft},
        {"upsu", "AllowSoftwareUpdatesFromAnyServer", true, tf},
        {"upcu", "AllowComplianceModuleUpdatesFromAnyServer", true, tf},
        {"upvp", "AllowVPNProfileUpdatesFromAnyServer", true, tf},
        {"upmv", "AllowManagementVPNProfileUpdatesFromAnyServer", true, tf},
        {"upip", "AllowOZEProfileUpdatesFromAnyServer", true, tf},
        {"upsp", "AllowServiceProfileUpdatesFromAnyServer", true, tf},
        {"upscr", "AllowScriptUpdatesFromAnyServer", true, tf},
        {"uphlp", "AllowHelpUpdatesFromAnyServer", true, tf},
        {"upres", "AllowResourceUpdatesFromAnyServer", true, tf},
        {"uploc", "AllowLocalizationUpdatesFromAnyServer", true, tf},
        {"upal", "AuthorizedServerList", true, any},
    };
    const std::map<std::string, LocalPolicySetting> table = m_mgr.GetPolicyTransTable();
    // The loop below looks up only the rows listed here, so the size check is what catches an
    // entry added to the table without a row.
    EXPECT_EQ(table.size(), 28u);
    for (const Row& row : rows) {
        auto it = table.find(row.abbreviation);
        ASSERT_NE(it, table.end()) << row.abbreviation;
        EXPECT_EQ(it->second.tstrFullName, row.element);
        EXPECT_EQ(it->second.bIsUpdatePolicy, row.update) << row.abbreviation;
        EXPECT_EQ(it->second.listAllowedValues, row.allowed) << row.abbreviation;
    }

    // The value is changed in place: a match that ignores case is rewritten to the spelling in the
    // allowed list, which is the one that ends up in the file.
    const std::pair<const char*, const char*> canonical[] = {
        {"TRUE", "true"}, {"False", "false"}, {"true", "true"}};
    for (const auto& c : canonical) {
        std::string value = c.first;
        EXPECT_TRUE(m_mgr.valueIsAllowed(table.at("fm"), value));
        EXPECT_EQ(value, c.second);
    }
    std::string value = "ipsec";
    EXPECT_TRUE(m_mgr.valueIsAllowed(table.at("rtp"), value));
    EXPECT_EQ(value, "IPSec");
    // Nothing is trimmed or shortened to make a value fit, and a refused value is left as it was,
    // so it can be logged as the user typed it. Only tls1 is asked of rtp, the others of fm.
    for (const char* refused : {"yes", "1", "true ", " true", "truex", "", "tls1"}) {
        value = refused;
        EXPECT_FALSE(m_mgr.valueIsAllowed(table.at(std::string(refused) == "tls1" ? "rtp" : "fm"), value)) << refused;
        EXPECT_EQ(value, refused);
    }
    // With an empty list any text passes this check unchanged. The words of an rpc value are
    // checked apart from it, while generating: rpc=Bogus is refused in a later test.
    value = "Any Text, <really>";
    EXPECT_TRUE(m_mgr.valueIsAllowed(table.at("rpc"), value));
    EXPECT_EQ(value, "Any Text, <really>");
}

TEST_F(LocalPolicyGeneratorTest, CanonicalValuesInElementOrder)
{
    // The arguments are out of order on purpose; the file lists the plain settings by element name
    // and puts the update settings in their own section at the end. Server names are separated by
    // semicolons or commas, and the empty name in b,,c is dropped, leaving a, b and c.
    ASSERT_TRUE(generate({"sct=true", "upal=a;b,,c", "fm=TRUE", "rtp=tls", "bd=True", "upsu=FALSE",
                          "rpc=Credentials"}));
    EXPECT_EQ(written(), std::string(kHead) +
                             "\n<BypassDownloader>true</BypassDownloader>"
                             "\n<FipsMode>true</FipsMode>"
                             "\n<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>"
                             "\n<RestrictTunnelProtocols>TLS</RestrictTunnelProtocols>"
                             "\n<StrictCertificateTrust>true</StrictCertificateTrust>"
                             "\n<UpdatePolicy>"
                             "\n<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>"
                             "\n<AuthorizedServerList>"
                             "\n<ServerName>a</ServerName>"
                             "\n<ServerName>b</ServerName>"
                             "\n<ServerName>c</ServerName></AuthorizedServerList></UpdatePolicy>" +
                             kTail);
    const LocalQVPolicyInfo p = readBack();
    EXPECT_EQ(p.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_TLS);
    EXPECT_EQ(p.GetAuthorizedServerList(), (std::list<std::string>{"a", "b", "c"}));
    EXPECT_EQ(p.GetQVVersion(), "1.0.00001");
}

TEST_F(LocalPolicyGeneratorTest, RejectedArgumentsAreLoggedAndSkipped)
{
    // None of these arguments makes the call fail; each is skipped for its own reason.
    // Abbreviations are matched with case, so FM is undefined although fm exists.
    ASSERT_TRUE(generate({"fm=yes", "zz=1", "fm", "fm=", "=true", "FM=true", "upal=,;,"}));
    EXPECT_TRUE(m_log.has("yes is not an allowed value for policy FipsMode"));
    EXPECT_TRUE(m_log.has("ignoring undefined abbreviation zz"));
    EXPECT_TRUE(m_log.has("ignoring invalid argument fm. Arguments in the form policy_abbreviation=value expected"));
    EXPECT_TRUE(m_log.has("ignoring undefined abbreviation FM"));
    // This argument has the expected form with an empty value, so it must not be reported as
    // malformed.
    EXPECT_FALSE(m_log.has("ignoring invalid argument fm=."));
    // The list without a name still opens its section, holding no server.
    EXPECT_EQ(written(), std::string(kHead) + "\n<UpdatePolicy>\n<AuthorizedServerList></AuthorizedServerList>"
                                              "</UpdatePolicy>" + kTail);

    // Even when every argument is refused the file is written anew, here without any setting, so
    // the section from the call before is gone.
    ASSERT_TRUE(generate({"fm=yes"}));
    EXPECT_EQ(written(), std::string(kHead) + kTail);

    // Null entries are skipped; a null vector or a negative count is refused.
    char fm[] = "fm=true";
    char* withNull[] = {nullptr, fm};
    ASSERT_TRUE(m_mgr.GenerateLocalPolicy(withNull, 2, true));
    EXPECT_EQ(written(), std::string(kHead) + "\n<FipsMode>true</FipsMode>" + kTail);
    // Clearing the log first ties the message below to the call with the null vector.
    m_log.clear();
    EXPECT_FALSE(m_mgr.GenerateLocalPolicy(nullptr, 1, true));
    EXPECT_TRUE(m_log.has("Invalid Arguments"));
    EXPECT_FALSE(m_mgr.GenerateLocalPolicy(withNull, -1, true));
    // The refused calls must not touch the file, although overwriting was allowed.
    EXPECT_EQ(written(), std::string(kHead) + "\n<FipsMode>true</FipsMode>" + kTail);
}

TEST_F(LocalPolicyGeneratorTest, DuplicatesKeepTheFirstValue)
{
    // One pair each for a plain setting, an update setting and the server list. The second server
    // list is dropped as a whole and not merged, so b never appears.
    ASSERT_TRUE(generate({"fm=true", "fm=false", "upsu=false", "upsu=TRUE", "upal=a", "upal=b"}));
    EXPECT_TRUE(m_log.has("ignoring duplicate policy arg FipsMode. The first value will be used"));
    EXPECT_TRUE(m_log.has("ignoring duplicate policy arg AllowSoftwareUpdatesFromAnyServer. The first value will be used"));
    EXPECT_TRUE(m_log.has("ignoring duplicate policy arg AuthorizedServerList. The first value will be used"));
    const LocalQVPolicyInfo p = readBack();
    EXPECT_TRUE(p.UseFIPSMode());
    EXPECT_FALSE(p.IsSoftwareUpdateAllowed());
    EXPECT_EQ(p.GetAuthorizedServerList(), std::list<std::string>{"a"});
}

TEST_F(LocalPolicyGeneratorTest, ExistingFileIsKeptUnlessOverwriting)
{
    // This content has no XML declaration and a different setting, so it cannot be mistaken for
    // the generator's own output.
    m_root.dir.write(kFileName, "<GlimmerwayLocalPolicy><BypassDownloader>true</BypassDownloader></GlimmerwayLocalPolicy>");
    const std::string before = written();
    // Keeping the existing file counts as success; only the log line tells the caller that nothing
    // was generated.
    ASSERT_TRUE(generate({"fm=true"}, false));
    EXPECT_TRUE(m_log.has("Local Security Policy file already exists and therefore will not be generated"));
    EXPECT_EQ(written(), before);

    ASSERT_TRUE(generate({"fm=true"}, true));
    EXPECT_EQ(written(), std::string(kHead) + "\n<FipsMode>true</FipsMode>" + kTail);
    // No temporary file stays behind.
    EXPECT_EQ(entries(m_root.dir.path()), std::vector<std::string>{kFileName});
}

TEST_F(LocalPolicyGeneratorTest, EverySettingReadsBack)
{
    // A few values break the pattern of their neighbours: emn and rsc are false among settings
    // that are true, and uploc is true among updates that are false. A setting read into the place
    // of the one beside it would show there.
    ASSERT_TRUE(generate({"fm=true", "bd=true", "rswd=true", "rhwd=true", "rrwd=true", "rlwd=true", "rwl=true",
                          "sct=true", "ecc=true", "orc=true", "rpc=Credentials,AutomaticServerSelection",
                          "rtp=IPSec", "efn=true", "epf=true", "emn=false", "ewn=true", "rsc=false", "upsu=false",
                          "upcu=false", "upvp=false", "upmv=false", "upip=false", "upsp=false", "upscr=false",
                          "uphlp=false", "upres=false", "uploc=true", "upal=vpn1.example.com;192.0.2.7"}));
    const LocalQVPolicyInfo p = readBack();
    EXPECT_TRUE(p.UseFIPSMode());
    EXPECT_TRUE(p.BypassDownloader());
    EXPECT_TRUE(p.RestrictScriptWebDeploy());
    EXPECT_TRUE(p.RestrictHelpWebDeploy());
    EXPECT_TRUE(p.RestrictResourceWebDeploy());
    EXPECT_TRUE(p.RestrictLocalizationWebDeploy());
    EXPECT_TRUE(p.RestrictWebLaunchMode());
    EXPECT_TRUE(p.StrictCertTrustMode());
    EXPECT_TRUE(p.IsCRLCheckEnabled());
    EXPECT_TRUE(p.IsOCSPRevocationEnabled());
    // The reader's string starts with false and the words are added after it, so a reader of this
    // string must not take the leading false as the whole answer.
    EXPECT_EQ(p.RestrictPrefCachingStr(), "false,Credentials,AutomaticServerSelection");
    EXPECT_EQ(p.RestrictTunnelProtocols(), RESTRICT_TUNNEL_PROTOCOL_IPSEC);
    // The exclusions are combined into one set of bits, 0xCCB in all, with efn, epf and ewn on and
    // emn off.
    EXPECT_EQ(p.ExcludeCertStores(), 0x8u | 0xC00u | 0xC3u);
    EXPECT_FALSE(p.IsRestrictServerCertStore());
    EXPECT_FALSE(p.IsSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsComplianceModuleSoftwareUpdateAllowed());
    EXPECT_FALSE(p.IsVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsMgmtVPNProfileUpdateAllowed());
    EXPECT_FALSE(p.IsOZEProfileUpdateAllowed());
    EXPECT_FALSE(p.IsServiceProfileUpdateAllowed());
    EXPECT_FALSE(p.IsScriptUpdateAllowed());
    EXPECT_FALSE(p.IsHelpUpdateAllowed());
    EXPECT_FALSE(p.IsResourceUpdateAllowed());
    EXPECT_TRUE(p.IsLocalizationUpdateAllowed());
    EXPECT_EQ(p.GetAuthorizedServerList(), (std::list<std::string>{"vpn1.example.com", "192.0.2.7"}));
    // The reader must also accept the order and nesting of the elements without complaint when all
    // of them are present.
    EXPECT_FALSE(m_log.has("Local Policy XML structure is incorrect."));
}

TEST_F(LocalPolicyGeneratorTest, ValuesAreEscapedNeverMarkup)
{
    // A value trying to close its element and open another stays text.
    ASSERT_TRUE(generate({"upal=</ServerName></AuthorizedServerList></UpdatePolicy><FipsMode>true</FipsMode>,"
                          "srv&\"x'<y>;b"}));
    // The names are split before they are escaped. The other way round, the semicolons inside the
    // entities would cut a name into pieces. All five characters with a predefined XML entity are
    // covered: both angle brackets, the ampersand and the two quotes.
    EXPECT_EQ(written(), std::string(kHead) +
                             "\n<UpdatePolicy>\n<AuthorizedServerList>"
                             "\n<ServerName>&lt;/ServerName&gt;&lt;/AuthorizedServerList&gt;&lt;/UpdatePolicy&gt;"
                             "&lt;FipsMode&gt;true&lt;/FipsMode&gt;</ServerName>"
                             "\n<ServerName>srv&amp;&quot;x&apos;&lt;y&gt;</ServerName>"
                             "\n<ServerName>b</ServerName></AuthorizedServerList></UpdatePolicy>" +
                             kTail);
    const LocalQVPolicyInfo p = readBack();
    // Had the value been read as markup, its FipsMode element would have switched this on.
    EXPECT_FALSE(p.UseFIPSMode());
    EXPECT_EQ(p.GetAuthorizedServerList(),
              (std::list<std::string>{"</ServerName></AuthorizedServerList></UpdatePolicy><FipsMode>true</FipsMode>",
                                      "srv&\"x'<y>", "b"}));
}

// The generator writes only what the reader takes as written: a value the
// reader would refuse (failing the whole file into the most restrictive
// policy) or read as something else is refused with the not-allowed line.
TEST_F(LocalPolicyGeneratorTest, ValuesTheReaderWouldNotTakeAreRefused)
{
    // Exactly as long as the reader allows, so that one more character, as in a row below, is the
    // first length to be refused.
    const std::string longest(XmlLocalQVPolMgr::MaxElementTextLength, 's');
    const struct {
        std::string argument;
        bool taken;
    } rows[] = {
        {"rpc=Credentials,AutomaticServerSelection", true},
        {"rpc=false", true},
        {"rpc=Bogus", false},
        {"rpc=Credentials,false", false},  // the reader would end with no restriction
        {"rpc=Credentials,,All", false},
        {"rpc=Credentials, All", false},
        {"rpc=All,", false},
        {"upal=" + longest + ";b", true},
        {"upal=" + longest + "s;b", false},  // one name past the reader's bound
        {"upal=a\rb", true},                // a carriage return comes back as written
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument.substr(0, 60));
        m_log.clear();
        // Generating succeeds for refused values too, so the log line is what tells the two kinds
        // of row apart. Overwriting is on, so the file of the row before has no effect on this
        // one.
        ASSERT_TRUE(generate({row.argument}));
        EXPECT_EQ(!row.taken, m_log.has("is not an allowed value for policy"));
        XmlLocalQVPolMgr reader;
        ASSERT_EQ(0, reader.LoadLocalGlimmerwayPolicy());
        const LocalQVPolicyInfo p = reader.GetLocalPolicyInfo();
        const std::string value = row.argument.substr(row.argument.find('=') + 1);
        if (row.argument.compare(0, 4, "rpc=") == 0) {
            // Each word taken sets its option; a refused value leaves none.
            std::string expected = "false";
            // The word false asks for no restriction and adds nothing, so rpc=false and a refused
            // value both read back as plain false, while Credentials,AutomaticServerSelection
            // reads back as false,Credentials,AutomaticServerSelection.
            if (row.taken && value != "false") {
                expected += "," + value;
            }
            EXPECT_EQ(expected, p.RestrictPrefCachingStr());
        } else if (row.taken) {
            // These rows hold at most one semicolon, so one cut is enough. Without a semicolon
            // find gives npos, and substr then returns the whole value as the only name.
            const size_t cut = value.find(';');
            std::list<std::string> expected{value.substr(0, cut)};
            if (cut != std::string::npos) {
                expected.push_back(value.substr(cut + 1));
            }
            EXPECT_EQ(expected, p.GetAuthorizedServerList());
        } else {
            // One name that is too long refuses the whole argument; the good name b after it is
            // not kept.
            EXPECT_TRUE(p.GetAuthorizedServerList().empty());
        }
    }
}

TEST_F(LocalPolicyGeneratorTest, ValuesAFileCannotCarryAreRefused)
{
    // Control characters and broken UTF-8 would make a file the reader
    // refuses; they are refused here instead, like any value not allowed.
    ASSERT_TRUE(generate({"upal=a\x01" "b", "rpc=caf\xe9", "bd=tr\x7fue", "upsu=false"}));
    // In the argument the literal is split before the b because a hex escape takes all the hex
    // digits that follow: \x01b would be the single character 0x1B. The byte E9 in the rpc value
    // opens a three-byte UTF-8 sequence that never continues.
    EXPECT_TRUE(m_log.has("is not an allowed value for policy AuthorizedServerList"));
    EXPECT_TRUE(m_log.has("is not an allowed value for policy RestrictPreferenceCaching"));
    EXPECT_TRUE(m_log.has("is not an allowed value for policy BypassDownloader"));
    // A refused value costs only its own setting; the valid upsu from the same call is still
    // written.
    EXPECT_EQ(written(), std::string(kHead) +
                             "\n<UpdatePolicy>"
                             "\n<AllowSoftwareUpdatesFromAnyServer>false</AllowSoftwareUpdatesFromAnyServer>"
                             "</UpdatePolicy>" +
                             kTail);
    // Tabs, line ends and UTF-8 text are fine, and read back as written.
    ASSERT_TRUE(generate({"upal=caf\xc3\xa9\tone;two"}));
    // The tab belongs to the first name, as only the semicolon separates here, so two names come
    // back and not three.
    EXPECT_EQ(readBack().GetAuthorizedServerList(), (std::list<std::string>{"caf\xc3\xa9\tone", "two"}));
}

TEST_F(LocalPolicyGeneratorTest, WriteFailureIsReported)
{
    // A directory in the file's place cannot be replaced; it stays as it was.
    ASSERT_EQ(mkdir(m_root.dir.file(kFileName).c_str(), 0700), 0);
    // Unlike a refused argument, a file that cannot be written makes the call fail.
    EXPECT_FALSE(generate({"fm=true"}));
    EXPECT_TRUE(m_log.has("PXNSaxWriter::writeDocument"));
    struct stat info {};
    ASSERT_EQ(stat(m_root.dir.file(kFileName).c_str(), &info), 0);
    // Still a directory, so the failed write did not clear the way by removing what stood there.
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}
