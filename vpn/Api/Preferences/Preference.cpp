/*
 * Builds a preference through PreferenceBase and links it to its parent, if any, once the base
 * part is complete.
 */
#include "Api/Preferences/Preference.h"

Preference::Preference(PreferenceId prefId, const std::string& label, PromptType type, const std::string& initialValue,
                       ApiStringMap* pOptions, Preference* pParent)
    : PreferenceBase(prefId, label, type, initialValue, pOptions, pParent)
{
    if (pParent != nullptr) {
        pParent->addChildPreference(this);
    }
}

Preference::~Preference() = default;
