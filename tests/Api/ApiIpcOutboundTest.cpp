// The preference update the client asks the agent for, when the preferences
// cannot be read: the failure is logged once, under the name of what failed,
// and nothing goes to the agent.
#include <gtest/gtest.h>

#include "Api/AgentIfc.h"
#include "Api/AgentPreferenceSource.h"
#include "Common/Logging/CAppLog.h"
#include "errors/PREFERENCEMGRErrors.h"
#include "support/AgentFixture.h"

using namespace testsupport;

namespace {

// A preference read that fails, logging as the preference manager does.
class FailingPreferences : public IAgentPreferenceSource {
public:
    STATUSCODE getPreferencesForAgent(Snapshot&) override
    {
        CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceInfo", PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED);
        return PREFERENCEMGR_ERROR_PREFERENCES_NOT_LOADED;
    }
    bool isLocalLanAccessAllowed() override { return false; }
};

class ApiIpcOutboundTest : public AgentFixture {};

TEST_F(ApiIpcOutboundTest, AFailedPreferenceReadIsLoggedOnceUnderItsOwnName)
{
    FailingPreferences failing;
    const struct {
        IAgentPreferenceSource* source;  // null: the preference manager, of which there is none
        size_t managerMissingLines;
        size_t readFailedLines;
    } rows[] = {{nullptr, 1, 0}, {&failing, 0, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.managerMissingLines);
        AgentPreferences::SetSource(row.source);
        startAgent(R"({"state": {"state": "connecting"}})");
        client.modes = CLI;
        store->clear();
        {
            AgentIfc& facade = makeAgent();
            ASSERT_TRUE(facade.AgentAttach(true, false));
            EXPECT_FALSE(facade.saveGlobalPreferences());
        }
        EXPECT_EQ(row.managerMissingLines, loggedCount("CInstanceSmrtPointer<PreferenceMgr>"));
        EXPECT_EQ(row.readFailedLines, loggedCount("PreferenceMgr::getPreferenceInfo"));
        EXPECT_TRUE(framesWithId(MESSAGE_ID_PREFERENCE_UPDATE).empty());
        agent.reset();
        stopAgent();
    }
    AgentPreferences::SetSource(nullptr);
}

}  // namespace
