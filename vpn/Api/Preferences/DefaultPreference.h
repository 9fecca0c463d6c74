#pragma once
// One row of the built-in preference table (PreferenceBase::sm_defaultPreferences):
// everything static about a preference. Rows are constant data; texts are
// never null (an absent text is ""), except the choice slots beyond
// optionCount, which are.
#include <cstdint>

#include "Api/Prompt/PromptTypes.h"
#include "PreferenceTypes.h"

// Platform bit of this system in a row's supportedPlatform mask.
inline constexpr uint32_t PREFERENCE_PLATFORM_LINUX = 0x10;
inline constexpr unsigned PREFERENCE_MAX_OPTIONS = 10;
inline constexpr unsigned PREFERENCE_ATTRIBUTE_COUNT = 4;

struct DEFAULT_PREFERENCE {
    PreferenceId id;                                 // the row's own id
    const char* pszPrefName;                         // element name in profiles and files
    const char* pszLabel;                            // English label
    PromptType type;                                 // control kind
    const char* pszDefaultValue;                     // default value
    PreferenceScope scope;                           // which preferences file stores it
    bool bAttributes[PREFERENCE_ATTRIBUTE_COUNT];    // default flags by PreferenceAttribute
    uint32_t optionCount;                            // choices used, 0 to 10
    const char* optionLabels[PREFERENCE_MAX_OPTIONS];  // English choice labels
    const char* optionValues[PREFERENCE_MAX_OPTIONS];  // stored choice values
    PreferenceId parentId;                           // UnknownPreference for a top-level preference
    uint32_t supportedPlatform;                      // platform bit set
};
