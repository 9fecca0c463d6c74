// What the IPC thread sends the agent when no other source is installed: the
// preference manager's effective values, on real files.
#include <gtest/gtest.h>

#include "Api/AgentPreferenceSource.h"
#include "Api/PreferenceMgr.h"
#include "Api/PreferenceSetup.h"
#include "errors/PREFERENCEMGRErrors.h"

using namespace prefsetup;

TEST(PreferenceMgrAgentSource, WithoutAManagerNothingIsSentAndLocalLanIsRefused)
{
    IAgentPreferenceSource::Snapshot snapshot;
    EXPECT_EQ(AgentPreferences::GetPreferencesForAgent(snapshot), PREFERENCEMGR_ERROR_NO_INSTANCE);
    EXPECT_FALSE(AgentPreferences::IsLocalLanAccessAllowed());
}

TEST(PreferenceMgrAgentSource, AnswersFromTheEffectivePreferences)
{
    Environment env;
    env.writeAll();
    Manager mgr;
    ASSERT_EQ(mgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER), 0);

    IAgentPreferenceSource::Snapshot snapshot;
    ASSERT_EQ(AgentPreferences::GetPreferencesForAgent(snapshot), 0);
    EXPECT_EQ(snapshot.profileName, mgr->getCurrentProfile());
    EXPECT_FALSE(snapshot.preferences.empty());
    EXPECT_EQ(snapshot.headendSelectionCacheId, HeadendSelectionCacheId);

    // The local-LAN answer follows the effective value, both ways.
    ASSERT_EQ(mgr->updatePreference(LocalLanAccess, "false", false), 0);
    EXPECT_FALSE(AgentPreferences::IsLocalLanAccessAllowed());
    ASSERT_EQ(mgr->updatePreference(LocalLanAccess, "true", false), 0);
    EXPECT_TRUE(AgentPreferences::IsLocalLanAccessAllowed());
}
