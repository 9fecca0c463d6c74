#pragma once
// What the application's core implements to adjust preference values after
// every load of the preference manager: it says which preferences it wants to
// override, supplies the new values, and hears when the load is complete.
// The manager calls it on the loading thread without holding its own lock, so
// an implementation may call back into the manager.
#include <string>

#include "PreferenceTypes.h"

class IPreferenceUpdateCB {
public:
    // A load has finished and every override is applied.
    virtual void OnLoadPreferencesComplete() = 0;
    // Whether this callback wants to override the preference.
    virtual bool IsPreferenceOverridable(PreferenceId prefId) = 0;
    // May replace value; sets overridden to true when it did.
    virtual void OverridePreferenceValue(PreferenceId prefId, std::string& value, bool& overridden) = 0;

protected:
    virtual ~IPreferenceUpdateCB() = default;
};
