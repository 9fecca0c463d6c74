// The selection tunables from the profile's preferences, typed by hand.
#include "Api/AHS/CAHSSettings.h"

#include <gtest/gtest.h>

#include "Api/AHS/AhsFixture.h"

namespace {

// No preferences environment or loaded manager is created here, so GetSettings has nothing to read
// and must fill the structure from its built-in defaults.
TEST(CAHSSettingsTest, WithoutPreferenceManagerTheDefaultsStand)
{
    HS_SETTINGS settings;
    // A value that differs from the default: reading 20 afterwards shows that GetSettings
    // overwrites what the caller left in the structure.
    settings.nImprovement = 77;
    CAHSSettings::GetSettings(settings);
    EXPECT_FALSE(settings.bAHSEnabled);
    EXPECT_EQ(4u, settings.nResumeTime);
    EXPECT_EQ(20u, settings.nImprovement);
    EXPECT_EQ(14u, settings.nClearCache);
    EXPECT_EQ(7000u, settings.nConnectTimeout);
    EXPECT_EQ(2000u, settings.nReconnectTimeout);
    EXPECT_EQ(1000u, settings.nPingTimeout);
    EXPECT_EQ(3u, settings.nPingsPerHeadend);
    EXPECT_EQ(4000u, settings.nTestPingTimeout);
    EXPECT_EQ(3u, settings.nMaxResults);
}

TEST(CAHSSettingsTest, OnlyTheExactWordSwitchesSelectionOn)
{
    struct Case {
        const char* enable;
        bool enabled;
    };
    const Case cases[] = {{"true", true}, {"TRUE", false}, {"True", false}, {" true", false}, {"false", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.enable + "'");
        ahstest::NetworkSeams seams;
        prefsetup::Environment env;
        std::string text = ahstest::profile({{"A", "127.0.0.1"}});
        const std::string marker = ">true</EnableAutomaticServerSelection>";
        // The marker starts with ">", so adding 1 lands on the word itself, and 4 is the length of
        // "true". The marker must occur in the profile: with npos the sum would wrap to 0 and the
        // start of the text would be overwritten.
        text.replace(text.find(marker) + 1, 4, c.enable);
        env.profile("corp.xml", text);
        ahstest::LoadedManager manager;
        HS_SETTINGS settings;
        CAHSSettings::GetSettings(settings);
        EXPECT_EQ(c.enabled, settings.bAHSEnabled);
        // The other two are read only when selection is on.
        EXPECT_EQ(c.enabled, env.log.has("AutoServerSelectionImprovement"));
        EXPECT_EQ(20u, settings.nImprovement);
        EXPECT_EQ(4u, settings.nResumeTime);
    }
}

TEST(CAHSSettingsTest, NumbersAreReadLikeAStreamAndRangeChecked)
{
    struct Case {
        const char* text;
        bool improvement;  // else the suspend time
        unsigned want;
        const char* logged;  // the complaint, or nullptr for none
    };
    // Leading white space is skipped and reading stops at the first character that is not a digit,
    // so "15%" gives 15 and "6 hours" gives 6. "fast" reads as 0, which is out of range, so the
    // complaint names 0 and the default stays. An empty text also keeps the default, but without a
    // complaint.
    const Case cases[] = {
        {"9", true, 20, "Invalid value 9 for preference AutoServerSelectionImprovement"},
        {"10", true, 10, nullptr},
        {"250", true, 250, nullptr},
        {"fast", true, 20, "Invalid value 0 for preference AutoServerSelectionImprovement"},
        {"15%", true, 15, nullptr},
        {" 30", true, 30, nullptr},
        {"", true, 20, nullptr},
        {"0", false, 4, "Invalid value 0 for preference AutoServerSelectionSuspendTime"},
        {"", false, 4, nullptr},
        {"6 hours", false, 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("'") + c.text + "'");
        // A fresh log and fresh settings for each row, so neither a complaint nor a number from an
        // earlier row can satisfy this one.
        testsupport::CapturedLog log;
        HS_SETTINGS settings;
        if (c.improvement) {
            CAHSSettings::applyImprovement(c.text, settings);
            EXPECT_EQ(c.want, settings.nImprovement);
        } else {
            CAHSSettings::applySuspendTime(c.text, settings);
            EXPECT_EQ(c.want, settings.nResumeTime);
        }
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(c.logged));
        } else {
            EXPECT_FALSE(log.has("Invalid value"));
        }
    }
}

}  // namespace
