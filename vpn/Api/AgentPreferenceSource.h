#pragma once
// Where the IPC thread gets the preferences it sends to the agent and the
// effective local-LAN preference it answers the agent with: the preference
// manager (PreferenceMgrAgentSource) unless a test installs its own answers.
// Without a preference manager, a preference update fails with
// PREFERENCEMGR_ERROR_NO_INSTANCE and local-LAN access is refused (the most
// restrictive answer).
#include "Api/IAgentPreferenceSource.h"

namespace AgentPreferences {

// The source stays the caller's and must outlive every IPC thread using it;
// null removes it.
void SetSource(IAgentPreferenceSource* pSource);

// Calls through the installed source under its lock.
STATUSCODE GetPreferencesForAgent(IAgentPreferenceSource::Snapshot& rSnapshot);
bool IsLocalLanAccessAllowed();

}  // namespace AgentPreferences
