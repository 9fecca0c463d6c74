// Entries added to the headend-selection cache, written into the global
// preferences, stored to its file and loaded by a fresh cache. An entry is
// taken whole or refused (only when the cache text cannot carry it), and
// every entry taken comes back from the file unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "Api/AHS/CSelectionCache.h"
#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Utility/CStoragePath.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/XmlLocalQVPolMgr.h"
#include "Common/Xml/XmlText.h"
#include "FuzzGlobalPreferences.h"
#include "FuzzCheck.h"
#include "FuzzLogging.h"
#include "TestSeams.h"

class CSelectionCacheInspector {
public:
    static std::map<std::string, CCacheEntry>& entries(CSelectionCache& cache) { return cache.m_cache; }
};

namespace {

// The preference manager, for the whole run.
PreferenceMgr& preferences()
{
    static PreferenceMgr* const pPrefs = fuzzsupport::loadedPreferenceMgr("selection_cache_writer_fuzz");
    return *pPrefs;
}

// Length-prefixed texts (a length byte, then that many bytes).
std::vector<std::string> textsOf(const uint8_t* data, size_t size)
{
    std::vector<std::string> texts;
    size_t at = 0;
    while (at < size) {
        const size_t length = data[at];
        ++at;
        const size_t take = std::min(length, size - at);
        texts.emplace_back(reinterpret_cast<const char*>(data + at), take);
        at += take;
    }
    return texts;
}

bool carried(const std::string& text)
{
    const bool blank = !text.empty() && text.find_first_not_of(" \t\r\n") == std::string::npos;
    return XmlText::IsCarried(text) && !blank && text.size() <= CSelectionCache::MaxValueLength;
}

bool sameEntry(const CCacheEntry& a, const CCacheEntry& b)
{
    std::vector<CHeadendRTT> ha;
    std::vector<CHeadendRTT> hb;
    a.GetHeadendList(ha);
    b.GetHeadendList(hb);
    if (ha.size() != hb.size() || a.GetTimestamp() != b.GetTimestamp() ||
        a.GetKnownHeadends() != b.GetKnownHeadends()) {
        return false;
    }
    for (size_t i = 0; i < ha.size(); ++i) {
        if (ha[i].GetHeadend() != hb[i].GetHeadend() || ha[i].GetRTT() != hb[i].GetRTT()) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("selection_cache_writer_fuzz");
    PreferenceMgr& prefs = preferences();
    fuzzsupport::changeGlobalFile(prefs, [](UserPreferences& global) { global.setAHSCacheXML(std::string()); });

    CSelectionCache* pCache = nullptr;
    check(CSelectionCache::createSingletonInstance(pCache) == 0 && pCache != nullptr);
    CSelectionCacheInspector::entries(*pCache).clear();

    // Entries of three texts each: the key, one headend, the known headends.
    const std::vector<std::string> texts = textsOf(data, size);
    const int64_t now = static_cast<int64_t>(GetCurrentTimeSeconds());
    for (size_t i = 0; i + 3 <= texts.size(); i += 3) {
        CCacheEntry entry(std::vector<CHeadendRTT>{CHeadendRTT(texts[i + 1], static_cast<unsigned>(i))});
        entry.SetKnownHeadends(texts[i + 2]);
        entry.SetTimestamp(now - static_cast<int64_t>(i));
        const std::map<std::string, CCacheEntry> before = CSelectionCacheInspector::entries(*pCache);
        const bool fits = carried(texts[i]) && carried(texts[i + 1]) && carried(texts[i + 2]);
        const long status = pCache->AddEntry(entry, texts[i]);
        check((status == 0) == fits);
        if (!fits) {
            check(CSelectionCacheInspector::entries(*pCache).size() == before.size());
        }
    }
    check(pCache->updateCache() == 0);
    const std::map<std::string, CCacheEntry> written = CSelectionCacheInspector::entries(*pCache);
    pCache->releaseInstance();
    bool stored = false;
    fuzzsupport::changeGlobalFile(prefs, [&stored](UserPreferences& global) {
        stored = global.storeAutomaticPreferences();
    });
    check(stored);

    // A fresh object reads the file; a fresh cache loads the text.
    UserPreferences reread(Global, XmlLocalQVPolMgr().GetLocalPolicyInfo().RestrictPrefCaching(), "");
    check(reread.getAHSCacheXML() == fuzzsupport::globalFile(prefs)->getAHSCacheXML());
    check(CSelectionCache::createSingletonInstance(pCache) == 0 && pCache != nullptr);
    const std::map<std::string, CCacheEntry>& loaded = CSelectionCacheInspector::entries(*pCache);
    // An entry with an empty key is not written.
    size_t expected = 0;
    for (const auto& entry : written) {
        if (entry.first.empty()) {
            continue;
        }
        ++expected;
        const auto found = loaded.find(entry.first);
        check(found != loaded.end() && sameEntry(entry.second, found->second));
    }
    check(loaded.size() == expected);
    pCache->releaseInstance();
    return 0;
}
