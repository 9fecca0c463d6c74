// The core as the preference manager's listener and the application's way
// to the user's preferences, through the real preference manager on
// temporary files: the editable set, the policies that take
// BlockUntrustedServers out of it, saving and reading back, the profile
// change, and saving through the public interface with agent-sim.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Api/ClientIfc.h"
#include "Api/Preferences/Preference.h"
#include "Api/Prompt/PromptEntry.h"
#include "CoreFixture.h"
#include "PublicClientFixture.h"
#include "TestSeams.h"
#include "support/AgentSimProcess.h"
#include "support/SilentCallbacks.h"
#include "support/SocketTestKit.h"

namespace {

using corefixture::CoreTest;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool holds(PreferenceInfo& prefs, PreferenceId id)
{
    Preference* pPref = nullptr;
    return prefs.getPreference(id, pPref);
}

// Whether every preference of the subtree is a choice or a check box.
bool onlyChoices(const Preference& pref)
{
    const PromptType type = pref.getPromptEntry()->getPromptType();
    if (type != Prompt_Combo && type != Prompt_CheckBox) {
        return false;
    }
    for (const Preference* pChild : pref.getChildren()) {
        if (!onlyChoices(*pChild)) {
            return false;
        }
    }
    return true;
}

const char kStrictPolicy[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayLocalPolicy>
<StrictCertificateTrust>true</StrictCertificateTrust>
</GlimmerwayLocalPolicy>
)";

const char kLenientPolicy[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<GlimmerwayLocalPolicy>
<StrictCertificateTrust>false</StrictCertificateTrust>
</GlimmerwayLocalPolicy>
)";

using ClientIfcPreferencesTest = CoreTest;

TEST_F(ClientIfcPreferencesTest, EditableSetKeepsOnlyWholeSubtreesOfChoices)
{
    makeCore();
    loadProfile("corp.xml");
    PreferenceInfo& prefs = core->getPreferences();

    // The profile lets the user control these check boxes.
    EXPECT_TRUE(holds(prefs, AutoConnectOnStart));
    EXPECT_TRUE(holds(prefs, LocalLanAccess));
    EXPECT_TRUE(holds(prefs, BlockUntrustedServers));
    // Not the user's to control.
    EXPECT_FALSE(holds(prefs, MinimizeOnConnect));
    EXPECT_FALSE(holds(prefs, AutoReconnect));
    // A choice whose child is a text field goes with the child.
    EXPECT_FALSE(holds(prefs, PPPExclusion));
    EXPECT_FALSE(holds(prefs, PPPExclusionServerIP));
    ASSERT_FALSE(prefs.getListPreferences().empty());
    for (const Preference* pTop : prefs.getListPreferences()) {
        EXPECT_TRUE(onlyChoices(*pTop)) << PreferenceBase::getPreferenceNameFromId(pTop->getPreferenceId());
    }
    // The values are the effective ones: the user's file over the global.
    Preference* pAuto = nullptr;
    ASSERT_TRUE(prefs.getPreference(AutoConnectOnStart, pAuto));
    EXPECT_EQ("false", pAuto->getPreferenceValue());
}

TEST_F(ClientIfcPreferencesTest, BlockUntrustedServersIsOutOfReachUnderTheRestrictingModes)
{
    struct Case {
        const char* name;
        const char* policy;  // null: no policy file
        uint32_t modes;
        bool editable;
    };
    const Case cases[] = {
        {"no policy, command line", nullptr, CLI, true},
        {"lenient policy", kLenientPolicy, CLI, true},
        {"always-on", nullptr, CLI | AlwaysOnVpn, false},
        {"start before logon", nullptr, GUI | StartBeforeLogon, false},
        {"strict certificate trust", kStrictPolicy, CLI, false},
        // A policy that cannot be read counts as the most restrictive one.
        {"unreadable policy", prefsetup::kBrokenPolicy, CLI, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core.reset();
        unlink(env.root.dir.file("GlimmerwayLocalPolicy.xml").c_str());
        if (c.policy != nullptr) {
            env.policy(c.policy);
        }
        makeCore();
        core->setOperatingMode(static_cast<OperatingMode>(c.modes));
        loadProfile("corp.xml");

        PreferenceInfo& prefs = core->getPreferences();
        EXPECT_EQ(c.editable, holds(prefs, BlockUntrustedServers));
        // Only that one preference is at stake.
        EXPECT_TRUE(holds(prefs, AutoConnectOnStart));
    }
}

TEST_F(ClientIfcPreferencesTest, SaveWritesTheUserFileThatTheManagerReadsBack)
{
    makeCore();
    loadProfile("corp.xml");
    PreferenceInfo& prefs = core->getPreferences();
    Preference* pAuto = nullptr;
    ASSERT_TRUE(prefs.getPreference(AutoConnectOnStart, pAuto));
    ASSERT_TRUE(pAuto->setPreferenceValue("true"));
    Preference* pLan = nullptr;
    ASSERT_TRUE(prefs.getPreference(LocalLanAccess, pLan));
    ASSERT_TRUE(pLan->setPreferenceValue("true"));

    // The user's file is written before the agent is asked; without an
    // agent the save as a whole fails and the edits stay.
    EXPECT_FALSE(core->savePreferences());
    EXPECT_TRUE(env.log.has("AgentIfc::saveGlobalPreferences"));
    Preference* pKept = nullptr;
    ASSERT_TRUE(core->editablePreferences().getPreference(AutoConnectOnStart, pKept));
    EXPECT_EQ("true", pKept->getPreferenceValue());

    const std::string written = readFile(env.userPath());
    EXPECT_NE(std::string::npos, written.find("<AutoConnectOnStart>true</AutoConnectOnStart>")) << written;
    EXPECT_NE(std::string::npos, written.find("<LocalLanAccess>true</LocalLanAccess>")) << written;
    // What the profile does not let the user control is not written.
    EXPECT_EQ(std::string::npos, written.find("MinimizeOnConnect")) << written;

    loadProfile("corp.xml", true);
    EXPECT_EQ("true", preferenceValue(AutoConnectOnStart));
    EXPECT_EQ("true", preferenceValue(LocalLanAccess));
    EXPECT_EQ("true", preferenceValue(MinimizeOnConnect));
}

TEST_F(ClientIfcPreferencesTest, ProfileChangeReloadsThenSavesTheUsersValues)
{
    makeCore();
    EXPECT_EQ("true", preferenceValue(AutoReconnect));

    // The lab profile lets the user control AutoReconnect, whose stored
    // "false" now counts; the save is refused for want of an agent.
    EXPECT_FALSE(core->syncProfileChange("lab.xml"));
    EXPECT_TRUE(env.log.has("Syncing profile changes"));
    EXPECT_TRUE(env.log.has("Save preferences failed."));
    EXPECT_TRUE(holds(core->editablePreferences(), AutoReconnect));
    EXPECT_EQ("false", preferenceValue(AutoReconnect));
    EXPECT_NE(std::string::npos, readFile(env.userPath()).find("<AutoReconnect>false</AutoReconnect>"));
}

TEST_F(ClientIfcPreferencesTest, LoadsHintTheApplicationExceptForAManagementClient)
{
    makeCore();
    attachEvents();
    deliver();
    app.hints.clear();

    core->setOperatingMode(Management);
    loadProfile("lab.xml");
    deliver();
    EXPECT_TRUE(app.hints.empty());

    core->unsetOperatingMode(Management);
    loadProfile("corp.xml");
    deliver();
    EXPECT_EQ((std::vector<std::string>{std::to_string(REFRESHPREFS) + "/" + std::to_string(REASONUNKNOWN)}),
              app.hints);
}

// ---- through the public interface, with the agent there to take the save

class App : public testsupport::SilentCallbacks<ClientIfc> {
public:
    ~App() override { detach(); }

protected:
    void EventAvailable() override {}
};

class PublicPreferencesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        env.writeAll();
        port = agentPort.port();
        ASSERT_NE(0, port);
        publicclient::setAgentSeams(port);
        receiveLog = env.home.path() + "/received.jsonl";
        ASSERT_TRUE(agentSim.start({"--log", receiveLog, "--state", "disconnected"},
                                   {{"QUILLON_TEST_AGENT_PORT", std::to_string(port)}}));
    }
    void TearDown() override
    {
        agentSim.stop();
        publicclient::clearAgentSeams();
    }
    bool agentGotPreferenceUpdate()
    {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(TestSeams::ScaledMs(200000));
        while (std::chrono::steady_clock::now() < giveUp) {
            if (!testsupport::recordsWith(testsupport::readReceiveLog(receiveLog), "id", "17").empty()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    prefsetup::Environment env;
    // Held for the whole test, so that no other test's stand-in or client
    // takes the port between its choice and the agent's start.
    testsupport::ReservedLoopbackPort agentPort;
    uint16_t port = 0;
    std::string receiveLog;
    testsupport::AgentSimProcess agentSim;
};

TEST_F(PublicPreferencesTest, ApplicationCopySavedThroughTheAgent)
{
    App app;
    ASSERT_TRUE(app.attach(ClientType_CLI, true, true));
    PreferenceMgr* pMgr = PreferenceMgr::acquireInstance();
    ASSERT_NE(nullptr, pMgr);
    ASSERT_EQ(0, pMgr->loadPreferences("", "corp.xml", false, VPN_TUNNEL_SCOPE_USER));

    EXPECT_FALSE(app.savePreferences(nullptr));
    EXPECT_TRUE(env.log.has("Null preference info parameter"));

    std::shared_ptr<PreferenceInfo> copy = app.getPreferences();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->countPreferences(), app.getPreferencesCount());
    Preference* pAuto = nullptr;
    ASSERT_TRUE(copy->getPreference(AutoConnectOnStart, pAuto));
    ASSERT_TRUE(pAuto->setPreferenceValue("true"));

    EXPECT_TRUE(app.savePreferences(copy));
    EXPECT_TRUE(agentGotPreferenceUpdate());
    // The editable set is gone after a save; the application's copy stays.
    EXPECT_EQ(0u, app.getPreferencesCount());
    EXPECT_TRUE(copy->getPreference(AutoConnectOnStart, pAuto));
    std::string value;
    EXPECT_EQ(0, pMgr->getPreferenceValue(AutoConnectOnStart, value));
    EXPECT_EQ("true", value);
    EXPECT_NE(std::string::npos, readFile(env.userPath()).find("<AutoConnectOnStart>true</AutoConnectOnStart>"));
    pMgr->releaseInstance();
}

}  // namespace
