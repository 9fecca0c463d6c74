// Must not compile: a snapshot of a preferences file is for reading. A reload
// on another thread may already have replaced it, so a value set on it would
// be lost and a store of it would write an older file over the newer one; a
// change goes through PreferenceMgr::changePreferenceFile, to the file in
// force.
#include "Api/SequenceHost.h"
#include "Api/UserPreferences.h"

void keepHost(SequenceHost& mgr)
{
    if (const auto user = mgr.getUserPreferences()) {
        user->setDefaultHostName("Lab");
        user->storeAutomaticPreferences();
    }
}
