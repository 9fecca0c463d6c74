// The core's side of a selection result and of the active host, driven
// directly: what reaches the user when the preference manager hands out
// nothing, and the selection state a proxy prompt is raised under.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CoreFixture.h"
#include "CoreHarness.h"
#include "errors/HEADENDSELECTIONErrors.h"

using coreharness::CoreHarness;

namespace {

const char kUnexpected[] = "Unable to proceed. Unexpected error occurred.";

bool has(const std::vector<std::string>& events, const std::string& event)
{
    return std::find(events.begin(), events.end(), event) != events.end();
}

// Where the first log record holding the text stands, or npos.
size_t firstRecordWith(const CoreHarness& h, const std::string& text)
{
    const std::vector<std::string> texts = h.store->texts();
    for (size_t i = 0; i < texts.size(); ++i) {
        if (texts[i].find(text) != std::string::npos) {
            return i;
        }
    }
    return std::string::npos;
}

TEST(ClientIfcHeadendCore, ActiveHostWithoutPreferencesTellsTheUser)
{
    CoreHarness h;
    ClientIfcInternalTestPeer::dropPreferenceMgr(*h.core);
    h.core->deliverActiveHost("10.0.0.1", PROTOCOL_TYPE_UNKNOWN, false);
    const std::vector<std::string> events = h.deliver();
    EXPECT_TRUE(has(events, std::string("notice 0 ") + kUnexpected));
}

// The selection result asks for the profiles before it names the host it
// selected; without them the user is told at that point, not only by the
// publication that follows.
TEST(ClientIfcHeadendCore, SelectionResultWithoutProfilesTellsTheUser)
{
    CoreHarness h;
    ClientIfcInternalTestPeer::dropPreferenceMgr(*h.core);
    h.core->setAHSState(1);
    h.core->AHSSelectedHost(1, {"10.0.0.1"}, 0, std::string());
    const size_t notice = firstRecordWith(h, kUnexpected);
    const size_t selected = firstRecordWith(h, "ZHS selected host '10.0.0.1'");
    ASSERT_NE(std::string::npos, selected);
    ASSERT_NE(std::string::npos, notice);
    EXPECT_LT(notice, selected);
    EXPECT_TRUE(has(h.deliver(), std::string("notice 0 ") + kUnexpected));
    EXPECT_EQ(2u, h.core->getAHSState());
}

// An authenticating proxy ends the run: by the time the user can see the
// prompt, the state no longer reads running, so the answer's new selection
// is not turned away.
TEST(ClientIfcHeadendCore, ProxyPromptOfASelectionComesAfterTheStateIsCleared)
{
    CoreHarness h;
    h.core->setAHSState(1);
    std::vector<unsigned int> statesSeen;
    h.recorder.onEventAvailable = [&] { statesSeen.push_back(h.core->getAHSState()); };
    h.core->AHSSelectedHost(0, {}, HEADENDSELECTION_ERROR_AUTH_PROXY_DETECTED, "corp");
    h.recorder.onEventAvailable = nullptr;
    ASSERT_FALSE(statesSeen.empty());
    EXPECT_EQ(0u, statesSeen.front());
    EXPECT_EQ(0u, h.core->getAHSState());
    const std::vector<std::string> events = h.deliver();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                            [](const std::string& e) { return e.rfind("prompt 2 ", 0) == 0; }));
}

}  // namespace
