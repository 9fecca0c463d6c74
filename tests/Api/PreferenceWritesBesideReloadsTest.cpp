// Writes to the preferences files while another thread reloads them again
// and again. A reload replaces the file objects, so a write that went to an
// object a reload had already replaced, or a store of such an object, lost
// the setting or wrote an older file over a newer one. Every write now goes
// to the file in force, and what was set but not stored yet moves on to the
// object that replaces it. Run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

#include "Api/AHS/AhsFixture.h"
#include "Api/AHS/CSelectionCache.h"
#include "Api/AgentIfc.h"
#include "Api/PreferenceMgr.h"
#include "Api/Preferences/Preference.h"
#include "Api/Preferences/PreferenceInfo.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "CoreHarness.h"
#include "PreferenceSetup.h"

namespace {

using coreharness::CoreHarness;

const char kProfile[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<QuillonProfile>\n<ClientInitialization>\n"
                        "<EnableAutomaticServerSelection UserControllable=\"false\">false"
                        "</EnableAutomaticServerSelection>\n"
                        "</ClientInitialization>\n<ServerList>\n"
                        "<HostEntry><HostName>Main</HostName><HostAddress>127.0.0.9</HostAddress></HostEntry>\n"
                        "<HostEntry><HostName>Lab</HostName><HostAddress>127.0.0.10</HostAddress></HostEntry>\n"
                        "</ServerList>\n</QuillonProfile>\n";

constexpr int kRounds = 300;

// Reloads the preferences (forced, so the file objects are replaced each
// time) until stopped; counts the reloads done.
class Reloader {
public:
    Reloader()
        : m_thread([this] {
              CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
              while (!m_stop) {
                  EXPECT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
                  ++m_reloads;
              }
          })
    {
    }
    ~Reloader()
    {
        m_stop = true;
        m_thread.join();
    }
    Reloader(const Reloader&) = delete;
    Reloader& operator=(const Reloader&) = delete;

    // Returns once a whole reload has run since the call: every round has
    // one beside it, however the machine schedules the two threads.
    void waitForAReload() const
    {
        const int seen = m_reloads;
        while (m_reloads < seen + 2) {
            std::this_thread::yield();
        }
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_reloads{0};
    std::thread m_thread;
};

std::string storedDefaultHost(const CoreHarness& h)
{
    const std::string text = TempDir::read(h.root.path() + "/home/.vpn/.glimmerway");
    const std::string open = "<DefaultHostName>";
    const size_t start = text.find(open);
    const size_t end = text.find("</DefaultHostName>");
    return start == std::string::npos || end == std::string::npos
               ? std::string()
               : text.substr(start + open.size(), end - start - open.size());
}

// The active host of a running tunnel becomes the stored default host: set
// and written in one step, it survives every reload beside it, in memory and
// in the file, and no older file is written over it.
TEST(PreferenceWritesBesideReloads, TheActiveHostIsStoredWhateverReloadsBesideIt)
{
    CoreHarness h(kProfile);
    h.root.write("home/.vpn/.glimmerway", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayPreferences>\n"
                                          "<DefaultHostName>Main</DefaultHostName>\n</GlimmerwayPreferences>\n");
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    ASSERT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    h.agent()->setFullAgentConnection(true);
    h.agent()->setCurrentState(STATE_CONNECTED);
    ASSERT_EQ("Main", h.core->getDefaultHostName());

    int lostInMemory = 0;
    int lostInFile = 0;
    {
        Reloader reloader;
        for (int round = 0; round < kRounds; ++round) {
            const bool lab = round % 2 == 0;
            reloader.waitForAReload();
            h.core->deliverActiveHost(lab ? "127.0.0.10" : "127.0.0.9", PROTOCOL_TYPE_UNKNOWN, false);
            const std::string expected = lab ? "Lab" : "Main";
            lostInMemory += h.core->getDefaultHostName() == expected ? 0 : 1;
            lostInFile += storedDefaultHost(h) == expected ? 0 : 1;
            h.deliver();
        }
    }
    EXPECT_EQ(0, lostInMemory);
    EXPECT_EQ(0, lostInFile);
}

// The headend selection's cache is set on the global file, which the agent
// is then asked to write: a reload in between keeps it.
TEST(PreferenceWritesBesideReloads, TheSelectionCacheStaysInTheGlobalFile)
{
    ahstest::NetworkSeams seams;
    prefsetup::Environment env;
    env.profile("test.xml", kProfile);
    ahstest::LoadedManager manager;
    CSelectionCache* pCache = nullptr;
    ASSERT_EQ(0, CSelectionCache::createSingletonInstance(pCache));
    int lost = 0;
    {
        Reloader reloader;
        for (int round = 0; round < kRounds; ++round) {
            CCacheEntry entry(std::vector<CHeadendRTT>{CHeadendRTT("h" + std::to_string(round), 10)});
            entry.SetKnownHeadends("h1;");
            entry.SetTimestamp(static_cast<int64_t>(time(nullptr)));
            reloader.waitForAReload();
            EXPECT_EQ(0, pCache->AddEntry(entry, "round" + std::to_string(round) + ";"));
            EXPECT_EQ(0, pCache->updateCache());
            reloader.waitForAReload();
            std::string cached;
            EXPECT_EQ(0, manager->getAutomaticPreferenceValue(Global, HeadendSelectionCacheId, cached));
            const std::string headend = "<Headend>h" + std::to_string(round) + "</Headend>";
            lost += cached.find(headend) != std::string::npos ? 0 : 1;
        }
    }
    pCache->releaseInstance();
    EXPECT_EQ(0, lost);
}

// One thread, one reload: what was set and not stored yet is still there
// after the reload, is what the next store writes, and is dropped as a
// pending change is.
TEST(PreferenceWritesBesideReloads, AValueSetButNotStoredMovesToTheReloadedFile)
{
    CoreHarness h(kProfile);
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    ASSERT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    std::string host = "lab";
    h.core->setDefaultHost(host);
    prefsetup::changeFile(User, [](UserPreferences& user) { user.setDefaultGroup("Staff"); });
    ASSERT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ("Lab", h.core->getDefaultHostName());

    ASSERT_TRUE(prefsetup::storeAutomatic(User));
    const std::string text = TempDir::read(h.root.path() + "/home/.vpn/.glimmerway");
    EXPECT_NE(std::string::npos, text.find("<DefaultHostName>Lab</DefaultHostName>")) << text;
    EXPECT_NE(std::string::npos, text.find("<DefaultGroup>Staff</DefaultGroup>")) << text;

    prefsetup::changeFile(User, [](UserPreferences& user) { user.setDefaultGroup("Other"); });
    ASSERT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    prefsetup::changeFile(User, [](UserPreferences& user) { user.clearPendingPreferences(); });
    std::shared_ptr<const UserPreferences> user;
    ASSERT_EQ(0, prefs->getParsedPreferenceFile(User, user));
    EXPECT_EQ("Staff", user->getDefaultGroup());
}

// The value of a controllable preference as the user's file holds it, or
// "" when the file lacks it.
std::string storedValue(const std::string& path, const std::string& element)
{
    const std::string text = TempDir::read(path);
    const std::string open = "<" + element + ">";
    const size_t start = text.find(open);
    const size_t end = start == std::string::npos ? start : text.find("<", start + open.size());
    return end == std::string::npos ? std::string() : text.substr(start + open.size(), end - start - open.size());
}

// One thread, a reload between a change of a controllable preference and
// its save: the reloaded file object takes over what was changed and not
// written, so the save writes it and reports what it wrote. A child added
// with its parent comes along nested; a change the reloaded profile no
// longer lets the user control is dropped by the load, as always.
TEST(PreferenceWritesBesideReloads, AControllableChangeSurvivesAReloadBeforeItsSave)
{
    prefsetup::Environment env;
    env.writeAll();
    prefsetup::Manager mgr;
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    ASSERT_EQ("false", mgr.value(AutoConnectOnStart));

    // One value the user's file holds, and a child that goes in with its
    // parent.
    ASSERT_EQ(0, mgr->updatePreference(AutoConnectOnStart, "true", false));
    ASSERT_EQ(0, mgr->updatePreference(PPPExclusionServerIP, "192.0.2.7", false));
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ("true", mgr.value(AutoConnectOnStart));
    ASSERT_EQ(0, mgr->savePreferences(User));
    EXPECT_EQ("true", mgr.value(AutoConnectOnStart));
    EXPECT_EQ("true", storedValue(env.userPath(), "AutoConnectOnStart"));
    EXPECT_EQ("192.0.2.7", storedValue(env.userPath(), "PPPExclusionServerIP"));
    const std::string text = TempDir::read(env.userPath());
    EXPECT_LT(text.find("<PPPExclusion>"), text.find("<PPPExclusionServerIP>")) << text;
    EXPECT_LT(text.find("</PPPExclusionServerIP>"), text.find("</PPPExclusion>")) << text;

    // Written now: the file's value is what a reload reads.
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ("true", mgr.value(AutoConnectOnStart));

    // The lab profile lets the user control AutoReconnect, the head-office
    // one does not: its load drops the change as it drops the file's value.
    ASSERT_EQ(0, mgr->loadPreferences("", "lab.xml", true, VPN_TUNNEL_SCOPE_USER));
    ASSERT_EQ(0, mgr->updatePreference(AutoReconnect, "true", false));
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    EXPECT_EQ(nullptr, mgr.inFile(User, AutoReconnect));
    EXPECT_EQ("true", mgr.value(AutoReconnect));  // the profile's own value
}

// A store that a setter forced only to drop a value the local policy
// forbids to cache is still owed after a reload: the file read again holds
// the value, and the next store drops it.
TEST(PreferenceWritesBesideReloads, ARewriteOwedToThePolicyIsStillOwedAfterAReload)
{
    prefsetup::Environment env;
    env.writeAll();
    env.policy("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GlimmerwayLocalPolicy>\n"
               "<RestrictPreferenceCaching>Credentials</RestrictPreferenceCaching>\n</GlimmerwayLocalPolicy>\n");
    prefsetup::Manager mgr;
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    ASSERT_EQ("alice", storedValue(env.userPath(), "DefaultUser"));

    // The user name the file holds already: only the policy asks for a store.
    prefsetup::changeFile(User, [](UserPreferences& user) { user.setDefaultUser("alice"); });
    ASSERT_EQ(0, mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER));
    ASSERT_TRUE(prefsetup::storeAutomatic(User));
    const std::string text = TempDir::read(env.userPath());
    EXPECT_EQ(std::string::npos, text.find("alice")) << text;
    EXPECT_NE(std::string::npos, text.find("<DefaultGroup>staff</DefaultGroup>")) << text;
}

// The application's save through the core: each round edits LocalLanAccess
// and saves while another thread reloads again and again. The values are
// set and written as one step, so every save writes its own value and the
// value read afterwards is that one. Run under ThreadSanitizer too.
TEST(PreferenceWritesBesideReloads, TheApplicationsSaveWritesItsChangeWhateverReloadsBesideIt)
{
    CoreHarness h(kProfile);
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    ASSERT_EQ(0, prefs->loadPreferences("", "test.xml", true, VPN_TUNNEL_SCOPE_USER));
    const std::string path = h.root.path() + "/home/.vpn/.glimmerway";
    int lostInFile = 0;
    int lostInMemory = 0;
    {
        Reloader reloader;
        for (int round = 0; round < kRounds; ++round) {
            const std::string value = round % 2 == 0 ? "true" : "false";
            Preference* pLan = nullptr;
            ASSERT_TRUE(h.core->getPreferences().getPreference(LocalLanAccess, pLan));
            ASSERT_TRUE(pLan->setPreferenceValue(value));
            reloader.waitForAReload();
            // The agent double refuses the global part; the user's file is
            // written before it is asked.
            h.core->savePreferences();
            lostInFile += storedValue(path, "LocalLanAccess") == value ? 0 : 1;
            std::string now;
            EXPECT_EQ(0, prefs->getPreferenceValue(LocalLanAccess, now));
            lostInMemory += now == value ? 0 : 1;
            h.deliver();
        }
    }
    EXPECT_EQ(0, lostInFile);
    EXPECT_EQ(0, lostInMemory);
}

}  // namespace
