#pragma once
// The three things a transport reads from the preference manager: its own
// copy of the local policy, and the values (with the Available attribute)
// of the always-on and authentication-timeout preferences, from the
// preference manager. One narrow door, so tests can put their own source in
// front of the manager.
#include <string>

#include "Common/Xml/LocalQVPolicyInfo.h"
#include "PreferenceTypes.h"
#include "StatusCode.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace TransportPreferences {

class ISource {
public:
    virtual ~ISource() = default;
    // The policy in force: the most restrictive one when it fails to read.
    virtual LocalQVPolicyInfo LocalPolicyInForce(long& rStatus) = 0;
    virtual long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable) = 0;
};

// Replaces the source (null restores the preference manager). Not locked:
// set it before any transport exists.
void SetSource(ISource* pSource);

// The local policy in force (PreferenceMgr::LocalPolicyInForce); rStatus
// PREFERENCEMGR_ERROR_NO_INSTANCE when no preference manager exists.
LocalQVPolicyInfo LocalPolicyInForce(long& rStatus);
long GetPreferenceValue(PreferenceId id, std::string& rValue, bool& rbAvailable);

}  // namespace TransportPreferences
