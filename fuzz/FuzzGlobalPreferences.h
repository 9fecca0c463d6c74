#pragma once
// The preference manager loaded over a fuzz target's private root, for the
// targets that read or write the global preferences through it.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "FuzzInstallRoot.h"

namespace fuzzsupport {

// A private root, home and resolver file with the preference manager
// loaded, for the whole run.
inline PreferenceMgr* loadedPreferenceMgr(const char* name)
{
    makeInstallRoot(name, true, [](const std::string& root) {
        mkdir((root + "/etc").c_str(), 0700);
        if (FILE* f = fopen((root + "/etc/resolv.conf").c_str(), "w")) {
            fputs("nameserver 10.0.0.10\n", f);
            fclose(f);
        }
        setenv("QUILLON_TEST_ETC_ROOT", (root + "/etc").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
    });
    PreferenceMgr* pPrefs = nullptr;
    if (PreferenceMgr::createSingletonInstance(pPrefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                               std::weak_ptr<IProfilesCB>()) != 0 ||
        pPrefs->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER) != 0) {
        abort();
    }
    return pPrefs;
}

// The global file in force, to read.
inline std::shared_ptr<const UserPreferences> globalFile(PreferenceMgr& prefs)
{
    std::shared_ptr<const UserPreferences> pFile;
    if (prefs.getParsedPreferenceFile(Global, pFile) != 0 || pFile == nullptr) {
        abort();
    }
    return pFile;
}

// A change of the global file in force.
inline void changeGlobalFile(PreferenceMgr& prefs, const PreferenceMgr::FileChange& change)
{
    if (prefs.changePreferenceFile(Global, change) != 0) {
        abort();
    }
}

}  // namespace fuzzsupport
