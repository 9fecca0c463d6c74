#pragma once
// The preference collection handed across the client interface: an
// application's snapshot is one, made by deep copy.
#include "Api/Preferences/PreferenceInfoBase.h"

class PreferenceInfo : public PreferenceInfoBase {
public:
    PreferenceInfo() = default;
    PreferenceInfo(const PreferenceInfo& other) = default;
    PreferenceInfo& operator=(const PreferenceInfo& other) = default;
    ~PreferenceInfo() override;
};
