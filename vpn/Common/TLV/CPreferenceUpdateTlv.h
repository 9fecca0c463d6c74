#pragma once
// The client's snapshot of its effective preferences for the agent: counts,
// then id and value pairs, and the name of the current profile.
#include <string>

#include "Common/TLV/CIPCTLV.h"
#include "PreferenceTypes.h"

class CPreferenceUpdateTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_PREFERENCE_COUNT = 1,       // 32-bit
        TYPE_PREFERENCE_ID = 2,          // 32-bit, one per setting
        TYPE_PREFERENCE_VALUE = 3,       // string, one per setting
        TYPE_AUTO_PREFERENCE_COUNT = 4,  // 32-bit
        TYPE_AUTO_PREFERENCE_ID = 5,     // 32-bit, one per setting
        TYPE_AUTO_PREFERENCE_VALUE = 6,  // string, one per setting
        TYPE_PROFILE_NAME = 7,           // string
    };

    // A preference update request.
    CPreferenceUpdateTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // A received preference update: id 17 and type 7 only.
    CPreferenceUpdateTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long setPreferenceCount(unsigned int count);
    long getPreferenceCount(unsigned int& count) const;
    long setAutoPreferenceCount(unsigned int count);
    long getAutoPreferenceCount(unsigned int& count) const;

    // Appends the id, then the value; a value too long for an attribute
    // fails with the id already appended.
    long addPreferenceSetting(PreferenceId id, const std::string& value);
    long addAutoPreferenceSetting(AutoPreferenceId id, const std::string& value);
    // The index-th id and the index-th value.
    long getPreferenceSetting(unsigned int index, PreferenceId& id, std::string& value) const;
    long getAutoPreferenceSetting(unsigned int index, AutoPreferenceId& id, std::string& value) const;

    long SetProfileName(const std::string& name);
    long GetProfileName(std::string& name) const;

private:
    long addSetting(unsigned short idType, int id, unsigned short valueType, const std::string& value);
    long getSetting(unsigned int index, unsigned int idType, int& id, unsigned int valueType,
                    std::string& value) const;
};
