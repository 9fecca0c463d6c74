#pragma once
// The tunables of one headend-selection run and where they come from: fixed
// defaults, of which three can be changed by preferences. The selection run
// and its cache each read a copy once, when they are made.
//
//   HS_SETTINGS settings;
//   CAHSSettings::GetSettings(settings);   // never fails; logs what it rejects
#include <cstdint>
#include <string>

struct HS_SETTINGS {
    bool bAHSEnabled = false;          // EnableAutomaticServerSelection is "true"
    uint32_t nResumeTime = 4;          // AutoServerSelectionSuspendTime, carried only
    uint32_t nImprovement = 20;        // percent another headend must beat the last one by
    uint32_t nClearCache = 14;         // life of a cache entry in days
    uint32_t nConnectTimeout = 7000;   // run deadline in ms, every reason but reconnection
    uint32_t nReconnectTimeout = 2000; // run deadline in ms on reconnection
    uint32_t nPingTimeout = 1000;      // connect timeout of one probe, ms
    uint32_t nPingsPerHeadend = 3;
    uint32_t nTestPingTimeout = 4000;  // connect timeout of the test probe, ms
    uint32_t nMaxResults = 3;          // carried only
};

class CAHSSettings {
public:
    CAHSSettings() = default;
    ~CAHSSettings() = default;

    // Every default, then the preferences over them.
    static void GetSettings(HS_SETTINGS& settings);
    // Overwrites the preference-backed fields; a failed read or a rejected
    // value is logged and keeps what the record held. The suspend time and
    // the improvement are read only when selection is on.
    static void getAHSPreferences(HS_SETTINGS& settings);

    // One preference text applied to the record as getAHSPreferences does:
    // read like a stream extraction (leading blanks skipped, digits up to
    // the first other character, no number is 0); an empty text changes
    // nothing; a suspend time of 0 or an improvement below 10 is logged and
    // changes nothing.
    static void applySuspendTime(const std::string& value, HS_SETTINGS& settings);
    static void applyImprovement(const std::string& value, HS_SETTINGS& settings);
};
