#pragma once
// Where the IPC thread gets the preferences it sends to the agent and the
// effective local-LAN preference it answers the agent with: the preference
// manager (PreferenceMgrAgentSource) unless a test installs its own answers.
// Without a preference manager, a preference update fails with
// PREFERENCEMGR_ERROR_NO_INSTANCE and local-LAN access is refused (the most
// restrictive answer).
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

namespace AgentPreferences {

// The source stays the caller's and must outlive every IPC thread using it;
// null removes it.
void SetSource(IAgentPreferenceSource* pSource);

// Calls through the installed source under its lock.
STATUSCODE GetPreferencesForAgent(IAgentPreferenceSource::Snapshot& rSnapshot);
bool IsLocalLanAccessAllowed();

}  // namespace AgentPreferences
