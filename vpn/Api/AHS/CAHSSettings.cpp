/*
 * Fills an HS_SETTINGS record with defaults and lays preference values over them. GetSettings
 * resets the record and calls getAHSPreferences, which reads the on/off switch first and, only
 * when it is on, hands the other two texts to applySuspendTime and applyImprovement. A failed read
 * or a rejected text leaves its field as it was, so the caller ends up with a complete record
 * either way.
 */
#include "Api/AHS/CAHSSettings.h"

#include <sstream>
#include <string>

#include "Api/PreferenceMgr.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Logging/CAppLog.h"

namespace {

// Read as a stream extraction does: leading white space skipped, digits up
// to the first other character, 0 when the text does not begin with one.
uint32_t leadingNumber(const std::string& text)
{
    std::istringstream in(text);
    uint32_t value = 0;
    in >> value;
    // " 30 min" gives 30 and "abc" gives 0; "4294967296" does not fit 32 bits, so the extraction
    // fails and the result is 0 as well.
    return in.fail() ? 0 : value;
}

// False when the read failed (logged); the value is then left alone.
bool readPreference(PreferenceMgr& prefs, PreferenceId id, const char* name, std::string& value)
{
    const long status = prefs.getPreferenceValue(id, value);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "PreferenceMgr::getPreferenceValue", status, "%s", name);
        return false;
    }
    return true;
}

}  // namespace

void CAHSSettings::GetSettings(HS_SETTINGS& settings)
{
    // Without the reset, fields that no preference overwrites would keep values from an earlier
    // use of the record.
    settings = HS_SETTINGS();
    getAHSPreferences(settings);
}

void CAHSSettings::getAHSPreferences(HS_SETTINGS& settings)
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "PreferenceMgr::acquireInstance failed");
        return;
    }
    std::string value;
    if (readPreference(*prefs, EnableAutomaticServerSelection, "EnableAutomaticServerSelection", value)) {
        // Exactly "true": the profile writer's spelling, nothing looser.
        settings.bAHSEnabled = value == "true";
    }
    if (!settings.bAHSEnabled) {
        return;
    }
    value.clear();
    if (readPreference(*prefs, AutoServerSelectionSuspendTime, "AutoServerSelectionSuspendTime", value)) {
        applySuspendTime(value, settings);
    }
    value.clear();
    if (readPreference(*prefs, AutoServerSelectionImprovement, "AutoServerSelectionImprovement", value)) {
        applyImprovement(value, settings);
    }
}

void CAHSSettings::applySuspendTime(const std::string& value, HS_SETTINGS& settings)
{
    // Leaves before parsing, since leadingNumber would turn the empty text into 0 and log it as an
    // error.
    if (value.empty()) {
        return;
    }
    const uint32_t suspend = leadingNumber(value);
    if (suspend == 0) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid value %d for preference AutoServerSelectionSuspendTime", 0);
        return;
    }
    settings.nResumeTime = suspend;
}

void CAHSSettings::applyImprovement(const std::string& value, HS_SETTINGS& settings)
{
    if (value.empty()) {
        return;
    }
    const uint32_t improvement = leadingNumber(value);
    // A text without a number arrives here as 0 and is turned down too: "25%" stores 25, while "9"
    // and "high" leave the field alone.
    if (improvement < 10) {
        CAPPLOG_DEBUG(DBG_Error, "Invalid value %d for preference AutoServerSelectionImprovement",
                      static_cast<int>(improvement));
        return;
    }
    settings.nImprovement = improvement;
}
