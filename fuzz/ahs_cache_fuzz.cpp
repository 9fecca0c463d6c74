// Stored headend-selection cache text, as the global preferences file hands
// it over, loaded into the selection cache. Whatever the text holds, the
// cache is made (text that does not parse is dropped), and what it writes
// back loads again, entry for entry.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "Api/AHS/CSelectionCache.h"
#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/CStoragePath.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

// Counts the entries a cache holds.
class CSelectionCacheInspector {
public:
    static size_t size(const CSelectionCache& cache) { return cache.m_cache.size(); }
    static void environment(CSelectionCache& cache) { cache.ml_dnsList = {"fuzz|10.0.0.10"}; }
};

namespace {

char g_root[] = "/tmp/ahs_cache_fuzz.XXXXXX";

void removeRoot()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_root, ignored);
}

// A private install root, home and resolver file with the preference
// manager loaded; its global preferences object, for the whole run.
std::shared_ptr<UserPreferences> globalPreferences()
{
    static const std::shared_ptr<UserPreferences> pGlobal = [] {
        useDroppingLog("ahs_cache_fuzz");
        if (mkdtemp(g_root) == nullptr) {
            abort();
        }
        atexit(removeRoot);
        const std::string root = g_root;
        mkdir((root + "/home").c_str(), 0700);
        mkdir((root + "/etc").c_str(), 0700);
        if (FILE* f = fopen((root + "/etc/resolv.conf").c_str(), "w")) {
            fputs("nameserver 10.0.0.10\n", f);
            fclose(f);
        }
        setenv("QUILLON_TEST_INSTALL_ROOT", g_root, 1);
        setenv("QUILLON_TEST_HOME", (root + "/home").c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", (root + "/etc").c_str(), 1);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
        TestSeams::Reload();
        CStoragePath* pStoragePath = nullptr;
        PreferenceMgr* pPrefs = nullptr;
        std::shared_ptr<UserPreferences> pFile;
        if (CStoragePath::CreateSingletonInstance(pStoragePath, "") != 0 ||
            PreferenceMgr::createSingletonInstance(pPrefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                   std::weak_ptr<IProfilesCB>()) != 0 ||
            pPrefs->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER) != 0 ||
            pPrefs->getParsedPreferenceFile(Global, pFile) != 0 || pFile == nullptr) {
            abort();
        }
        return pFile;
    }();
    return pGlobal;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::shared_ptr<UserPreferences> pGlobal = globalPreferences();
    pGlobal->setAHSCacheXML(std::string(reinterpret_cast<const char*>(data), size));

    CSelectionCache* pCache = nullptr;
    check(CSelectionCache::createSingletonInstance(pCache) == 0 && pCache != nullptr);
    std::string known = "a;b;";
    CCacheEntry found;
    pCache->IsInCache(known, found);
    CSelectionCacheInspector::environment(*pCache);
    check(pCache->updateCache() == 0);
    const size_t entries = CSelectionCacheInspector::size(*pCache);
    pCache->releaseInstance();

    // What was written loads back, less entries that expired meanwhile, and
    // writes again.
    check(CSelectionCache::createSingletonInstance(pCache) == 0 && pCache != nullptr);
    check(CSelectionCacheInspector::size(*pCache) <= entries);
    check(pCache->updateCache() == 0);
    pCache->releaseInstance();
    return 0;
}
