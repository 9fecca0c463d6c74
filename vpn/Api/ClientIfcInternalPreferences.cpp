// The core's use of the preference manager. Until the manager is part of
// the library, attach goes on with the default preferences: nothing is
// disabled, no policy bit is set and no marker file is looked at.
#include "Api/ClientIfc.h"
#include "Api/ClientIfcInternal.h"

void ClientIfcInternal::acquireExistingPreferenceMgr() {}
void ClientIfcInternal::initPreferences() {}
void ClientIfcInternal::applyUntrustedServersMarker() {}
bool ClientIfcInternal::havePreferenceMgr() const { return true; }
bool ClientIfcInternal::loadManagementPreferences() { return true; }
bool ClientIfcInternal::isPreferenceEnabled(int, const char*) { return false; }
void ClientIfcInternal::releasePreferenceMgr() {}
void ClientIfcInternal::checkPreferenceMgrLeak() {}
void ClientIfcData::acquirePreferenceMgr() {}
void ClientIfcData::releasePreferenceMgr() {}
