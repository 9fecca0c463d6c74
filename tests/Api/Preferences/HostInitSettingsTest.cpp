// The ClientInitialization settings' own helpers: policy ranks and numbers.
// Reading and merging sections is tested on real profile files
// (tests/Api/xml).
#include "Api/Preferences/HostInitSettings.h"

#include <gtest/gtest.h>

#include "Api/Preferences/PreferenceInfo.h"
#include "support/CapturedLog.h"

using testsupport::CapturedLog;

// Each known spelling gives its own rank. An empty string and an unknown word both give
// TNDPRL_UNDEFINED, but only the unknown word is logged.
TEST(HostInitSettings, TrustedNetworkPolicyRanks)
{
    CapturedLog log;
    HostInitSettings settings;
    EXPECT_EQ(TNDPRL_CONNECT, settings.getTNDPRL("Connect"));
    EXPECT_EQ(TNDPRL_PAUSE, settings.getTNDPRL("Pause"));
    EXPECT_EQ(TNDPRL_DISCONNECT, settings.getTNDPRL("Disconnect"));
    EXPECT_EQ(TNDPRL_DONOTHING, settings.getTNDPRL("DoNothing"));
    EXPECT_EQ(TNDPRL_UNDEFINED, settings.getTNDPRL(""));
    // The log collects across the five calls above, so this one check covers them all, the empty
    // string included. It has to run before the misspelled call below.
    EXPECT_FALSE(log.has("Undefined TND Policy setting value"));
    // Matching is case-sensitive: "Connect" has a rank, "connect" does not.
    EXPECT_EQ(TNDPRL_UNDEFINED, settings.getTNDPRL("connect"));
    EXPECT_TRUE(log.has("Undefined TND Policy setting value connect"));
}

TEST(HostInitSettings, UnsignedNumbers)
{
    CapturedLog log;
    // A result of 0 is ambiguous on its own: "0" gives it silently, "abc" gives it with a warning.
    // Leading blanks and trailing text are tolerated, so "30 minutes" reads as 30.
    const struct {
        const char* text;
        int value;
        bool warned;
    } cases[] = {
        {"12", 12, false},  {"  7", 7, false}, {"0", 0, false},         {"30 minutes", 30, false},
        {"abc", 0, true},   {"-3", 0, true},   {"", 0, true},           {"99999999999999999999", 0, true},
    };
    for (const auto& c : cases) {
        // Without this, the warning left by "abc" would satisfy the check for "-3" and the cases
        // after it.
        log.clear();
        EXPECT_EQ(c.value, HostInitSettings::tstringToInt(c.text)) << c.text;
        EXPECT_EQ(c.warned, log.has("Expected unsigned numerical value, unexpected value found")) << c.text;
    }
}

TEST(HostInitSettings, FreshSectionAndReset)
{
    HostInitSettings settings;
    ASSERT_NE(nullptr, settings.getProfilePreferenceInfo());
    EXPECT_EQ(32u, settings.getProfilePreferenceInfo()->countPreferences());
    EXPECT_FALSE(settings.isEnabledSecureTND());
    EXPECT_FALSE(settings.isTNDRulesConfigured());

    // This element is opened and closed without a value.
    settings.setActiveElement("TrustedHttpsServerList");
    settings.setEndElement("TrustedHttpsServerList");
    settings.setActiveElement("TrustedDNSServers");
    settings.setActiveElementValue("192.0.2.1");
    settings.setEndElement("TrustedDNSServers");
    settings.setActiveElement("Custom");
    settings.setActiveElementValue("kept");
    settings.addBackupServer("b1");
    EXPECT_TRUE(settings.isEnabledSecureTND());
    EXPECT_TRUE(settings.isTNDRulesConfigured());

    // Reset clears both flags and the backup list, but keeps the free attribute "Custom" and the
    // 32 preferences.
    settings.Reset();
    EXPECT_FALSE(settings.isEnabledSecureTND());
    EXPECT_FALSE(settings.isTNDRulesConfigured());
    EXPECT_TRUE(settings.getBackupServerList().empty());
    EXPECT_EQ("kept", settings.getAttributeValue("Custom"));
    EXPECT_EQ(32u, settings.getProfilePreferenceInfo()->countPreferences());
}
