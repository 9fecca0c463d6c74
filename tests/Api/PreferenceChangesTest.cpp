// Changing, saving and listing preferences through the preference manager,
// with the profile's consent, on real files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Api/PreferenceMgr.h"
#include "Api/Preferences/PreferenceBase.h"
#include "Api/PreferenceSetup.h"

using namespace prefsetup;

namespace {

std::vector<std::string> topLevelNames(const PreferenceInfo& prefs)
{
    std::vector<std::string> names;
    for (const Preference* p : prefs.getListPreferences()) {
        names.push_back(PreferenceBase::getPreferenceNameFromId(p->getPreferenceId()));
    }
    return names;
}

class PreferenceChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.writeAll();
        ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    }
    Environment env;
    Manager mgr;
};

TEST_F(PreferenceChanges, ProfileWithoutUserControlRefusesEveryUpdate)
{
    // Not in any file, and in a file: the profile's word counts each time.
    for (PreferenceId id : {MinimizeOnConnect, AutoReconnect, AutoUpdate}) {
        env.log.clear();
        EXPECT_EQ(mgr->updatePreference(id, "false", true), PREFERENCEMGR_ERROR_NOT_ALLOWED)
            << PreferenceBase::getPreferenceNameFromId(id);
        EXPECT_TRUE(env.log.has("Attempt to allow user control."));
        EXPECT_FALSE(mgr->IsPrefStoredControllablePref(id));
    }

    // The lab profile let the user keep AutoReconnect in the file; with the
    // head-office profile in force again the held value is not changeable.
    ASSERT_EQ(mgr->loadPreferences("", "lab.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    ASSERT_TRUE(mgr->IsPrefStoredControllablePref(AutoReconnect));
    mgr->setCurrentProfile("corp.xml");
    EXPECT_EQ(mgr->updatePreference(AutoReconnect, "true", false), PREFERENCEMGR_ERROR_NOT_ALLOWED);
    EXPECT_EQ(mgr.inFile(User, AutoReconnect)->getPreferenceValue(), "false");
}

TEST_F(PreferenceChanges, RefusedValueIsAnErrorAndChangesNothing)
{
    struct Case {
        PreferenceId id;
        const char* value;
    };
    const Case cases[] = {
        {ProxySettings, "Direct"},          // held by the global file
        {ProxySettings, "ignoreproxy"},     // choice values are exact
        {AutoConnectOnStart, "yes"},        // held by both files
        {LocalLanAccess, "true "},          // junk after a value
        {PPPExclusion, "Disable\n"},        // held by no file
    };
    for (const Case& c : cases) {
        const std::string before = mgr.value(c.id);
        EXPECT_EQ(mgr->updatePreference(c.id, c.value, true), PREFERENCEMGR_ERROR_BAD_PARAMETER) << c.value;
        EXPECT_EQ(mgr.value(c.id), before) << c.value;
    }
    EXPECT_FALSE(mgr->IsPrefStoredControllablePref(PPPExclusion));
}

TEST_F(PreferenceChanges, UpdatesGoToTheFilesOfTheScope)
{
    // Held by both files: both change.
    EXPECT_EQ(mgr->updatePreference(AutoConnectOnStart, "true", false), 0);
    EXPECT_EQ(mgr.inFile(User, AutoConnectOnStart)->getPreferenceValue(), "true");
    EXPECT_EQ(mgr.inFile(Global, AutoConnectOnStart)->getPreferenceValue(), "true");

    // Held by the global file only: the user file takes it too, unless the
    // value is the profile's own.
    EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "false", false), 0);
    EXPECT_EQ(mgr.inFile(Global, LocalLanAccess)->getPreferenceValue(), "false");
    EXPECT_EQ(mgr.inFile(User, LocalLanAccess), nullptr);
    EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
    EXPECT_EQ(mgr.inFile(Global, LocalLanAccess)->getPreferenceValue(), "true");
    ASSERT_NE(mgr.inFile(User, LocalLanAccess), nullptr);
    EXPECT_EQ(mgr.inFile(User, LocalLanAccess)->getPreferenceValue(), "true");

    // The profile's own value without force stores nothing; with force both
    // files take it.
    EXPECT_EQ(mgr->updatePreference(PPPExclusion, "Disable", false), 0);
    EXPECT_FALSE(mgr->IsPrefStoredControllablePref(PPPExclusion));
    EXPECT_EQ(mgr->updatePreference(PPPExclusion, "Disable", true), 0);
    EXPECT_NE(mgr.inFile(Global, PPPExclusion), nullptr);
    EXPECT_NE(mgr.inFile(User, PPPExclusion), nullptr);
}

TEST_F(PreferenceChanges, ChildIsStoredUnderItsParent)
{
    ASSERT_FALSE(mgr->IsPrefStoredControllablePref(PPPExclusion));
    EXPECT_EQ(mgr->updatePreference(PPPExclusionServerIP, "192.0.2.1", false), 0);
    Preference* pParent = mgr.inFile(Global, PPPExclusion);
    ASSERT_NE(pParent, nullptr);
    EXPECT_EQ(pParent->getPreferenceValue(), "Disable");
    ASSERT_EQ(pParent->getChildren().size(), 1u);
    EXPECT_EQ(pParent->getChildren().front()->getPreferenceId(), PPPExclusionServerIP);
    EXPECT_EQ(mgr.value(PPPExclusionServerIP), "192.0.2.1");
    // The new entries carry the profile's flags.
    EXPECT_TRUE(mgr.inFile(Global, PPPExclusionServerIP)->getPreferenceAttribute(UserControllable));
}

TEST_F(PreferenceChanges, SaveWritesTheChangedFile)
{
    ASSERT_EQ(mgr->updatePreference(AutoConnectOnStart, "true", false), 0);
    const std::string globalBefore = TempDir::read(env.globalPath());

    EXPECT_EQ(mgr->savePreferences(Global), PREFERENCEMGR_ERROR_NOT_IN_PRIVILEGED_MODE);
    EXPECT_EQ(mgr->savePreferences(UserAndGlobal), 0);
    EXPECT_EQ(TempDir::read(env.globalPath()), globalBefore);
    EXPECT_EQ(TempDir::read(env.userPath()), kUserFile);

    ASSERT_EQ(mgr->savePreferences(User), 0);
    const std::string written = TempDir::read(env.userPath());
    EXPECT_NE(written.find("<AutoConnectOnStart>true</AutoConnectOnStart>"), std::string::npos) << written;
    // What the profile dropped at load is gone from the file too.
    EXPECT_EQ(written.find("AutoReconnect"), std::string::npos) << written;
    EXPECT_NE(written.find("<DefaultUser>alice</DefaultUser>"), std::string::npos) << written;

    // A fresh load reads the change back.
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", true, VPN_TUNNEL_SCOPE_USER), 0);
    EXPECT_EQ(mgr.value(AutoConnectOnStart), "true");
}

TEST(PreferenceChangesPrivileged, GlobalFileIsWrittenAndUserFileSkipped)
{
    Environment env;
    env.writeAll();
    Manager mgr(true);
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);
    std::shared_ptr<const UserPreferences> pUser;
    EXPECT_EQ(mgr->getParsedPreferenceFile(User, pUser), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->savePreferences(User), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);

    // One the global file holds and one it lacks: both end up in the file.
    EXPECT_EQ(mgr->updatePreference(ProxySettings, "Native", true), 0);
    EXPECT_EQ(mgr->updatePreference(PPPExclusion, "Automatic", false), 0);
    ASSERT_EQ(mgr->savePreferences(Global), 0);
    const std::string written = TempDir::read(env.globalPath());
    EXPECT_NE(written.find("<ProxySettings>Native</ProxySettings>"), std::string::npos) << written;
    EXPECT_NE(written.find("<PPPExclusion>Automatic</PPPExclusion>"), std::string::npos) << written;
}

TEST(PreferenceListings, DefaultsOnly)
{
    Environment env;  // no profile, no preferences file
    Manager mgr;
    PreferenceInfo empty;
    EXPECT_EQ(mgr->getPreferenceInfo(User, empty), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    ASSERT_EQ(mgr->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER), 0);

    PreferenceInfo user;
    ASSERT_EQ(mgr->getPreferenceInfo(User, user), 0);
    EXPECT_EQ(user.getPreferenceHeading(), "Preferences");
    EXPECT_EQ(user.getPreferencesType(), User);
    EXPECT_EQ(topLevelNames(user), (std::vector<std::string>{"AutoConnectOnStart", "MinimizeOnConnect",
                                                             "LocalLanAccess", "DisableCaptivePortalDetection",
                                                             "ProxySettings", "BlockUntrustedServers"}));

    PreferenceInfo global;
    ASSERT_EQ(mgr->getPreferenceInfo(Global, global), 0);
    EXPECT_EQ(topLevelNames(global), (std::vector<std::string>{"AutoConnectOnStart", "LocalLanAccess",
                                                               "DisableCaptivePortalDetection", "ProxySettings"}));
    Preference* pProxy = nullptr;
    ASSERT_TRUE(global.getPreference(ProxySettings, pProxy));
    ASSERT_EQ(pProxy->getChildren().size(), 1u);
    EXPECT_EQ(pProxy->getChildren().front()->getPreferenceId(), PublicProxyServerAddress);

    // A collection that already holds a listed preference is refused.
    EXPECT_EQ(mgr->getPreferenceInfo(Global, global), PREFERENCEMGR_ERROR_UNEXPECTED);
}

TEST_F(PreferenceChanges, ListingFollowsTheProfileWithEffectiveValues)
{
    PreferenceInfo listing;
    ASSERT_EQ(mgr->getPreferenceInfo(UserAndGlobal, listing), 0);
    const std::vector<std::string> names = topLevelNames(listing);
    // The profile's order; MinimizeOnConnect and AutoReconnect are not the
    // user's to change.
    ASSERT_GE(names.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"AutoConnectOnStart", "LocalLanAccess", "ProxySettings", "PPPExclusion"}));
    for (const std::string& name : names) {
        EXPECT_NE(name, "MinimizeOnConnect");
        EXPECT_NE(name, "AutoReconnect");
    }
    Preference* pProxy = nullptr;
    ASSERT_TRUE(listing.getPreference(ProxySettings, pProxy));
    EXPECT_EQ(pProxy->getPreferenceValue(), "IgnoreProxy");
}

TEST_F(PreferenceChanges, AutomaticValues)
{
    const std::string cache = "<SelectionEntry><Host>vpn.example.com</Host></SelectionEntry>";
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(Global, HeadendSelectionCacheId, cache), 0);
    std::string value;
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(Global, HeadendSelectionCacheId, value), 0);
    EXPECT_EQ(value, cache);
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(User, HeadendSelectionCacheId, value), 0);
    EXPECT_EQ(value, "");

    value = "kept";
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(UserAndGlobal, HeadendSelectionCacheId, value), 0);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(UserAndGlobal, HeadendSelectionCacheId, "x"), 0);
    // An identifier the file does not keep: the file logs it and keeps
    // nothing, the hand-over still succeeds.
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(User, DefaultUserId, "bob"), 0);
    EXPECT_TRUE(env.log.has("UserPreferences::setAutomaticPreferenceValue"));
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(User, DefaultUserId, value), 0);
    EXPECT_EQ(value, "");
}

TEST_F(PreferenceChanges, HostileArguments)
{
    // Ids outside the table, and one the table has but this platform lacks.
    for (int raw : {-1, static_cast<int>(UnknownPreference), 1000, static_cast<int>(AlwaysOn)}) {
        const PreferenceId id = static_cast<PreferenceId>(raw);
        std::string value = "stale";
        EXPECT_EQ(mgr->getPreferenceValue(id, value), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) << raw;
        EXPECT_EQ(value, "") << raw;
        EXPECT_EQ(mgr->updatePreference(id, "true", true), PREFERENCEMGR_ERROR_PREFERENCE_NOT_FOUND) << raw;
        EXPECT_FALSE(mgr->IsPrefStoredControllablePref(id)) << raw;
    }
    // Scopes outside the three.
    const PreferenceScope bogus = static_cast<PreferenceScope>(7);
    std::string value = "kept";
    EXPECT_EQ(mgr->savePreferences(bogus), PREFERENCEMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(bogus, HeadendSelectionCacheId, value), PREFERENCEMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(value, "kept");
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(bogus, HeadendSelectionCacheId, "x"), PREFERENCEMGR_ERROR_UNEXPECTED);
    EXPECT_EQ(TempDir::read(env.userPath()), kUserFile);
    // A text preference takes what its file reads back: a value at the bound
    // is taken whole; one byte more is refused (it would be saved, then
    // dropped on the next read) and the value before it stays.
    const std::string atBound(PreferenceBase::MaxValueLength, '7');
    EXPECT_EQ(mgr->updatePreference(PPPExclusionServerIP, atBound, false), 0);
    EXPECT_TRUE(mgr.value(PPPExclusionServerIP) == atBound);
    const std::string over(PreferenceBase::MaxValueLength + 1, '8');
    EXPECT_EQ(mgr->updatePreference(PPPExclusionServerIP, over, false), PREFERENCEMGR_ERROR_BAD_PARAMETER);
    EXPECT_TRUE(mgr.value(PPPExclusionServerIP) == atBound);
}

TEST(PreferenceAutomaticValues, NotLoaded)
{
    Environment env;
    Manager mgr;
    std::string value;
    EXPECT_EQ(mgr->getAutomaticPreferenceValue(User, HeadendSelectionCacheId, value),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_EQ(mgr->setAutomaticPreferenceValue(Global, HeadendSelectionCacheId, "x"),
              PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_TRUE(env.log.has("Global preferences have not been loaded."));
    // Neither a profile manager nor a global file: the global file is named.
    env.log.clear();
    EXPECT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
    EXPECT_TRUE(env.log.has("Global preferences not loaded"));
    EXPECT_FALSE(env.log.has("Profile preferences have not been loaded."));
}

}  // namespace
