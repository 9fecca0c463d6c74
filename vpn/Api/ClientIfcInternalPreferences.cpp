// Placeholder until the preference manager arrives: no manager exists.
#include "Api/ClientIfc.h"
#include "Api/ClientIfcInternal.h"

void ClientIfcInternal::acquireExistingPreferenceMgr() {}
void ClientIfcInternal::initPreferences() {}
void ClientIfcInternal::applyUntrustedServersMarker() {}
bool ClientIfcInternal::havePreferenceMgr() const { return false; }
bool ClientIfcInternal::loadManagementPreferences() { return true; }
bool ClientIfcInternal::isPreferenceEnabled(int, const char*) { return false; }
void ClientIfcInternal::releasePreferenceMgr() {}
void ClientIfcInternal::checkPreferenceMgrLeak() {}
void ClientIfcData::acquirePreferenceMgr() {}
void ClientIfcData::releasePreferenceMgr() {}
