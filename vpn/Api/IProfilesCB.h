#pragma once
// Told before every scan of the profile directory, so its owner can bring
// profiles up to date first. The profile manager holds it only weakly.

class IProfilesCB {
public:
    virtual ~IProfilesCB() = default;
    virtual long OnLoadingProfiles() = 0;
};
