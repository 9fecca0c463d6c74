#pragma once
// What the IPC thread asks of the preferences it sends to the agent and of
// the effective local-LAN preference it answers the agent with. The program's
// answer is PreferenceMgrAgentSource; AgentPreferences (AgentPreferenceSource.h)
// calls whichever source is installed.
#include <string>
#include <utility>
#include <vector>

#include "StatusCode.h"

class IAgentPreferenceSource {
public:
    struct Snapshot {
        std::string profileName;
        // Preference id and effective value, in the manager's order.
        std::vector<std::pair<int, std::string>> preferences;
        // The global headend-selection cache under its automatic-preference
        // id; an empty value is not sent.
        int headendSelectionCacheId = 0;
        std::string headendSelectionCache;
    };

    virtual ~IAgentPreferenceSource() = default;
    // The user and global preferences for the agent; 0 or a status.
    virtual STATUSCODE getPreferencesForAgent(Snapshot& rSnapshot) = 0;
    // The effective local-LAN access preference.
    virtual bool isLocalLanAccessAllowed() = 0;
};
