#pragma once
// A client core of its own over an interface object without a core, in a
// temporary install root and home with the preference manager's usual files,
// for tests of the core's operations that need no attached agent. The peer
// reaches the answer the core holds as current.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Api/ClientIfcBase.h"
#include "Api/ClientIfcInternal.h"
#include "Api/EventMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/PreferenceMgr.h"
#include "Api/VPNStats.h"
#include "PreferenceSetup.h"
#include "support/SilentCallbacks.h"

struct ClientIfcInternalTestPeer {
    static void setCurrentPrompt(ClientIfcInternal& core, const ConnectPromptInfo& prompt)
    {
        core.mp_currentConnectPromptInfo = std::make_unique<ConnectPromptInfo>(prompt);
    }
    static ConnectPromptInfo* currentPrompt(ClientIfcInternal& core) { return core.mp_currentConnectPromptInfo.get(); }
    // A core whose preference manager hands out nothing from now on.
    static void dropPreferenceMgr(ClientIfcInternal& core) { core.releasePreferenceMgr(); }
    // What the interface handshake of ClientIfc does, for a core over an
    // object without one.
    static void completeHandshake(ClientIfcInternal& core)
    {
        core.setStandaloneConnection(true);
        core.hasFullCapabilities();
        core.setStandaloneConnection(false);
    }
};

namespace corefixture {

// Stands for the application; nothing is delivered to it while the core is
// not attached.
class CorelessApp : public testsupport::SilentCallbacks<ClientIfcBase> {
public:
    CorelessApp() : SilentCallbacks(WithoutCore{}) {}

    // The window hints delivered, as "hint/reason".
    std::vector<std::string> hints;

protected:
    void WMHintCB(WMHint hint, WMHintReason reason) override
    {
        hints.push_back(std::to_string(hint) + "/" + std::to_string(reason));
    }
};

class CoreTest : public ::testing::Test {
protected:
    void TearDown() override { core.reset(); }

    // Writes the usual files, then builds and initialises the core.
    void makeCore()
    {
        env.writeAll();
        core.reset(new ClientIfcInternal(&app));
        core->Init();
        ASSERT_NE(nullptr, core->getConnectMgr());
        ASSERT_NE(nullptr, core->getEventMgr());
    }
    // Loads a profile through the one preference manager of the process.
    void loadProfile(const std::string& profile, bool bForced = false)
    {
        PreferenceMgr* pMgr = PreferenceMgr::acquireInstance();
        ASSERT_NE(nullptr, pMgr);
        EXPECT_EQ(0, pMgr->loadPreferences("", profile, bForced, VPN_TUNNEL_SCOPE_USER));
        pMgr->releaseInstance();
    }
    // Lets the event manager deliver (to the stand-in application, which
    // ignores it) as an attached core's would; a delivered prompt becomes the
    // pending one.
    void attachEvents() { core->getEventMgr()->setAttached(); }
    void deliver() { core->getEventMgr()->ProcessEvents(); }
    std::string preferenceValue(PreferenceId id)
    {
        PreferenceMgr* pMgr = PreferenceMgr::acquireInstance();
        std::string value;
        if (pMgr != nullptr) {
            EXPECT_EQ(0, pMgr->getPreferenceValue(id, value));
            pMgr->releaseInstance();
        }
        return value;
    }

    prefsetup::Environment env;
    CorelessApp app;
    std::unique_ptr<ClientIfcInternal> core;
};

}  // namespace corefixture
