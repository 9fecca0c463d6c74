// Preferences files on disk: a temporary home (the user's ".vpn/.glimmerway")
// and a temporary install root (".glimmerway_global"), files written by hand,
// read through the real reader and written through the real writer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "support/DefaultLocalPolicy.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"

using testsupport::CapturedLog;

namespace {

// The hand-written files below put the root element straight after this declaration, while the
// writer is expected to follow it with a line break. The layout test compares against it byte for
// byte, so a changed declaration in the writer shows up there.
const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// A user file as the writer lays it out, with every element of the format.
const char kFullFile[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayPreferences>
<DefaultUser>alice</DefaultUser>
<DefaultSecondUser>alice.token</DefaultSecondUser>
<ClientCertificateThumbprint>0A1B2C</ClientCertificateThumbprint>
<MultipleClientCertificateThumbprints>
<Thumbprint>AAAA</Thumbprint>
<Thumbprint></Thumbprint>
<Thumbprint>BBBB</Thumbprint></MultipleClientCertificateThumbprints>
<ServerCertificateThumbprint>3D4E5F</ServerCertificateThumbprint>
<DefaultHostName>Head Office</DefaultHostName>
<DefaultHostAddress>vpn.corp.example.com</DefaultHostAddress>
<DefaultGroup>R&amp;D</DefaultGroup>
<ProxyHost>proxy.corp.example.com</ProxyHost>
<ProxyPort>3128</ProxyPort>
<SDITokenType>hardware</SDITokenType>
<HeadendSelectionCache><![CDATA[<SelectionEntry host="vpn.corp.example.com" rtt="20"/><SelectionEntry host="vpn2.corp.example.com" rtt="35"/>]]></HeadendSelectionCache>
<ControllablePreferences>
<AutoConnectOnStart>true</AutoConnectOnStart>
<PPPExclusion>Override
<PPPExclusionServerIP>192.0.2.1</PPPExclusionServerIP></PPPExclusion>
<LocalLanAccess>true</LocalLanAccess></ControllablePreferences>
</GlimmerwayPreferences>
)";

// Returns "<missing>" for a null collection or a preference that is not in it, so a preference
// stored with an empty value ("") can be told from one that was left out. Several tests depend on
// that difference.
std::string valueOf(PreferenceInfo* info, PreferenceId id)
{
    // The pointer is followed only after getPreference has returned true; the order of the
    // conditions keeps a null collection or a failed lookup from being dereferenced.
    Preference* p = nullptr;
    return info != nullptr && info->getPreference(id, p) ? p->getPreferenceValue() : "<missing>";
}

// Gives the mode without the file type bits: a private regular file has st_mode 0100600, and
// masking with 07777 leaves 0600. A path that cannot be read gives 0, which matches none of the
// modes the tests expect, so a missing file fails the comparison.
mode_t modeOf(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

bool contains(const std::string& text, const std::string& piece) { return text.find(piece) != std::string::npos; }

// Gives each test its own log capture, home and install root. A test usually writes a file by
// hand, calls open() to have it read, changes values through the setters, stores, and then either
// reads the raw text back or calls open() again to see what a later start would load. Values
// checked on the same object show the state in memory; only a new object shows what the file
// holds.
class PreferencesFile : public ::testing::Test {
protected:
    PreferencesFile()
    {
        // Set before the install root is made, because making that root reloads the seams and the
        // reload has to find the temporary home already in the environment.
        setenv("QUILLON_TEST_HOME", m_home.path().c_str(), 1);
        m_root = std::make_unique<TempInstallRoot>();  // reloads the seams
    }
    // Undoes the constructor in an order that matters: the root goes first, then the variable, and
    // the reload comes last, so that the seams are read again with neither of them in place.
    ~PreferencesFile() override
    {
        // Reset by hand because members are destroyed only after this body has run, which would be
        // after the reload below.
        m_root.reset();
        unsetenv("QUILLON_TEST_HOME");
        TestSeams::Reload();
    }

    std::string userFile() const { return m_home.path() + "/.vpn/.glimmerway"; }
    // The older location, in the home itself and not in its .vpn directory. It is used when it
    // exists and the current file does not.
    std::string legacyUserFile() const { return m_home.path() + "/.glimmerway"; }
    std::string globalFile() const { return m_root->dir.path() + "/vpn/.glimmerway_global"; }

    // Builds the restriction flags that UserPreferences takes. It starts from the default local
    // policy, hands over each option through the overload that takes an argument, and returns the
    // result of the overload without one. With no options the flags are those of the default
    // policy.
    static std::vector<bool> policy(std::initializer_list<RestrictPrefCachingOption> options = {})
    {
        LocalQVPolicyInfo info = testsupport::defaultLocalPolicy();
        for (const RestrictPrefCachingOption option : options) {
            info.RestrictPrefCaching(option);
        }
        return info.RestrictPrefCaching();
    }

    // Builds a new object, which reads its file while it is constructed; the tests check loaded
    // values right after this call. Calling it again therefore stands for a new start of the
    // program, with nothing carried over from an earlier object except what was stored on disk.
    std::unique_ptr<UserPreferences> open(PreferenceScope scope = User,
                                          std::initializer_list<RestrictPrefCachingOption> options = {})
    {
        return std::make_unique<UserPreferences>(scope, policy(options), "");
    }

    // Gives each automatic value some text. This matters most for the headend cache, whose element
    // is not written at all when it is empty: a test that looks for a missing element must know
    // that the value was there to be written.
    static void setEverything(UserPreferences& prefs)
    {
        prefs.setDefaultUser("bob");
        prefs.setDefaultSecondUser("bob.pin");
        prefs.setClientCertThumbprint("C1");
        prefs.setMultiClientCertThumbprints({"M1", "M2"});
        prefs.setServerCertThumbprint("S1");
        prefs.setDefaultHostName("Branch");
        prefs.setDefaultHostAddress("vpn.branch.example.com");
        prefs.setDefaultGroup("Sales");
        prefs.setProxyHost("127.0.0.1");
        prefs.setProxyPort("8080");
        prefs.setSDITokenType(SDITT_SOFTWARE);
        prefs.setAHSCacheXML("<SelectionEntry host=\"a\"/>");
    }

    // Declared first, so it is constructed before the home and destroyed after it.
    CapturedLog m_log;
    TempDir m_home;
    // Held by pointer because it may be made only after the constructor body has set the home
    // variable; a plain member would be constructed before that body runs.
    std::unique_ptr<TempInstallRoot> m_root;
};

}  // namespace

// A missing file is an ordinary start and not an error: the getters give empty values, the token
// type is none and both kinds of preferences start out empty.
TEST_F(PreferencesFile, FirstRunWithoutAnyFile)
{
    auto prefs = open();
    EXPECT_EQ("", prefs->getDefaultUser());
    EXPECT_EQ("", prefs->getDefaultHostName());
    EXPECT_EQ("", prefs->getAHSCacheXML());
    EXPECT_EQ(SDITT_NONE, prefs->getSDITokenType());
    EXPECT_FALSE(prefs->hasMultiClientCertThumbprints());
    EXPECT_FALSE(prefs->hasUpdates());
    EXPECT_EQ(0u, prefs->getPreferenceInfo()->countPreferences());
    // With neither file on disk the path already names the current location and not the legacy
    // one, so a first store would go there.
    EXPECT_EQ(userFile(), prefs->getPreferenceFilePath());

    // Nothing pending: a store writes nothing.
    prefs->storeAutomaticPreferences();
    // Having nothing to write counts as success, so a true result does not prove that a file
    // exists; the next check shows that none was made.
    EXPECT_TRUE(prefs->storeControllablePreferences());
    EXPECT_FALSE(fileExists(userFile()));
}

TEST_F(PreferencesFile, ReadsEveryElementOfAHandWrittenFile)
{
    m_home.write(".vpn/.glimmerway", kFullFile);
    auto prefs = open();

    EXPECT_EQ("alice", prefs->getDefaultUser());
    EXPECT_EQ("alice.token", prefs->getDefaultSecondUser());
    EXPECT_EQ("0A1B2C", prefs->getClientCertThumbprint());
    // An empty Thumbprint adds no entry.
    EXPECT_EQ((std::list<std::string>{"AAAA", "BBBB"}), prefs->getMultiClientCertThumbprints());
    EXPECT_EQ("3D4E5F", prefs->getServerCertThumbprint());
    EXPECT_EQ("Head Office", prefs->getDefaultHostName());
    EXPECT_EQ("vpn.corp.example.com", prefs->getDefaultHostAddress());
    // The parser splits the text at the entity; the value is gathered whole.
    EXPECT_EQ("R&D", prefs->getDefaultGroup());
    EXPECT_EQ("proxy.corp.example.com", prefs->getProxyHost());
    EXPECT_EQ("3128", prefs->getProxyPort());
    // The file holds the word "hardware"; the reader turns it into the enumerator, and the writer
    // turns it back into a word.
    EXPECT_EQ(SDITT_HARDWARE, prefs->getSDITokenType());
    // The cache is itself markup. The CDATA section keeps the parser from taking its entries for
    // preference elements, so it comes back as one string with its angle brackets and quotes as
    // they were.
    EXPECT_EQ("<SelectionEntry host=\"vpn.corp.example.com\" rtt=\"20\"/>"
              "<SelectionEntry host=\"vpn2.corp.example.com\" rtt=\"35\"/>",
              prefs->getAHSCacheXML());

    // The parent is added before its child, with its own text only.
    PreferenceInfo* info = prefs->getPreferenceInfo();
    // Parents and children are counted alike: AutoConnectOnStart, PPPExclusion,
    // PPPExclusionServerIP and LocalLanAccess make four.
    EXPECT_EQ(4u, info->countPreferences());
    EXPECT_EQ("true", valueOf(info, AutoConnectOnStart));
    // The file has a line break between "Override" and the child element. It is layout and must
    // not end up in the value.
    EXPECT_EQ("Override", valueOf(info, PPPExclusion));
    EXPECT_EQ("192.0.2.1", valueOf(info, PPPExclusionServerIP));
    EXPECT_EQ("true", valueOf(info, LocalLanAccess));
    // A successful load also fills the stored collection, the copy that a later automatic store
    // writes and that unsaved changes do not touch.
    EXPECT_EQ(4u, prefs->getStoredPreferenceInfo()->countPreferences());
    // Filling the object from the file must not count as a change, or each start would rewrite the
    // file.
    EXPECT_FALSE(prefs->hasUpdates());
}

// Covers what the reader does with a file that the present writer would not produce: an older
// element name, blanks at the edges, a line break within a value and a value given in two pieces.
TEST_F(PreferencesFile, FormerElementNameAndTextRules)
{
    m_home.write(".vpn/.glimmerway", std::string(kDeclaration) +
                                         "<GlimmerwayPreferences>"
                                         "<DefaultHost>Old Office</DefaultHost>"
                                         "<DefaultUser>  bob</DefaultUser>"
                                         "<DefaultGroup>line one\nline two</DefaultGroup>"
                                         "<ProxyHost>   </ProxyHost>"
                                         "<ProxyPort>80<![CDATA[80]]></ProxyPort>"
                                         "</GlimmerwayPreferences>");
    auto prefs = open();
    // DefaultHost fills the same value as DefaultHostName, so files with the older name keep their
    // host.
    EXPECT_EQ("Old Office", prefs->getDefaultHostName());
    // Leading blanks next to other text belong to the value, whereas the ProxyHost below consists
    // of blanks alone and reads as empty.
    EXPECT_EQ("  bob", prefs->getDefaultUser());
    // Read as bytes: the line break inside the value stays.
    EXPECT_EQ("line one\nline two", prefs->getDefaultGroup());
    EXPECT_EQ("", prefs->getProxyHost());
    // Plain text "80" and a CDATA section "80" within one element are joined to "8080"; neither
    // piece replaces the other.
    EXPECT_EQ("8080", prefs->getProxyPort());
}

// Fixes the exact bytes of a stored file. Other tests search for single pieces of text and would
// not notice a change of order or line breaks.
TEST_F(PreferencesFile, StoredFileHasTheWritersLayoutAndIsPrivate)
{
    auto prefs = open();
    prefs->setDefaultUser("alice");
    // Contains the three characters that need escaping in element text, so the expected line below
    // has R&amp;D &lt;lab&gt; in its place.
    prefs->setDefaultGroup("R&D <lab>");
    prefs->storeAutomaticPreferences();

    // The line break stands before each opening tag and not after the closing one, which is why an
    // empty container closes on its own line. Empty values still get their elements, in a fixed
    // order. The headend cache is the exception: it was never set here and has no element at all.
    const std::string expected = std::string(kDeclaration) +
                                 "\n<GlimmerwayPreferences>"
                                 "\n<DefaultUser>alice</DefaultUser>"
                                 "\n<DefaultSecondUser></DefaultSecondUser>"
                                 "\n<ClientCertificateThumbprint></ClientCertificateThumbprint>"
                                 "\n<MultipleClientCertificateThumbprints></MultipleClientCertificateThumbprints>"
                                 "\n<ServerCertificateThumbprint></ServerCertificateThumbprint>"
                                 "\n<DefaultHostName></DefaultHostName>"
                                 "\n<DefaultHostAddress></DefaultHostAddress>"
                                 "\n<DefaultGroup>R&amp;D &lt;lab&gt;</DefaultGroup>"
                                 "\n<ProxyHost></ProxyHost>"
                                 "\n<ProxyPort></ProxyPort>"
                                 "\n<SDITokenType>none</SDITokenType>"
                                 "\n<ControllablePreferences></ControllablePreferences>"
                                 "\n</GlimmerwayPreferences>\n";
    EXPECT_EQ(expected, TempDir::read(userFile()));
    // Neither the file nor its directory existed before the store, so both modes come from the
    // store itself: 0600 for the file and 0700 for the directory.
    EXPECT_EQ(0600u, modeOf(userFile()));
    EXPECT_EQ(0700u, modeOf(m_home.path() + "/.vpn"));
}

// Takes a value of each kind through the writer and then through the reader, using two separate
// objects so that nothing can be answered from memory.
TEST_F(PreferencesFile, EverythingWrittenReadsBackTheSame)
{
    // Picked to be awkward inside CDATA: it has markup, a line break and, at its end, the very
    // characters that close a CDATA section. The value must still come back whole.
    const std::string cache = "<SelectionEntry host=\"vpn.corp.example.com\" rtt=\"20\"/>\n"
                              "<SelectionEntry host=\"[2001:db8::1]\" rtt=\"35\"/>]]>";
    {
        auto prefs = open();
        setEverything(*prefs);
        prefs->setAHSCacheXML(cache);
        ApiStringMap none;
        // The last argument names the parent. A parent has to be set before its children, since a
        // child whose parent is not in the collection yet is not added.
        prefs->setControllablePreference("AutomaticVPNPolicy", "true", none, "");
        prefs->setControllablePreference("UntrustedNetworkPolicy", "DoNothing", none, "AutomaticVPNPolicy");
        prefs->setControllablePreference("TrustedNetworkPolicy", "Pause", none, "AutomaticVPNPolicy");
        prefs->setControllablePreference("PPPExclusion", "Override", none, "");
        prefs->setControllablePreference("PPPExclusionServerIP", "192.0.2.1", none, "PPPExclusion");
        EXPECT_TRUE(prefs->hasUpdates());
        // Both stores are needed. This one writes the pending controllable preferences together
        // with the automatic values of the last load, which are empty here. The next one writes
        // the pending automatic values and keeps the controllable preferences that have just been
        // stored.
        EXPECT_TRUE(prefs->storeControllablePreferences());
        prefs->storeAutomaticPreferences();
    }
    const std::string text = TempDir::read(userFile());
    // Children in the order they were added, after the parent's text.
    EXPECT_TRUE(contains(text, "\n<AutomaticVPNPolicy>true"
                               "\n<UntrustedNetworkPolicy>DoNothing</UntrustedNetworkPolicy>"
                               "\n<TrustedNetworkPolicy>Pause</TrustedNetworkPolicy>"
                               "</AutomaticVPNPolicy>"))
        << text;

    auto again = open();
    EXPECT_EQ("bob", again->getDefaultUser());
    EXPECT_EQ("bob.pin", again->getDefaultSecondUser());
    EXPECT_EQ("C1", again->getClientCertThumbprint());
    EXPECT_EQ((std::list<std::string>{"M1", "M2"}), again->getMultiClientCertThumbprints());
    EXPECT_EQ("S1", again->getServerCertThumbprint());
    EXPECT_EQ("Branch", again->getDefaultHostName());
    EXPECT_EQ("vpn.branch.example.com", again->getDefaultHostAddress());
    EXPECT_EQ("Sales", again->getDefaultGroup());
    EXPECT_EQ("127.0.0.1", again->getProxyHost());
    EXPECT_EQ("8080", again->getProxyPort());
    EXPECT_EQ(SDITT_SOFTWARE, again->getSDITokenType());
    // The comparison covers the closing characters at the end of the cache, which would be cut off
    // if they had ended the section early.
    EXPECT_EQ(cache, again->getAHSCacheXML());
    // A parent followed by its child keeps its own value.
    PreferenceInfo* info = again->getPreferenceInfo();
    EXPECT_EQ("true", valueOf(info, AutomaticVPNPolicy));
    EXPECT_EQ("DoNothing", valueOf(info, UntrustedNetworkPolicy));
    EXPECT_EQ("Pause", valueOf(info, TrustedNetworkPolicy));
    EXPECT_EQ("Override", valueOf(info, PPPExclusion));
    EXPECT_EQ("192.0.2.1", valueOf(info, PPPExclusionServerIP));
    // The loaded values equal the stored ones and count as unchanged, so a store now would have
    // nothing to write.
    EXPECT_FALSE(again->hasUpdates());
}

// Runs each restriction against a full set of values and checks both sides: the elements it covers
// are missing from the file and the elements it does not cover are still there.
TEST_F(PreferencesFile, CachingRestrictionsLeaveValuesOutOfTheFileOnly)
{
    // The four lists split the automatic elements by the restriction that removes them. The table
    // refers to them by address, so they have to stay alive as long as the table does.
    const std::vector<std::string> credentials = {"<DefaultUser>", "<DefaultSecondUser>"};
    const std::vector<std::string> thumbprints = {"<ClientCertificateThumbprint>",
                                                  "<MultipleClientCertificateThumbprints>",
                                                  "<ServerCertificateThumbprint>"};
    const std::vector<std::string> host = {"<DefaultHostName>", "<DefaultHostAddress>", "<DefaultGroup>",
                                           "<ProxyHost>",       "<ProxyPort>",          "<SDITokenType>"};
    const std::vector<std::string> cache = {"<HeadendSelectionCache>"};
    const struct {
        RestrictPrefCachingOption option;
        const char* logLine;
        std::vector<const std::vector<std::string>*> absent;
    } cases[] = {
        {RESTRICT_PREF_CACHING_CREDENTIALS, "restricts caching user names preference", {&credentials}},
        {RESTRICT_PREF_CACHING_THUMBPRINTS, "restricts caching certificates thumbprint preference", {&thumbprints}},
        {RESTRICT_PREF_CACHING_CREDENTIALS_AND_THUMBPRINTS,
         "restricts caching user names, certificates thumbprint",
         {&credentials, &thumbprints}},
        {RESTRICT_PREF_CACHING_AHS, "restricts caching automatic headend selection", {&cache}},
        {RESTRICT_PREF_CACHING_ALL,
         "restricts caching preference information",
         {&credentials, &thumbprints, &host, &cache}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.logLine);
        // Without this the object would load the file of the previous case, and what it holds
        // would no longer come from setEverything alone.
        std::remove(userFile().c_str());
        // Cleared before the object is made, so the expected line belongs to this case whether it
        // is logged on opening or on storing.
        m_log.clear();
        auto prefs = open(User, {c.option});
        setEverything(*prefs);
        prefs->storeAutomaticPreferences();
        const std::string text = TempDir::read(userFile());
        EXPECT_TRUE(m_log.has(c.logLine));
        for (const auto* group : {&credentials, &thumbprints, &host, &cache}) {
            // Works out whether this case leaves the group out by comparing addresses, not
            // contents. For the credentials option only the credentials list matches; the
            // thumbprint, host and cache elements must then all be present.
            bool bAbsent = false;
            for (const auto* a : c.absent) {
                bAbsent = bAbsent || a == group;
            }
            for (const std::string& element : *group) {
                // One check for both directions: an element of a restricted group must be missing,
                // any other must be there.
                EXPECT_EQ(!bAbsent, contains(text, element)) << element;
            }
        }
        // The container for controllable preferences is written even under the option that
        // restricts all automatic values; these restrictions do not reach it.
        EXPECT_TRUE(contains(text, "<ControllablePreferences></ControllablePreferences>"));
        // Still readable in memory until the object is replaced.
        EXPECT_EQ("bob", prefs->getDefaultUser());
        EXPECT_EQ("<SelectionEntry host=\"a\"/>", prefs->getAHSCacheXML());
    }
}

TEST_F(PreferencesFile, RestrictedValueAlreadyStoredForcesARewriteThatDropsIt)
{
    m_home.write(".vpn/.glimmerway", kFullFile);
    auto prefs = open(User, {RESTRICT_PREF_CACHING_CREDENTIALS});
    // Reading applies no caching rule.
    EXPECT_EQ("alice", prefs->getDefaultUser());
    EXPECT_FALSE(prefs->hasUpdates());

    // The value equals the loaded one, which would normally be no change. Because it is
    // restricted, not empty and may already stand in the file, setting it still marks the object
    // as changed, and the store can then remove it from disk.
    prefs->setDefaultUser("alice");
    EXPECT_TRUE(prefs->hasUpdates());
    prefs->storeAutomaticPreferences();
    const std::string text = TempDir::read(userFile());
    EXPECT_FALSE(contains(text, "<DefaultUser>"));
    // The second user name was not set again, yet it goes as well: the restriction applies to what
    // the writer puts out, not to which setter was called.
    EXPECT_FALSE(contains(text, "<DefaultSecondUser>"));
    // The rewrite leaves out only what is restricted; the other loaded values are written again.
    EXPECT_TRUE(contains(text, "<DefaultGroup>R&amp;D</DefaultGroup>"));
    EXPECT_EQ("alice", prefs->getDefaultUser());

    // Unrestricted values that do not change force nothing; neither does an
    // empty one.
    auto again = open(User, {RESTRICT_PREF_CACHING_CREDENTIALS});
    // The rewritten file no longer has the element, so a new object starts with an empty user
    // name, while the object above still had "alice" in memory.
    EXPECT_EQ("", again->getDefaultUser());
    // Sets an unrestricted value to what it already is. Together with the empty user name on the
    // next line it must leave the object without updates, or each start under a restriction would
    // cause a write.
    again->setDefaultGroup(again->getDefaultGroup());
    again->setDefaultUser("");
    EXPECT_FALSE(again->hasUpdates());
}

TEST_F(PreferencesFile, LegacyFileIsReadAndWrittenInPlace)
{
    m_home.write(".glimmerway", kFullFile);
    // Chosen to differ from the 0600 of a new user file, so the mode check further down can tell a
    // kept mode from a newly assigned one.
    chmod(legacyUserFile().c_str(), 0644);
    auto prefs = open();
    EXPECT_EQ(legacyUserFile(), prefs->getPreferenceFilePath());
    EXPECT_EQ("alice", prefs->getDefaultUser());

    // A real change is needed here, since a store without updates would leave the file alone and
    // prove nothing about where it writes.
    prefs->setDefaultGroup("Support");
    prefs->storeAutomaticPreferences();
    EXPECT_TRUE(contains(TempDir::read(legacyUserFile()), "<DefaultGroup>Support</DefaultGroup>"));
    // The rewritten file keeps the mode it had.
    EXPECT_EQ(0644u, modeOf(legacyUserFile()));
    // Storing to the legacy place must not create the current directory on the side.
    EXPECT_FALSE(directoryExists(m_home.path() + "/.vpn"));

    // Once the current file exists it wins over the legacy one.
    m_home.write(".vpn/.glimmerway", std::string(kDeclaration) +
                                         "<GlimmerwayPreferences><DefaultUser>carol</DefaultUser>"
                                         "</GlimmerwayPreferences>");
    auto current = open();
    EXPECT_EQ(userFile(), current->getPreferenceFilePath());
    EXPECT_EQ("carol", current->getDefaultUser());
}

// Separates the values in memory from the backup, which holds what was last loaded or stored. The
// three blocks share one file: the first changes nothing on disk, the second adds
// MinimizeOnConnect, and the third relies on finding it there.
TEST_F(PreferencesFile, PendingAndBackupState)
{
    m_home.write(".vpn/.glimmerway", kFullFile);
    {
        auto prefs = open();
        prefs->setDefaultGroup("Sales");
        prefs->setMultiClientCertThumbprints({"ZZZZ"});
        // Goes back to the backup that the load took. The list is replaced as a whole, so "ZZZZ"
        // disappears and the two loaded thumbprints return.
        prefs->clearPendingPreferences();
        EXPECT_EQ("R&D", prefs->getDefaultGroup());
        EXPECT_EQ((std::list<std::string>{"AAAA", "BBBB"}), prefs->getMultiClientCertThumbprints());
        EXPECT_FALSE(prefs->hasUpdates());
    }
    {
        // The controllable store writes the automatic values of the last
        // load, not pending ones.
        auto prefs = open();
        prefs->setDefaultGroup("Sales");
        ApiStringMap none;
        prefs->setControllablePreference("MinimizeOnConnect", "false", none, "");
        EXPECT_TRUE(prefs->storeControllablePreferences());
        const std::string text = TempDir::read(userFile());
        EXPECT_TRUE(contains(text, "<DefaultGroup>R&amp;D</DefaultGroup>"));
        EXPECT_TRUE(contains(text, "<MinimizeOnConnect>false</MinimizeOnConnect>"));
        EXPECT_EQ("Sales", prefs->getDefaultGroup());
        // The flag stays up after a successful controllable store, because the new group is still
        // waiting for an automatic one.
        EXPECT_TRUE(prefs->hasUpdates());
    }
    {
        // The automatic store writes the controllable preferences of the
        // last load or successful controllable store, not pending ones.
        auto prefs = open();
        ApiStringMap none;
        prefs->setControllablePreference("ProxySettings", "IgnoreProxy", none, "");
        prefs->setDefaultGroup("Support");
        prefs->storeAutomaticPreferences();
        const std::string text = TempDir::read(userFile());
        EXPECT_TRUE(contains(text, "<DefaultGroup>Support</DefaultGroup>"));
        EXPECT_TRUE(contains(text, "<MinimizeOnConnect>false</MinimizeOnConnect>"));
        // The pending controllable change stays out of the file, although it was set before the
        // store on the same object.
        EXPECT_FALSE(contains(text, "ProxySettings"));
        // The store took the new backup: nothing pending to throw away.
        prefs->setDefaultGroup("Other");
        // Returns to "Support" and not to the "R&D" that was loaded: a successful store moves the
        // backup forward to what it wrote.
        prefs->clearPendingPreferences();
        EXPECT_EQ("Support", prefs->getDefaultGroup());
    }
}

// The token words are matched exactly, so another case, a shortened word or a trailing blank makes
// the type none and leaves a log line. An empty element also gives none, but without a line,
// because it only means that no type was chosen.
TEST_F(PreferencesFile, TokenTypeTextsAndAutomaticIds)
{
    const struct {
        const char* text;
        SDITokenType type;
        bool logged;
    } cases[] = {
        {"none", SDITT_NONE, false},     {"hardware", SDITT_HARDWARE, false}, {"software", SDITT_SOFTWARE, false},
        {"soft", SDITT_NONE, true},      {"Software", SDITT_NONE, true},      {"software ", SDITT_NONE, true},
        {"", SDITT_NONE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each row needs an empty log, as the check below also demands that the valid words leave
        // no line.
        m_log.clear();
        m_home.write(".vpn/.glimmerway", std::string(kDeclaration) + "<GlimmerwayPreferences><SDITokenType>" +
                                             c.text + "</SDITokenType></GlimmerwayPreferences>");
        auto prefs = open();
        EXPECT_EQ(c.type, prefs->getSDITokenType());
        EXPECT_EQ(c.logged, m_log.has("Invalid sdi token - "));
    }

    auto prefs = open();
    m_log.clear();
    // Covers the other direction: a number outside the enumerators is written as "none" and logged
    // with its value, so the file never gets a word that the reader would reject.
    EXPECT_EQ("none", prefs->convertSDITokenType(static_cast<SDITokenType>(7)));
    EXPECT_TRUE(m_log.has("Invalid sdi type - 7"));

    m_log.clear();
    // The access by id does not serve the user name, which has a getter and setter of its own.
    // Reading it gives an empty text and a log line, and setting it returns an error, while the
    // headend cache below works both ways and returns 0.
    EXPECT_EQ("", prefs->getAutomaticPreferenceValue(DefaultUserId));
    EXPECT_TRUE(m_log.has("Automatic preference 1"));
    EXPECT_EQ(GLOBAL_ERROR_UNEXPECTED, prefs->setAutomaticPreferenceValue(DefaultUserId, "x"));
    EXPECT_EQ(0, prefs->setAutomaticPreferenceValue(HeadendSelectionCacheId, "<SelectionEntry/>"));
    EXPECT_EQ("<SelectionEntry/>", prefs->getAutomaticPreferenceValue(HeadendSelectionCacheId));
}

TEST_F(PreferencesFile, GlobalFileLivesInTheInstallRoot)
{
    m_root->dir.write("vpn/.glimmerway_global", kFullFile);
    auto global = open(Global);
    // The scope alone decides the path: the same class reads the install root for Global and the
    // home for User.
    EXPECT_EQ(globalFile(), global->getPreferenceFilePath());
    EXPECT_EQ("alice", global->getDefaultUser());
    // The collection carries the scope it was opened with.
    EXPECT_EQ(Global, global->getPreferenceInfo()->getPreferencesType());

    m_log.clear();
    // This scope names no single file, so no directory is found. The object is still usable in
    // memory; only the store at the end fails, and it says so in the log.
    auto none = open(UserAndGlobal);
    EXPECT_TRUE(m_log.has("Unsupported preference scope while getting directory"));
    EXPECT_TRUE(m_log.has("Preferences directory not found"));
    none->setDefaultUser("x");
    // Removes the lines from opening, so the failure looked for below must come from the store.
    m_log.clear();
    EXPECT_TRUE(none->hasUpdates());
    none->storeAutomaticPreferences();
    EXPECT_TRUE(m_log.has("Write of user preferences failed."));
}

// A save replaces the file with one of the mode it had: the machine's
// global file, saved by a privileged run, stays readable to the users who
// read its values, and a user's file stays as its owner set it. A new user
// file is private; a new global file gets the mode of any new file.
TEST_F(PreferencesFile, ASaveKeepsTheModeOfTheFileItReplaces)
{
    // Fixes the mask so that the mode of a new global file can be predicted: 0666 without the bits
    // of 022 is 0644. The mask belongs to the whole process, so the old one is kept and put back
    // at the end.
    const mode_t oldMask = umask(022);
    const struct {
        const char* what;
        PreferenceScope scope;
        mode_t existing;  // 0: no file yet
        mode_t expected;
    } rows[] = {
        {"global file read by every user", Global, 0644, 0644},
        {"global file read by a group", Global, 0640, 0640},
        {"new global file", Global, 0, 0644},
        {"user file its owner opened to a group", User, 0640, 0640},
        {"private user file", User, 0600, 0600},
        {"new user file", User, 0, 0600},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = row.scope == Global ? globalFile() : userFile();
        // Removes what the previous row left. Otherwise a row that stands for a new file would
        // replace an old one and take over its mode.
        unlink(path.c_str());
        if (row.existing != 0) {
            (row.scope == Global ? m_root->dir : m_home)
                .write(row.scope == Global ? "vpn/.glimmerway_global" : ".vpn/.glimmerway", kFullFile);
            // Set explicitly because the mode of a file on creation depends on the mask, while
            // chmod applies the value as given.
            ASSERT_EQ(0, chmod(path.c_str(), row.existing));
        }
        {
            auto prefs = open(row.scope);
            prefs->setDefaultGroup("Support");
            // Each row goes through both stores, so the mode must survive two replacements in a
            // row. In the rows without a file, the first store creates it and the second must keep
            // the mode the first one gave it.
            ASSERT_TRUE(prefs->storeAutomaticPreferences());
            ApiStringMap none;
            prefs->setControllablePreference("LocalLanAccess", "false", none, "");
            ASSERT_TRUE(prefs->storeControllablePreferences());
        }
        EXPECT_EQ(row.expected, modeOf(path));
        EXPECT_EQ("Support", open(row.scope)->getDefaultGroup());
    }
    umask(oldMask);
}

TEST_F(PreferencesFile, CorruptFileIsReportedAndDoesNotStopTheOtherFile)
{
    // The text breaks off inside DefaultGroup. DefaultUser is already closed by then and has been
    // set; the group's element never ends, so "Sal" is not taken over.
    m_home.write(".vpn/.glimmerway", std::string(kDeclaration) +
                                         "<GlimmerwayPreferences><DefaultUser>alice</DefaultUser>"
                                         "<DefaultGroup>Sal");
    m_root->dir.write("vpn/.glimmerway_global", kFullFile);

    auto user = open(User);
    EXPECT_TRUE(m_log.has("failed to parse"));
    // Values set before the failure stay; no backup was taken.
    EXPECT_EQ("alice", user->getDefaultUser());
    EXPECT_EQ("", user->getDefaultGroup());
    // A failed load leaves the backup empty, so going back to it also drops the user name that was
    // read before the failure.
    user->clearPendingPreferences();
    EXPECT_EQ("", user->getDefaultUser());

    // The global file is read by an object of its own, and the failure in the user file has no
    // effect on it.
    auto global = open(Global);
    EXPECT_EQ("R&D", global->getDefaultGroup());
    EXPECT_EQ(4u, global->getPreferenceInfo()->countPreferences());
}

TEST_F(PreferencesFile, FailedWriteKeepsValuesAndReportsFailure)
{
    // A regular file where the directory should be.
    m_home.write(".vpn", "not a directory");
    auto prefs = open();
    prefs->setDefaultGroup("Sales");
    ApiStringMap none;
    prefs->setControllablePreference("LocalLanAccess", "true", none, "");
    // Only the lines of the store matter from here on.
    m_log.clear();
    EXPECT_FALSE(prefs->storeControllablePreferences());
    EXPECT_TRUE(m_log.has("Write of user preferences failed."));
    // After a failed write the values and the flag remain, so a later store can try again. The
    // stored collection stays empty because the backup moves only once a write has succeeded.
    EXPECT_EQ("Sales", prefs->getDefaultGroup());
    EXPECT_TRUE(prefs->hasUpdates());
    EXPECT_EQ(0u, prefs->getStoredPreferenceInfo()->countPreferences());
    // The store leaves the file that is in its way as it was; it neither removes nor replaces it.
    EXPECT_EQ("not a directory", TempDir::read(m_home.path() + "/.vpn"));
}

// Feeds the reader broken or unusual files and expects a usable object each time. What counts is
// whether the DefaultUser element was closed before parsing stopped: "alice" survives junk after
// the root, while the truncated "al" is dropped.
TEST_F(PreferencesFile, HostileFilesGetALogLineNeverACrash)
{
    const std::string root = std::string(kDeclaration) + "<GlimmerwayPreferences>";
    std::string deep;
    // Builds 5000 nested elements that are never closed, to take the parser far deeper than a real
    // preferences file goes.
    for (int i = 0; i < 5000; ++i) {
        deep += "<a>";
    }
    // In the first row the entity is not replaced by the contents of the file it names, so the
    // user name stays empty. An unknown attribute, element or controllable preference does not end
    // the parsing. In the last row the value alone has MaxFileSize bytes, so the tags around it
    // push the file over the bound.
    const struct {
        const char* name;
        std::string text;
        const char* logLine;  // expected in the log, or null
        const char* user;     // DefaultUser afterwards
    } cases[] = {
        {"external entity",
         std::string(kDeclaration) + "<!DOCTYPE p [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
                                     "<GlimmerwayPreferences><DefaultUser>&x;</DefaultUser></GlimmerwayPreferences>",
         nullptr, ""},
        {"truncated", root + "<DefaultUser>al", "failed to parse", ""},
        {"junk after the root", root + "<DefaultUser>alice</DefaultUser></GlimmerwayPreferences>junk",
         "failed to parse", "alice"},
        {"control character", root + "<DefaultUser>a\x01</DefaultUser></GlimmerwayPreferences>", "failed to parse",
         ""},
        {"deep nesting", root + "<ControllablePreferences>" + deep, "failed to parse", ""},
        {"attribute outside the preferences",
         root + "<DefaultUser kind=\"x\">alice</DefaultUser></GlimmerwayPreferences>",
         "Unknown attribute: name=\"kind\"  value=\"x\"", "alice"},
        {"unknown element", root + "<Password>secret</Password></GlimmerwayPreferences>",
         "Attempt to set undefined preference <Password>.", ""},
        {"unknown controllable preference",
         root + "<ControllablePreferences><NoSuchPreference>1</NoSuchPreference>"
                "<PPPExclusionServerIP>192.0.2.1</PPPExclusionServerIP></ControllablePreferences>"
                "<DefaultUser>alice</DefaultUser></GlimmerwayPreferences>",
         "Parent of PPPExclusionServerIP has not been added", "alice"},
        {"byte-order mark", "\xEF\xBB\xBF" + root + "<DefaultUser>alice</DefaultUser></GlimmerwayPreferences>",
         nullptr, "alice"},
        {"empty file", "", nullptr, ""},
        {"too big", root + "<DefaultUser>" + std::string(UserPreferences::MaxFileSize, 'x') + "</DefaultUser>",
         "larger than", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.clear();
        m_home.write(".vpn/.glimmerway", c.text);
        auto prefs = open();
        // Null means that the row demands nothing of the log, not that the log must be empty.
        if (c.logLine != nullptr) {
            EXPECT_TRUE(m_log.has(c.logLine));
        }
        EXPECT_EQ(c.user, prefs->getDefaultUser());
        EXPECT_EQ(SDITT_NONE, prefs->getSDITokenType());
    }
}

// A value the file cannot carry is refused where it is set, with a log line,
// and never makes the next read fail: the settings chosen earlier survive
// the automatic save that follows. Values the file carries come back as
// they were, a carriage return included.
TEST_F(PreferencesFile, ValuesTheFileCannotCarryAreRefusedAndEarlierSettingsSurvive)
{
    {
        // Sets the starting point that the rows must not damage: one controllable preference and
        // one user name, each saved by its own store.
        auto prefs = open();
        ApiStringMap none;
        prefs->setControllablePreference("LocalLanAccess", "true", none, "");
        ASSERT_TRUE(prefs->storeControllablePreferences());
        prefs->setDefaultUser("alice");
        ASSERT_TRUE(prefs->storeAutomaticPreferences());
    }
    // The NUL row passes a length, since the text would otherwise end at the NUL and leave the
    // harmless "ab". A lone \xe9 is not valid UTF-8, and \xef\xbf\xbf encodes U+FFFF, which XML
    // does not allow. The long row is one byte over the setter's bound.
    const struct {
        const char* name;
        std::string value;
        bool carried;
    } rows[] = {
        {"Latin-1 user name", "jos\xe9", false},
        {"control character", "a\x01z", false},
        {"ESC sequence", "\x1b[31mred", false},
        {"NUL", std::string("ab\0cd", 5), false},
        {"not a character", "\xef\xbf\xbf", false},
        {"white space only", " \t", false},
        {"over the bound", std::string(UserPreferences::MaxValueLength + 1, 'u'), false},
        {"carriage return", "line\rnext", true},
        {"CRLF and tab", "a\r\n\tb", true},
        {"UTF-8", "jos\xc3\xa9", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Read from disk for each row, because a row whose value is accepted changes the user
        // name. The refused rows come first and find "alice"; the row after the carriage return
        // finds "line\rnext".
        const std::string before = open()->getDefaultUser();
        {
            auto prefs = open();
            m_log.clear();
            prefs->setDefaultUser(row.value);
            prefs->setDefaultGroup(row.value);
            // A list is accepted or refused as a whole: with one bad entry not even the valid "T1"
            // is kept, so the list expected further down is empty.
            prefs->setMultiClientCertThumbprints({"T1", row.value});
            prefs->setProxyPort("8080");  // something to save either way
            // A refused setter leaves the earlier value in memory and does not clear it, so the
            // store that follows writes the good one again.
            EXPECT_EQ(row.carried ? row.value : before, prefs->getDefaultUser());
            EXPECT_EQ(!row.carried, m_log.has("The value of DefaultUser refused"));
            EXPECT_EQ(!row.carried, m_log.has("The value of Thumbprint refused"));
            EXPECT_TRUE(prefs->storeAutomaticPreferences());
        }
        // The decisive check is that the file parses again. One bad character in it would stop the
        // reader and cost the values after it.
        auto again = open();
        EXPECT_EQ(row.carried ? row.value : before, again->getDefaultUser());
        EXPECT_EQ(row.carried ? row.value : "", again->getDefaultGroup());
        EXPECT_EQ("8080", again->getProxyPort());
        const std::list<std::string> expected =
            row.carried ? std::list<std::string>{"T1", row.value} : std::list<std::string>{};
        EXPECT_EQ(expected, again->getMultiClientCertThumbprints());
        // The controllable preference was last set before the first row and has passed through
        // each automatic store since then.
        EXPECT_EQ("true", valueOf(again->getPreferenceInfo(), LocalLanAccess));
        // Clears the group and the list for the next row, which expects them empty if its value is
        // refused. The user name is left alone, since its expected value is read again at the top
        // of the loop.
        again->setDefaultGroup(std::string());
        again->setMultiClientCertThumbprints({});
        ASSERT_TRUE(again->storeAutomaticPreferences());
    }

    // The same for a controllable preference, through the file's reader and
    // through the preference model a change goes through.
    auto prefs = open();
    ApiStringMap none;
    prefs->setControllablePreference("PPPExclusion", "Override", none, "");
    // The byte \xff cannot occur in UTF-8. The child is refused and never enters the collection,
    // while its parent stays.
    prefs->setControllablePreference("PPPExclusionServerIP", "192.0.2.\xff", none, "PPPExclusion");
    Preference* pIp = nullptr;
    EXPECT_FALSE(prefs->getPreferenceInfo()->getPreference(PPPExclusionServerIP, pIp));
    Preference* pExclusion = nullptr;
    ASSERT_TRUE(prefs->getPreferenceInfo()->getPreference(PPPExclusion, pExclusion));
    // A preference on its own, never added to the collection and owned here, so the values tried
    // on it cannot reach the file stored below.
    std::unique_ptr<Preference> pChild(PreferenceBase::createPreferenceFromId(PPPExclusionServerIP));
    ASSERT_TRUE(pChild != nullptr);
    EXPECT_TRUE(pChild->setPreferenceValue("192.0.2.1\r"));
    EXPECT_FALSE(pChild->setPreferenceValue("192.0.2.1\x1b"));
    EXPECT_FALSE(pChild->setPreferenceValue("   "));
    // Two refused values have followed the accepted one, and neither has replaced or cleared it.
    EXPECT_EQ("192.0.2.1\r", pChild->getPreferenceValue());
    EXPECT_TRUE(prefs->storeControllablePreferences());
    auto last = open();
    EXPECT_EQ("true", valueOf(last->getPreferenceInfo(), LocalLanAccess));
    EXPECT_EQ("Override", valueOf(last->getPreferenceInfo(), PPPExclusion));
}

// An input the user emptied is written as an element without text and reads
// back empty, so the empty choice survives the next load instead of giving
// way to the value below it. A choice or a check box without text is left
// out as before, and so are the children of a parent left out.
TEST_F(PreferencesFile, AnEmptiedInputReadsBackEmpty)
{
    {
        auto prefs = open();
        ApiStringMap none;
        prefs->setControllablePreference("PPPExclusion", "Override", none, "");
        prefs->setControllablePreference("PPPExclusionServerIP", "", none, "PPPExclusion");
        // Tells an empty value from a refused one, for which valueOf would give "<missing>".
        // Blanks alone are refused elsewhere, but a truly empty text is accepted here.
        ASSERT_EQ("", valueOf(prefs->getPreferenceInfo(), PPPExclusionServerIP));
        ASSERT_TRUE(prefs->storeControllablePreferences());
    }
    auto again = open();
    EXPECT_EQ("", valueOf(again->getPreferenceInfo(), PPPExclusionServerIP));
    EXPECT_EQ("Override", valueOf(again->getPreferenceInfo(), PPPExclusion));
    // Parent and child are both present, so the empty element was read as a value and not skipped.
    EXPECT_EQ(2u, again->getPreferenceInfo()->countPreferences());

    // Neither LocalLanAccess nor AutoConnectOnStart has any text but blanks. PPPExclusion has only
    // a line break before its child, which counts as no text, so it is left out and takes the
    // child with it, although an empty PPPExclusionServerIP is accepted under a parent that has a
    // value.
    m_home.write(".vpn/.glimmerway", std::string(kDeclaration) +
                                         "\n<GlimmerwayPreferences>\n<ControllablePreferences>"
                                         "\n<LocalLanAccess></LocalLanAccess>"
                                         "\n<AutoConnectOnStart> </AutoConnectOnStart>"
                                         "\n<PPPExclusion>\n<PPPExclusionServerIP></PPPExclusionServerIP></PPPExclusion>"
                                         "</ControllablePreferences>\n</GlimmerwayPreferences>\n");
    auto hand = open();
    EXPECT_EQ("<missing>", valueOf(hand->getPreferenceInfo(), LocalLanAccess));
    EXPECT_EQ("<missing>", valueOf(hand->getPreferenceInfo(), AutoConnectOnStart));
    EXPECT_EQ("<missing>", valueOf(hand->getPreferenceInfo(), PPPExclusion));
    EXPECT_EQ("<missing>", valueOf(hand->getPreferenceInfo(), PPPExclusionServerIP));
}

// A controllable value has the bound its reader has, whichever way it is
// set: the file's reader and the preference model refuse one byte more than
// the reader takes back, so a change the file cannot hold is refused where it
// is made and the value stored before survives, and a value of exactly the
// bound comes back whole.
TEST_F(PreferencesFile, AControllableValueHasTheBoundOfItsReader)
{
    // The two texts lie on either side of the limit by one byte and use different letters, so a
    // value cut down to the bound could not pass for the accepted one.
    const std::string atBound(PreferenceBase::MaxValueLength, 'a');
    const std::string over(PreferenceBase::MaxValueLength + 1, 'b');
    ApiStringMap none;

    // Through the reader's setter, as a file's element would come in.
    for (const std::string* value : {&atBound, &over}) {
        auto prefs = open();
        m_log.clear();
        prefs->setControllablePreference("PPPExclusion", "Override", none, "");
        prefs->setControllablePreference("PPPExclusionServerIP", *value, none, "PPPExclusion");
        // The loop goes over pointers, so comparing addresses tells which of the two texts this
        // pass uses.
        const bool taken = value == &atBound;
        EXPECT_EQ(taken ? *value : "<missing>", valueOf(prefs->getPreferenceInfo(), PPPExclusionServerIP));
        // The log line must appear for the longer text and must not appear for the one at the
        // bound.
        EXPECT_EQ(!taken, m_log.has("The value of PPPExclusionServerIP refused"));
    }

    // Through the preference model, as a change of the user's goes.
    {
        auto prefs = open();
        prefs->setControllablePreference("PPPExclusion", "Override", none, "");
        prefs->setControllablePreference("PPPExclusionServerIP", "192.0.2.1", none, "PPPExclusion");
        ASSERT_TRUE(prefs->storeControllablePreferences());
    }
    {
        auto prefs = open();
        Preference* pIp = nullptr;
        ASSERT_TRUE(prefs->getPreferenceInfo()->getPreference(PPPExclusionServerIP, pIp));
        m_log.clear();
        // A refusal by the preference itself returns false and logs a line of its own, worded
        // differently from the one of the setter on UserPreferences. The stored address stays in
        // place.
        EXPECT_FALSE(pIp->setPreferenceValue(over));
        EXPECT_TRUE(m_log.has("The value of preference PPPExclusionServerIP refused"));
        EXPECT_EQ("192.0.2.1", pIp->getPreferenceValue());
        // The preference was addressed directly and not through a setter of prefs, so the update
        // flag is raised by hand; a store with nothing pending writes nothing. Here the forced
        // write shows that the refused text does not reach the file.
        prefs->hasUpdates(true);
        ASSERT_TRUE(prefs->storeControllablePreferences());
    }
    // The temporary object lives until the end of the whole expression, and valueOf returns a
    // string of its own, so the collection is still there while it is read.
    EXPECT_EQ("192.0.2.1", valueOf(open()->getPreferenceInfo(), PPPExclusionServerIP));
    {
        auto prefs = open();
        Preference* pIp = nullptr;
        ASSERT_TRUE(prefs->getPreferenceInfo()->getPreference(PPPExclusionServerIP, pIp));
        EXPECT_TRUE(pIp->setPreferenceValue(atBound));
        // Needed for the same reason as above, this time so that the new value at the bound really
        // is written.
        prefs->hasUpdates(true);
        ASSERT_TRUE(prefs->storeControllablePreferences());
    }
    auto last = open();
    // Checks the full length: a reader with a smaller bound than the setter would lose or shorten
    // the value here.
    EXPECT_EQ(atBound, valueOf(last->getPreferenceInfo(), PPPExclusionServerIP));
    EXPECT_EQ("Override", valueOf(last->getPreferenceInfo(), PPPExclusion));
}

// The reader skips a file over its bound (and the save after that would
// write the defaults), so the writer never writes one: the headend cache
// has a bound of its own, and a save that would still grow the file past
// the reader's bound is refused with the good file left in place.
TEST_F(PreferencesFile, NoSaveWritesAFileItsReaderSkips)
{
    {
        auto prefs = open();
        prefs->setDefaultGroup("Sales");
        ASSERT_TRUE(prefs->storeAutomaticPreferences());
    }
    // Keeps the bytes of a good file, against which the file is compared after the refused save.
    const std::string good = TempDir::read(userFile());

    auto prefs = open();
    m_log.clear();
    // One byte over the cache's own bound. The setter by name shows the refusal through the
    // unchanged empty value and the log, the setter by id also through its return value.
    const std::string bigCache(UserPreferences::MaxAHSCacheLength + 1, 'c');
    prefs->setAHSCacheXML(bigCache);
    EXPECT_EQ("", prefs->getAHSCacheXML());
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, prefs->setAutomaticPreferenceValue(HeadendSelectionCacheId, bigCache));
    EXPECT_TRUE(m_log.has("The value of HeadendSelectionCache refused"));

    // Escaping makes a document larger than its values: 1 MiB of '&' is
    // 5 MiB of "&amp;". The setters' bounds keep every save below the
    // file's; a value that reached the collection around them (here through
    // its prompt entry) still never makes a file the reader skips.
    ApiStringMap none;
    // These setters also mark the object as changed, so the store below really tries to write and
    // does not end early with nothing to do.
    prefs->setControllablePreference("PPPExclusion", "Override", none, "");
    prefs->setControllablePreference("PPPExclusionServerIP", "192.0.2.1", none, "PPPExclusion");
    Preference* pIp = nullptr;
    ASSERT_TRUE(prefs->getPreferenceInfo()->getPreference(PPPExclusionServerIP, pIp));
    // The setter of the preference refuses the text, whereas its prompt entry on the next line
    // accepts the same one. That brings a value into the collection which only the size check at
    // the time of writing can stop.
    EXPECT_FALSE(pIp->setPreferenceValue(std::string(1024 * 1024, '&')));
    ASSERT_TRUE(pIp->getPromptEntry()->setValue(std::string(1024 * 1024, '&')));
    m_log.clear();
    // The refusal comes before the old file is replaced, and its log line differs from the one for
    // a write that failed.
    EXPECT_FALSE(prefs->storeControllablePreferences());
    EXPECT_TRUE(m_log.has("Write of user preferences refused"));
    // Compared byte for byte, so even a partly written file would be noticed; the last check then
    // shows that a new object still loads it.
    EXPECT_EQ(good, TempDir::read(userFile()));
    EXPECT_EQ("Sales", open()->getDefaultGroup());
}
