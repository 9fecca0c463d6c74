#pragma once
// The program's answer to what the IPC thread sends the agent: the user and
// global preferences, the loaded profile's name and the headend-selection
// cache from the preference manager, and the effective local-LAN preference.
// Used whenever no other source is installed.
#include "Api/IAgentPreferenceSource.h"

class PreferenceMgrAgentSource : public IAgentPreferenceSource {
public:
    STATUSCODE getPreferencesForAgent(Snapshot& rSnapshot) override;
    bool isLocalLanAccessAllowed() override;
};
