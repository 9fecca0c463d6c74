#pragma once
// The concrete preference that collections and interfaces hand around. All
// data and behaviour are in PreferenceBase.
#include <string>

#include "Api/Preferences/PreferenceBase.h"

class Preference : public PreferenceBase {
public:
    // As PreferenceBase; a given parent gets this preference appended to its
    // children (the parent does not own it).
    Preference(PreferenceId prefId, const std::string& label, PromptType type, const std::string& initialValue,
               ApiStringMap* pOptions, Preference* pParent);
    // Copies without children.
    Preference(const Preference& other) = default;
    Preference& operator=(const Preference& other) = default;
    ~Preference() override;
};
