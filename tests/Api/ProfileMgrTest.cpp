// The profile manager over real profile files in a temporary install root:
// which files count, when a rescan reloads, broken and duplicate entries, and
// the look-ups by name, address and URL.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/ProfileMgr.h"
#include "Common/Utility/URL.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"
#include "support/TempInstallRoot.h"

using testsupport::CapturedLog;
using Strings = std::list<std::string>;

namespace {

std::string entry(const std::string& name, const std::string& address, const std::string& more = "")
{
    std::string text = "<HostEntry>";
    if (!name.empty()) {
        text += "<HostName>" + name + "</HostName>";
    }
    if (!address.empty()) {
        text += "<HostAddress>" + address + "</HostAddress>";
    }
    return text + more + "</HostEntry>\n";
}

std::string profile(const std::string& entries, const std::string& clientInitialization = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>" +
           clientInitialization + "</ClientInitialization>\n<ServerList>\n" + entries +
           "</ServerList>\n</QuillonProfile>\n";
}

class CountingCallback : public IProfilesCB {
public:
    long OnLoadingProfiles() override
    {
        ++calls;
        return answer;
    }
    int calls = 0;
    long answer = 0;
};

class Profiles : public ::testing::Test {
protected:
    std::string dir() const { return m_root.dir.path() + "/vpn/profile/"; }
    std::string write(const std::string& name, const std::string& text) const
    {
        return m_root.dir.write("vpn/profile/" + name, text);
    }
    // Gives the file a modification time of its own, whole seconds apart.
    void setTime(const std::string& name, time_t seconds) const
    {
        const struct utimbuf times = {seconds, seconds};
        ASSERT_EQ(0, utime((dir() + name).c_str(), &times));
    }
    std::unique_ptr<ProfileMgr> make(VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_USER)
    {
        return std::make_unique<ProfileMgr>(m_callback, scope);
    }
    static bool rescan(ProfileMgr& profiles)
    {
        bool changed = false;
        EXPECT_EQ(0, profiles.loadProfiles(changed));
        return changed;
    }
    static Strings sorted(Strings list)
    {
        list.sort();
        return list;
    }

    CapturedLog m_log;
    TempInstallRoot m_root;
    std::shared_ptr<CountingCallback> m_callback = std::make_shared<CountingCallback>();
};

}  // namespace

TEST_F(Profiles, WhichFileNamesCount)
{
    write("A.xml", profile(entry("Alpha", "alpha.example.com")));
    write("b.XML", profile(entry("Bravo", "bravo.example.com")));
    write("notes.txt", profile(entry("Notes", "notes.example.com")));
    write("mgmttun/VpnMgmtTunProfile.xml", profile(entry("Mgmt", "mgmt.example.com")));
    write("mgmttun/other.xml", profile(entry("Other", "other.example.com")));

    auto user = make();
    EXPECT_EQ(Strings{dir() + "A.xml"}, user->getLoadedProfiles());
    EXPECT_EQ(Strings{"Alpha"}, user->getHosts());
    EXPECT_EQ(dir(), ProfileMgr::getProfileDir(VPN_TUNNEL_SCOPE_USER));

    auto machine = make(VPN_TUNNEL_SCOPE_MACHINE);
    EXPECT_EQ(Strings{dir() + "mgmttun/VpnMgmtTunProfile.xml"}, machine->getLoadedProfiles());
    EXPECT_EQ(Strings{"Mgmt"}, machine->getHosts());
}

TEST_F(Profiles, RescanReloadsOnlyWhenAFileChanged)
{
    write("a.xml", profile(entry("Alpha", "alpha.example.com")));
    setTime("a.xml", 1700000000);
    auto profiles = make();
    EXPECT_EQ(1, m_callback->calls);

    // New content under the old time: not read again.
    write("a.xml", profile(entry("Changed", "changed.example.com")));
    setTime("a.xml", 1700000000);
    EXPECT_FALSE(rescan(*profiles));
    EXPECT_EQ(2, m_callback->calls);
    EXPECT_EQ(Strings{"Alpha"}, profiles->getHosts());

    // A new modification time reloads.
    setTime("a.xml", 1700000001);
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_EQ(Strings{"Changed"}, profiles->getHosts());
    EXPECT_TRUE(m_log.has("Cached profile data is obsolete, will force reload."));

    // A new file reloads; a removed one too, and its hosts go.
    write("b.xml", profile(entry("Bravo", "bravo.example.com")));
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_EQ((Strings{"Bravo", "Changed"}), sorted(profiles->getHosts()));
    std::remove((dir() + "b.xml").c_str());
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_EQ(Strings{"Changed"}, profiles->getHosts());

    // Removing every profile unloads and reports no update.
    std::remove((dir() + "a.xml").c_str());
    m_log.clear();
    EXPECT_FALSE(rescan(*profiles));
    EXPECT_TRUE(profiles->getHosts().empty());
    EXPECT_TRUE(profiles->getLoadedProfiles().empty());
    EXPECT_TRUE(profiles->getCompleteHostList().empty());
    EXPECT_TRUE(m_log.has("No profile is available."));
}

TEST_F(Profiles, CallbackFailureIsLoggedAndLoadingGoesOn)
{
    write("a.xml", profile(entry("Alpha", "alpha.example.com")));
    m_callback->answer = 0xFE720009;
    auto profiles = make();
    EXPECT_TRUE(m_log.has("IProfilesCB::OnLoadingProfiles"));
    EXPECT_EQ(Strings{"Alpha"}, profiles->getHosts());

    // An expired callback is simply not called.
    m_callback.reset();
    EXPECT_FALSE(rescan(*profiles));
}

TEST_F(Profiles, BrokenProfileIsSkippedWhileTheOthersLoad)
{
    write("good.xml", profile(entry("Good", "good.example.com")));
    write("bad.xml", "<?xml version=\"1.0\"?>\n<QuillonProfile><ServerList><HostEntry><HostName>Bad");
    write("empty.xml", "");
    write("folder.xml/inside.xml", profile(entry("Inside", "inside.example.com")));
    write("unreadable.xml", profile(entry("Hidden", "hidden.example.com")));
    chmod((dir() + "unreadable.xml").c_str(), 0200);
    ASSERT_EQ(0, symlink((dir() + "nowhere").c_str(), (dir() + "dangling.xml").c_str()));
    setTime("bad.xml", 1700000000);

    auto profiles = make();
    EXPECT_TRUE(m_log.has("Unable to parse the profile (" + dir() + "bad.xml). Host data may not available."));
    EXPECT_TRUE(m_log.has("File (" + dir() + "empty.xml) is empty."));
    EXPECT_TRUE(m_log.has("Profile is unreadable: " + dir() + "folder.xml"));
    EXPECT_TRUE(m_log.has("Profile is unreadable: " + dir() + "unreadable.xml"));
    EXPECT_EQ(Strings{dir() + "good.xml"}, profiles->getLoadedProfiles());
    EXPECT_EQ(Strings{"Good"}, profiles->getHosts());

    // The broken files stay as they are: nothing to reload.
    EXPECT_FALSE(rescan(*profiles));

    // Repairs load with the next rescan, whatever the modification time
    // says: a file made readable, and one completed within the second it
    // was first seen.
    ASSERT_EQ(0, chmod((dir() + "unreadable.xml").c_str(), 0600));
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_EQ((Strings{"Good", "Hidden"}), sorted(profiles->getHosts()));
    write("bad.xml", profile(entry("Mended", "mended.example.com")));
    setTime("bad.xml", 1700000000);
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_EQ((Strings{"Good", "Hidden", "Mended"}), sorted(profiles->getHosts()));
    EXPECT_FALSE(rescan(*profiles));
}

TEST_F(Profiles, DuplicateHostsKeepTheFirstLoaded)
{
    write("one.xml", profile(entry("Corp", "corp1.example.com")));
    write("two.xml", profile(entry("corp", "corp2.example.com") + entry("Other", "other.example.com")));
    const Strings order = ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER);
    ASSERT_EQ(2u, order.size());
    const std::string first = order.front();
    const std::string second = order.back();

    auto profiles = make();
    EXPECT_TRUE(m_log.has("Duplicate host <"));
    EXPECT_TRUE(m_log.has("found in the profile <" + second + ">. Host discarded."));
    EXPECT_EQ(first, profiles->getProfileNameFromHost("CORP"));
    const std::string firstAddress = first == dir() + "one.xml" ? "corp1.example.com" : "corp2.example.com";
    EXPECT_EQ(firstAddress, profiles->GetHostAddressFromName("corp"));
    EXPECT_EQ(2u, profiles->getHosts().size());

    // Each file's own list keeps every entry it holds, duplicates included.
    const auto& lists = profiles->getFileHostProfileLists();
    EXPECT_EQ(1u, lists.at(dir() + "one.xml")->size());
    EXPECT_EQ(2u, lists.at(dir() + "two.xml")->size());
}

TEST_F(Profiles, EntryWithoutAnyAddressIsDroppedWithItsName)
{
    write("a.xml", profile(entry("", "") + entry("NameOnly", "") + entry("Full", "full.example.com")));
    auto profiles = make();
    EXPECT_TRUE(m_log.has("Invalid <HostEntry> in profile for <HostName> '': <HostAddress> is empty."));
    EXPECT_EQ((Strings{"NameOnly", "Full"}), profiles->getHosts());
    // A name alone is its address.
    EXPECT_EQ("NameOnly", profiles->GetHostAddressFromName("nameonly"));
    EXPECT_EQ((Strings{"full.example.com", "nameonly"}), profiles->getCompleteHostList());
}

TEST_F(Profiles, CompleteHostListsOfManyFilesAreSortedOnceEach)
{
    // Each file's hosts are merged into those of the files read before: the
    // addresses interleave across files and repeat within and across them.
    const std::string backups = "<BackupServerList><HostAddress>m.example.com</HostAddress>"
                                "<HostAddress>a.example.com</HostAddress></BackupServerList>";
    const std::string balancers = "<LoadBalancingServerList><HostAddress>lb-z.example.com</HostAddress>"
                                  "<HostAddress>lb-a.example.com</HostAddress></LoadBalancingServerList>";
    write("f1.xml", profile(entry("One", "z.example.com", backups) + entry("Two", "c.example.com")));
    write("f2.xml", profile(entry("Three", "b.example.com", balancers) + entry("Four", "z.example.com")));
    write("f3.xml", profile(entry("Five", "a.example.com", backups + balancers) + entry("Six", "y.example.com")));
    write("f4.xml", profile(entry("Seven", "C.example.com")));
    auto profiles = make();
    ASSERT_EQ(4u, profiles->getLoadedProfiles().size());
    const Strings expected{"a.example.com", "b.example.com", "c.example.com",
                           "m.example.com", "y.example.com", "z.example.com"};
    EXPECT_EQ(expected, profiles->getCompleteHostList());
    EXPECT_EQ((Strings{"lb-a.example.com", "lb-z.example.com"}), profiles->getCompleteLoadBalancingHostList());
}

// A host text that is no URL is dropped with one log line however often the
// file names it, the lines in sorted order.
TEST_F(Profiles, EachUnparsableHostIsLoggedOnceInSortedOrder)
{
    const std::string backups = "<BackupServerList><HostAddress>zz host:99999</HostAddress>"
                                "<HostAddress>aa host:99999</HostAddress>"
                                "<HostAddress>zz host:99999</HostAddress></BackupServerList>";
    write("a.xml", profile(entry("One", "one.example.com", backups)));
    auto profiles = make();
    std::vector<std::string> discarded;
    for (const std::string& text : m_log.texts()) {
        for (const char* host : {"aa host:99999", "zz host:99999"}) {
            if (text.find(std::string("Failed to parse host string ") + host + ", will discard") != std::string::npos) {
                discarded.push_back(host);
            }
        }
    }
    EXPECT_EQ((std::vector<std::string>{"aa host:99999", "zz host:99999"}), discarded);
    EXPECT_EQ(Strings{"one.example.com"}, profiles->getCompleteHostList());
}

TEST_F(Profiles, LookUpsByNameAddressAndUrl)
{
    write("a.xml", profile(entry("Host One", "host1") +
                           entry("Tunnel", "Tunnel.Example.com", "<PrimaryProtocol>IPsec</PrimaryProtocol>") +
                           entry("Tunnel TLS", "tunnel.example.com")));
    auto profiles = make();
    const std::string path = dir() + "a.xml";

    EXPECT_EQ("host1", profiles->getHostProfile("HOST ONE").getHostAddress());
    EXPECT_EQ("host1", profiles->GetHostAddressFromName("host one"));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, profiles->getProtocolType("tunnel"));
    EXPECT_EQ(PROTOCOL_TYPE_SSL, profiles->getProtocolType("Tunnel TLS"));

    // The first entry of the address with the protocol asked for.
    EXPECT_EQ("Tunnel", profiles->getHostNameOrEmtpyFromAddress("TUNNEL.example.com", PROTOCOL_TYPE_IPSEC));
    EXPECT_EQ("Tunnel TLS", profiles->getHostNameOrEmtpyFromAddress("tunnel.example.com", PROTOCOL_TYPE_SSL));
    EXPECT_EQ("Tunnel", profiles->getHostNameOrEmtpyFromAddress("tunnel.example.com", PROTOCOL_TYPE_UNKNOWN));
    EXPECT_EQ("", profiles->getHostNameOrEmtpyFromAddress("host1", PROTOCOL_TYPE_IPSEC));
    EXPECT_EQ("host1", profiles->GetHostNameFromAddress("host1", PROTOCOL_TYPE_IPSEC));
    EXPECT_EQ("Host One", profiles->GetHostNameFromAddress("HOST1", PROTOCOL_TYPE_SSL));

    // The profile of a name, an address, and a URL with a scheme and group.
    EXPECT_EQ(path, profiles->getProfileNameFromHost("host one"));
    EXPECT_EQ(path, profiles->getProfileNameFromHost("https://host1/engineering"));
    EXPECT_EQ(path, profiles->getProfileNameFromHost("https://TUNNEL.example.com:443/group"));
    EXPECT_EQ("", profiles->getProfileNameFromHost("https://elsewhere.example.com/group"));
    EXPECT_EQ("", profiles->getProfileNameFromHost(""));

    // Within one file's list the address matches exactly; membership of a
    // URL ignores case.
    const HostProfile* found = nullptr;
    const std::list<const HostProfile*>* list = profiles->getFileHostProfileLists().at(path).get();
    EXPECT_EQ(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND,
              profiles->GetHostProfileFromList(list, "Host1", PROTOCOL_TYPE_SSL, found));
    EXPECT_EQ(nullptr, found);
    EXPECT_EQ(0, profiles->GetHostProfileFromList(list, "host1", PROTOCOL_TYPE_SSL, found));
    ASSERT_NE(nullptr, found);
    EXPECT_EQ("Host One", found->getHostName());
    long status = 0;
    EXPECT_TRUE(profiles->IsHostInProfile(URL(status, "https://HOST1/engineering")));
    EXPECT_FALSE(profiles->IsHostInProfile(URL(status, "https://host2/")));

    std::string profileName = "stale";
    EXPECT_EQ(0, profiles->GetProfileNameFromAddress("Tunnel.Example.com", PROTOCOL_TYPE_IPSEC, profileName));
    EXPECT_EQ(path, profileName);
    EXPECT_EQ(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND,
              profiles->GetProfileNameFromAddress("host1", PROTOCOL_TYPE_IPSEC, profileName));
    EXPECT_EQ("", profileName);
    EXPECT_TRUE(m_log.has("Host entry host1 not found in " + path + " profile."));
}

TEST_F(Profiles, EntryOfAnotherProtocolTextMatchesNoProtocolAskedFor)
{
    auto profiles = make();
    HostProfile ssl(true);
    ssl.setHostAddress("host1");
    HostProfile other(true);
    other.setHostAddress("host1");
    other.setPrimaryProtocol(std::string("ssl"));
    const std::list<const HostProfile*> onlyOther = {&other};
    const std::list<const HostProfile*> both = {&other, &ssl};

    const struct {
        const std::list<const HostProfile*>* list;
        ConnectProtocolType protocol;
        const HostProfile* want;
    } cases[] = {
        {&onlyOther, PROTOCOL_TYPE_UNKNOWN, nullptr}, {&onlyOther, PROTOCOL_TYPE_SSL, nullptr},
        {&onlyOther, PROTOCOL_TYPE_IPSEC, nullptr},   {&both, PROTOCOL_TYPE_SSL, &ssl},
        {&both, PROTOCOL_TYPE_UNKNOWN, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.protocol));
        const HostProfile* found = &ssl;
        EXPECT_EQ(c.want != nullptr ? 0L : static_cast<long>(PROFILEMGR_ERROR_HOST_PROFILE_NOT_FOUND),
                  profiles->GetHostProfileFromList(c.list, "host1", c.protocol, found));
        EXPECT_EQ(c.want, found);
    }
}

TEST_F(Profiles, MissIsAFreshEntryNeverAShared)
{
    auto profiles = make();
    std::string address;
    EXPECT_EQ(PROFILEMGR_ERROR_HOST_ADDRESS_NOT_FOUND_IN_ANY_PROFILE,
              profiles->GetProfileNameFromAddress("host1", PROTOCOL_TYPE_SSL, address));

    HostProfile first = profiles->getHostProfile("unknown.example.com");
    const HostProfile second = profiles->getHostProfile("other.example.com");
    EXPECT_EQ("unknown.example.com", first.getHostName());
    EXPECT_EQ("SSL", first.getPrimaryProtocol());
    EXPECT_FALSE(first.isHostInProfile());
    EXPECT_EQ("other.example.com", second.getHostName());
    first.setHostAddress("changed");
    EXPECT_EQ("third.example.com", profiles->GetHostAddressFromName("third.example.com"));
    EXPECT_EQ(PROTOCOL_TYPE_SSL, profiles->getProtocolType("unknown.example.com"));
}

TEST_F(Profiles, SampleProfilesAndTheCompleteHostLists)
{
    write("headoffice.xml", TempDir::read(std::string(VPN_TEST_DATA_DIR) + "/profiles/headoffice.xml"));
    write("branch.xml", TempDir::read(std::string(VPN_TEST_DATA_DIR) + "/profiles/branch.xml"));
    auto profiles = make();
    ASSERT_EQ(2u, profiles->getLoadedProfiles().size());
    EXPECT_EQ((Strings{"Branch", "Branch Lab", "Head Office"}), sorted(profiles->getHosts()));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, profiles->getProtocolType("head office"));
    EXPECT_EQ(dir() + "branch.xml", profiles->getProfileNameFromHost("https://vpn.branch.example.com/sales"));
    EXPECT_EQ(dir() + "headoffice.xml", profiles->getProfileNameFromHost("Branch Lab"));

    // Addresses and backup servers, sorted, once each; load balancers apart.
    EXPECT_EQ((Strings{"198.51.100.10:8443/lab", "198.51.100.11:8443/lab", "lab-backup.corp.example.com",
                       "vpn-dr.branch.example.com", "vpn.branch.example.com", "vpn.corp.example.com",
                       "vpn2.corp.example.com", "vpn3.corp.example.com:8443"}),
              profiles->getCompleteHostList());
    EXPECT_EQ(Strings{"lb1.corp.example.com"}, profiles->getCompleteLoadBalancingHostList());
    long status = 0;
    EXPECT_TRUE(profiles->IsHostInProfile(URL(status, "https://LB1.corp.example.com")));
    EXPECT_TRUE(profiles->IsHostInProfile(URL(status, "https://vpn3.corp.example.com:8443/")));

    // Each accepted entry, then one entry per backup and load-balancing
    // server with the entry's protocol.
    bool sawHeadOffice = false;
    const auto& complete = profiles->getCompleteHostProfileList();
    for (auto it = complete.begin(); it != complete.end(); ++it) {
        if (it->getHostName() != "Head Office") {
            continue;
        }
        sawHeadOffice = true;
        const Strings expected = {"vpn2.corp.example.com", "vpn3.corp.example.com:8443", "lb1.corp.example.com"};
        auto next = std::next(it);
        for (const std::string& server : expected) {
            ASSERT_NE(complete.end(), next);
            EXPECT_EQ(server, next->getHostName());
            EXPECT_EQ(server, next->getHostAddress());
            EXPECT_EQ("IPsec", next->getPrimaryProtocol());
            ++next;
        }
    }
    EXPECT_TRUE(sawHeadOffice);

    // A backup server that is no URL is discarded with a log line.
    write("odd.xml", profile(entry("Odd", "odd.example.com",
                                   "<BackupServerList><HostAddress>bad host:99999</HostAddress></BackupServerList>")));
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_TRUE(m_log.has("Failed to parse host string bad host:99999, will discard"));
    const Strings& hosts = profiles->getCompleteHostList();
    EXPECT_EQ(hosts.end(), std::find(hosts.begin(), hosts.end(), "bad host:99999"));

    // Only the loggable form of what the file holds: no user information
    // and no query.
    write("secret.xml", profile(entry("Secret", "secret.example.com",
                                      "<BackupServerList><HostAddress>https://u:s3cret@bad host:99999/g?token=t0ken"
                                      "</HostAddress></BackupServerList>")));
    EXPECT_TRUE(rescan(*profiles));
    EXPECT_TRUE(m_log.has("Failed to parse host string https://bad host:99999/g, will discard"));
    EXPECT_FALSE(m_log.has("s3cret"));
    EXPECT_FALSE(m_log.has("t0ken"));
}

TEST_F(Profiles, SettingsOfAProfileOrTheMergedDefaults)
{
    write("P.xml", profile(entry("Pee", "p.example.com"),
                           "<LocalLanAccess UserControllable=\"true\">true</LocalLanAccess>"
                           "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>"));
    write("Q.xml", profile(entry("Queue", "q.example.com"),
                           "<EnableAutomaticServerSelection>true</EnableAutomaticServerSelection>"));
    auto profiles = make();

    const HostInitSettings* defaults = profiles->getHostInitSettings("", true);
    ASSERT_NE(nullptr, defaults);
    const HostInitSettings* p = profiles->getHostInitSettings("/some/other/dir/P.xml", true);
    EXPECT_NE(defaults, p);
    EXPECT_TRUE(p->isEnabled(LocalLanAccess));
    EXPECT_EQ(p, profiles->getHostInitSettings("pee", false));
    EXPECT_EQ(profiles->getHostInitSettings("Q.xml", true),
              profiles->getHostInitSettings("https://q.example.com/x", false));

    m_log.clear();
    EXPECT_EQ(defaults, profiles->getHostInitSettings("missing.xml", true));
    EXPECT_TRUE(m_log.has("Profile (" + dir() + "missing.xml) not found. Using default settings."));
    EXPECT_EQ(defaults, profiles->getHostInitSettings("nowhere.example.com", false));

    // Two profiles with automatic server selection on: the merged setting
    // becomes user-controllable, and so does each profile's when asked for.
    EXPECT_TRUE(defaults->isEnabled(EnableAutomaticServerSelection, UserControllable));
    EXPECT_TRUE(p->isEnabled(EnableAutomaticServerSelection, UserControllable));
}

TEST_F(Profiles, SingleAlwaysOnProfileRemovesTheOthers)
{
    write("keep.xml", profile(entry("Keep", "keep.example.com")));
    write("drop1.xml", profile(entry("Drop1", "drop1.example.com")));
    write("drop2.xml", profile(entry("Drop2", "drop2.example.com")));
    write("notes.txt", "not a profile");
    auto profiles = make();
    ASSERT_EQ(3u, profiles->getHosts().size());

    // A path is no entry name: it would match nothing and delete everything.
    profiles->enforceSingleAlwaysOnProfile(dir() + "keep.xml");
    EXPECT_EQ(3u, ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER).size());
    profiles->enforceSingleAlwaysOnProfile("");
    EXPECT_TRUE(m_log.has("name of profile to preserve is empty"));
    EXPECT_EQ(3u, ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER).size());

    profiles->enforceSingleAlwaysOnProfile("keep.xml");
    EXPECT_TRUE(m_log.has("2 profiles have been deleted to enforce a single AlwaysOn profile."));
    EXPECT_EQ(Strings{dir() + "keep.xml"}, ProfileMgr::getProfileList(VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ(Strings{"Keep"}, profiles->getHosts());
    EXPECT_EQ("not a profile", TempDir::read(dir() + "notes.txt"));
}
