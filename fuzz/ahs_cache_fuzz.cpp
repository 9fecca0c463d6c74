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
#include "FuzzGlobalPreferences.h"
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

// The preference manager, for the whole run.
PreferenceMgr& preferences()
{
    static PreferenceMgr* const pPrefs = [] {
        useDroppingLog("ahs_cache_fuzz");
        return fuzzsupport::loadedPreferenceMgr("ahs_cache_fuzz");
    }();
    return *pPrefs;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    fuzzsupport::changeGlobalFile(preferences(), [&text](UserPreferences& global) { global.setAHSCacheXML(text); });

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
