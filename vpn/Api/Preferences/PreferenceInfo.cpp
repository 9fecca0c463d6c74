/*
 * Defines the destructor; the base class's members free the preferences.
 */
#include "Api/Preferences/PreferenceInfo.h"

PreferenceInfo::~PreferenceInfo() = default;
