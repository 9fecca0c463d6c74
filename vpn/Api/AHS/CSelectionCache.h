#pragma once
// Earlier headend-selection results, per network environment, so that a run
// in an environment it has measured recently can skip its probes.
//
// The environment is the DNS configuration of the host's interfaces: one
// element "suffix|server" per DNS server per interface. An entry is stored
// under a key made of those elements (newest first, each followed by ";")
// and matches a host that shares at least one element with it, while the
// set of known headends is unchanged and the entry is younger than the
// cache life. The map lives in memory; its XML text is kept in the global
// preferences object, whose owner writes the file.
//
//   CSelectionCache* pCache = nullptr;
//   if (CSelectionCache::createSingletonInstance(pCache) == 0) {
//       CCacheEntry entry;
//       if (!pCache->IsInCache(knownHeadends, entry)) { ... pCache->AddEntry(fresh); }
//       pCache->releaseInstance();
//   }
//
// At most one instance exists; the selection run that owns it calls it from
// one thread at a time, so the map has no lock of its own.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Api/AHS/CAHSSettings.h"
#include "Api/AHS/CCacheEntry.h"
#include "Common/Base/CManualLock.h"
#include "StatusCode.h"
#include "errors/SELECTIONCACHEErrors.h"

class PXNSaxWriter;
class SaxWriterIfc;

class CSelectionCache {
public:
    // Bounds of what the cache keeps: entries (the oldest make room for a new
    // one), headends per entry and the length of each text. The whole text
    // also stays within the preferences file's bound for it
    // (UserPreferences::MaxAHSCacheLength): the oldest entries go first.
    static constexpr size_t MaxEntries = 64;
    static constexpr size_t MaxHeadendsPerEntry = 256;
    static constexpr size_t MaxValueLength = 16 * 1024;

    // Hands out a new instance with one acquisition; fails when one exists.
    static long createSingletonInstance(CSelectionCache*& rpSelectionCache);
    static CSelectionCache* acquireInstance();
    void releaseInstance();

    // True with a copy of the usable entry for this environment whose known
    // headends equal headendList (lower-cased, in any order). An entry that
    // is no longer current or has expired is removed.
    bool IsInCache(std::string& headendList, CCacheEntry& matchingCacheEntry);
    // Stores the entry under this environment's key and writes the cache
    // text into the preferences object.
    long AddEntry(CCacheEntry& cacheEntry);
    // Stores the entry under the key, in memory only; an entry older than the
    // cache life is refused, and so (SELECTIONCACHE_ERROR_BAD_PARAMETER, with
    // a log line) is one holding a text the cache text cannot carry or over
    // the bounds. A timestamp of 0 becomes now.
    long AddEntry(CCacheEntry& cacheEntry, const std::string& dnsKey);
    // Writes the whole map as cache text into the global preferences object,
    // after dropping expired entries and, while the text is over its bound,
    // the oldest.
    long updateCache();
    // Loads the map from the stored text. Text that does not parse is logged
    // and discarded: the map starts empty and the next write replaces it.
    long buildCacheFromPrefs();
    // Appends this host's environment elements.
    long calculateKey(std::vector<std::string>& dnsList);

    // The key for a list of elements: each element not yet in the key is put
    // in front of it, followed by ";".
    static std::string buildKey(const std::vector<std::string>& dnsList);
    // The pieces of text that end at a delimiter; the rest after the last
    // one is not a piece.
    static void splitString(const std::string& string, const std::string& delim, std::vector<std::string>& splitList);

    bool findDnsCacheEntry(std::string& rtstrKey, CCacheEntry& rCacheEntry);
    bool isCacheCurrent(std::string& headendList, CCacheEntry& cacheEntry);
    void storeAttribute(SaxWriterIfc* writer, const std::string& element, const std::string& value);
    // Every entry in key order, for diagnostics.
    std::string toString() const;

    CSelectionCache(const CSelectionCache&) = delete;
    CSelectionCache& operator=(const CSelectionCache&) = delete;

private:
    friend class CSelectionCacheInspector;  // tests set the environment by hand

    explicit CSelectionCache(long& rStatus);
    ~CSelectionCache();
    bool hasExpired(int64_t timestamp) const;
    void dropOldestEntry();
    // The cache text of the whole map; rbRefused when the writer refused a
    // piece of it.
    std::string cacheText(bool& rbRefused) const;
    static void writeTextElement(PXNSaxWriter& writer, const std::string& element, const std::string& value);

    std::map<std::string, CCacheEntry> m_cache;
    HS_SETTINGS m_settings;
    std::vector<std::string> ml_dnsList;

    static CSelectionCache* sm_pInstance;
    static uint32_t sm_uiAcquisitionCount;
    static CManualLock sm_instanceLock;
};
