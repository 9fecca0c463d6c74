/*
 * Keeps earlier headend selection results per network, a network being recognized by the DNS
 * suffixes and servers of the host's interfaces. The constructor first loads the stored XML text
 * from the global preferences and then collects the present network's elements in ml_dnsList,
 * which both lookup and adding depend on. A lookup matches on a single shared element and drops
 * the entry if the headend list has changed or its life is over. A new result is checked, put into
 * m_cache and written back with the whole cache as one text. One counted instance serves the
 * process, and each successful create or acquire needs its own releaseInstance.
 */
#include "Api/AHS/CSelectionCache.h"

#include <algorithm>

#include "Api/AHS/XmlAHSMgr.h"
#include "Api/PreferenceMgr.h"
#include "Api/UserPreferences.h"
#include "Common/Base/CInstanceSmartPtr.h"
#include "Common/Base/CStringUtils.h"
#include "Common/Logging/CAppLog.h"
#include "Common/NetInterface/CNetInterface.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "Common/Xml/PXNSaxWriter.h"
#include "Common/Xml/XmlParser.h"
#include "Common/Xml/XmlText.h"
#include "errors/GLOBALErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

// Pointer and count belong together and change under sm_instanceLock. Constructor and destructor
// touch them without locking and rely on createSingletonInstance and releaseInstance to hold it.
CSelectionCache* CSelectionCache::sm_pInstance = nullptr;
uint32_t CSelectionCache::sm_uiAcquisitionCount = 0;
CManualLock CSelectionCache::sm_instanceLock(500);

namespace {

const int64_t kSecondsPerDay = 86400;

// Whether the cache text carries the value and reads it back unchanged: XML
// text without white space only, within the bound; a refusal is logged with
// what it was, never the value.
bool fitsCacheText(const char* what, const std::string& value)
{
    size_t offset = 0;
    // A null reason means that the value passed. Otherwise offset says where the check stopped,
    // which lets the log line point at the place without showing the value.
    const char* reason = XmlText::Describe(
        XmlText::CheckElementValue(value, CSelectionCache::MaxValueLength, offset),
        {"is longer than the cache takes", "holds a byte that is no character of the cache's text",
         "is white space only"});
    if (reason == nullptr) {
        return true;
    }
    CAPPLOG_RC(DBG_Error, "CSelectionCache::AddEntry", SELECTIONCACHE_ERROR_BAD_PARAMETER,
               "Selection cache entry refused: its %s %s (byte %zu of %zu)", what, reason, offset, value.size());
    return false;
}

// One unfit part refuses the whole entry. This is checked on the way in because a piece the XML
// writer refuses would later keep updateCache from storing any entry at all.
bool entryFits(const CCacheEntry& entry, const std::string& dnsKey)
{
    if (!fitsCacheText("key", dnsKey) || !fitsCacheText("known headends", entry.GetKnownHeadends())) {
        return false;
    }
    std::vector<CHeadendRTT> headends;
    entry.GetHeadendList(headends);
    if (headends.size() > CSelectionCache::MaxHeadendsPerEntry) {
        CAPPLOG_RC(DBG_Error, "CSelectionCache::AddEntry", SELECTIONCACHE_ERROR_BAD_PARAMETER,
                   "Selection cache entry refused: %zu headends are more than the cache takes", headends.size());
        return false;
    }
    for (const CHeadendRTT& headend : headends) {
        if (!fitsCacheText("headend", headend.GetHeadend())) {
            return false;
        }
    }
    return true;
}

bool cachingRestricted(const LocalQVPolicyInfo& policy)
{
    const std::vector<bool> flags = policy.RestrictPrefCaching();
    auto isSet = [&flags](RestrictPrefCachingOption option) {
        // The policy's list can be shorter than the option's index; an option it does not reach
        // counts as not set.
        return static_cast<size_t>(option) < flags.size() && flags[option];
    };
    return isSet(RESTRICT_PREF_CACHING_AHS) || isSet(RESTRICT_PREF_CACHING_ALL);
}

}  // namespace

// ---- the one instance

long CSelectionCache::createSingletonInstance(CSelectionCache*& rpSelectionCache)
{
    // Cleared first, so that every failure leaves the caller with null.
    rpSelectionCache = nullptr;
    CAutoLock guard(sm_instanceLock);
    // A second creation is an error and does not share the existing object; acquireInstance is the
    // way to that one.
    if (sm_pInstance != nullptr || sm_uiAcquisitionCount != 0) {
        return SELECTIONCACHE_ERROR_ALREADY_INITIALIZED;
    }
    long status = 0;
    // The constructor registers the object and counts the first acquisition itself, so the pointer
    // handed out already owes one releaseInstance.
    CSelectionCache* pCache = new CSelectionCache(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CSelectionCache::CSelectionCache", status);
        // If loading failed, the object is already registered; its destructor takes the pointer
        // back, so that a later creation can try again.
        delete pCache;
        sm_uiAcquisitionCount = 0;
        return status;
    }
    rpSelectionCache = pCache;
    return 0;
}

// Returns null and counts nothing while there is no instance, so only a non-null result has to be
// released.
CSelectionCache* CSelectionCache::acquireInstance()
{
    CAutoLock guard(sm_instanceLock);
    if (sm_pInstance != nullptr) {
        ++sm_uiAcquisitionCount;
    }
    return sm_pInstance;
}

void CSelectionCache::releaseInstance()
{
    CAutoLock guard(sm_instanceLock);
    // An object that is not the registered instance has no share in the count and is simply
    // deleted.
    if (this != sm_pInstance) {
        delete this;
        return;
    }
    // With a count of 2 this goes to 1 and returns; with 1 it reaches 0 and falls through to the
    // delete.
    if (sm_uiAcquisitionCount > 0 && --sm_uiAcquisitionCount > 0) {
        return;
    }
    // Deleted while the lock is held: the destructor clears sm_pInstance before another thread can
    // acquire the dying object. The caller must not use its pointer afterwards.
    delete this;
}

CSelectionCache::CSelectionCache(long& rStatus)
{
    rStatus = 0;
    // Returns before anything is registered, so deleting the rejected object leaves the existing
    // instance alone.
    if (sm_pInstance != nullptr) {
        rStatus = SELECTIONCACHE_ERROR_INSTANCE_ALREADY_EXISTS;
        return;
    }
    sm_pInstance = this;
    ++sm_uiAcquisitionCount;
    // Has to come before the load: AddEntry tests each stored entry with hasExpired, which reads
    // nClearCache from these settings.
    CAHSSettings::GetSettings(m_settings);
    if (buildCacheFromPrefs() != 0) {
        rStatus = SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        return;
    }
    // Without an environment the cache finds nothing and refuses to add.
    calculateKey(ml_dnsList);
}

CSelectionCache::~CSelectionCache()
{
    // Only the registered object resets the shared state.
    if (sm_pInstance == this) {
        sm_pInstance = nullptr;
        sm_uiAcquisitionCount = 0;
    }
}

// ---- keys

std::string CSelectionCache::buildKey(const std::vector<std::string>& dnsList)
{
    std::string key;
    for (const std::string& element : dnsList) {
        // Whole elements are compared: x|10.0.0.1 is not inside x|10.0.0.10.
        std::vector<std::string> present;
        splitString(key, ";", present);
        if (std::find(present.begin(), present.end(), element) == present.end()) {
            key = element + ";" + key;
        }
    }
    return key;
}

// Appends to splitList without clearing it. Text after the last delimiter is not returned: "a;b;"
// gives a and b, but "a;b" gives only a.
void CSelectionCache::splitString(const std::string& string, const std::string& delim,
                                  std::vector<std::string>& splitList)
{
    // An empty delimiter would be found at every position, so it yields no pieces.
    if (delim.empty()) {
        return;
    }
    size_t start = 0;
    for (size_t at = string.find(delim); at != std::string::npos; at = string.find(delim, at + 1)) {
        splitList.push_back(string.substr(start, at - start));
        start = at + delim.size();
    }
}

// ---- lookup

bool CSelectionCache::hasExpired(int64_t timestamp) const
{
    // Compared on the clock's side: the clock and the life are small, while
    // a stamp may be any number a caller or a stored text gave.
    const int64_t life = static_cast<int64_t>(m_settings.nClearCache) * kSecondsPerDay;
    // With nClearCache at 14 the life is 1209600 seconds; at clock 1700000000 stamps below
    // 1698790400 have expired, and one exactly at that limit has not.
    return timestamp < static_cast<int64_t>(GetCurrentTimeSeconds()) - life;
}

// A single common element is enough, so a host with one adapter more or less still finds its
// network. The first matching entry wins, and key and entry are copied out, which leaves the
// caller free to erase the original.
bool CSelectionCache::findDnsCacheEntry(std::string& rtstrKey, CCacheEntry& rCacheEntry)
{
    if (ml_dnsList.empty()) {
        return false;
    }
    for (const auto& stored : m_cache) {
        std::vector<std::string> elements;
        splitString(stored.first, ";", elements);
        for (const std::string& element : elements) {
            if (std::find(ml_dnsList.begin(), ml_dnsList.end(), element) != ml_dnsList.end()) {
                rtstrKey = stored.first;
                rCacheEntry = stored.second;
                return true;
            }
        }
    }
    return false;
}

// Both lists are split and sorted, so "b;a;" matches "a;b;", while a headend added or removed
// makes the entry stale. Only the current list is put into lower case, so the known headends must
// already be stored that way.
bool CSelectionCache::isCacheCurrent(std::string& headendList, CCacheEntry& cacheEntry)
{
    std::vector<std::string> current;
    std::vector<std::string> known;
    splitString(headendList, ";", current);
    splitString(cacheEntry.GetKnownHeadends(), ";", known);
    std::sort(current.begin(), current.end());
    std::sort(known.begin(), known.end());
    // Equal sizes are also what keeps known[i] within range in the loop.
    if (current.size() != known.size()) {
        return false;
    }
    for (size_t i = 0; i < current.size(); ++i) {
        if (CStringUtils::toLower(current[i]) != known[i]) {
            return false;
        }
    }
    return true;
}

// The caller's entry is written only when the result is true. A changed or expired entry leaves
// the cache in memory here; the stored text follows with the next updateCache.
bool CSelectionCache::IsInCache(std::string& headendList, CCacheEntry& matchingCacheEntry)
{
    std::string key;
    CCacheEntry entry;
    if (!findDnsCacheEntry(key, entry)) {
        return false;
    }
    if (!isCacheCurrent(headendList, entry) || hasExpired(entry.GetTimestamp())) {
        m_cache.erase(key);
        return false;
    }
    matchingCacheEntry = entry;
    return true;
}

// ---- adding and writing

long CSelectionCache::AddEntry(CCacheEntry& cacheEntry)
{
    // Without DNS information there is no key to file the result under.
    if (ml_dnsList.empty()) {
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    const long status = AddEntry(cacheEntry, buildKey(ml_dnsList));
    // The preferences are written only after the entry was accepted.
    return status != 0 ? status : updateCache();
}

// Adds in memory only. buildCacheFromPrefs uses this overload, so that loading does not write each
// entry straight back to the preferences.
long CSelectionCache::AddEntry(CCacheEntry& cacheEntry, const std::string& dnsKey)
{
    // A timestamp of 0 means not stamped yet. It is tested first because hasExpired would take it
    // for a very old entry.
    if (cacheEntry.GetTimestamp() != 0 && hasExpired(cacheEntry.GetTimestamp())) {
        return SELECTIONCACHE_ERROR_CACHE_ENTRY_HAS_EXPIRED;
    }
    if (!entryFits(cacheEntry, dnsKey)) {
        return SELECTIONCACHE_ERROR_BAD_PARAMETER;
    }
    if (cacheEntry.GetTimestamp() == 0) {
        // Stamps the caller's own object, and only once the entry has passed the checks.
        cacheEntry.SetTimestamp(static_cast<int64_t>(GetCurrentTimeSeconds()));
    }
    // Replacing an entry under an existing key does not make the cache larger, so nothing has to
    // go for it.
    if (m_cache.find(dnsKey) == m_cache.end()) {
        // Every network the host has been on adds an entry: the oldest
        // make room, so the cache (and the preferences file that holds it)
        // stays bounded.
        while (m_cache.size() >= MaxEntries) {
            dropOldestEntry();
        }
    }
    m_cache[dnsKey] = cacheEntry;
    return 0;
}

// Finds the smallest timestamp by a full pass. Among equal ones the first met goes, and an empty
// cache is left as it is.
void CSelectionCache::dropOldestEntry()
{
    auto oldest = m_cache.begin();
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->second.GetTimestamp() < oldest->second.GetTimestamp()) {
            oldest = it;
        }
    }
    if (oldest != m_cache.end()) {
        m_cache.erase(oldest);
    }
}

// Writes the entries side by side without a common root element; buildCacheFromPrefs puts one
// around them when reading. An entry without a key is left out, and rbRefused tells the caller
// that the writer turned a piece down and the text must not be stored.
std::string CSelectionCache::cacheText(bool& rbRefused) const
{
    PXNSaxWriter writer("", "", "");
    for (const auto& stored : m_cache) {
        if (stored.first.empty()) {
            continue;
        }
        const CCacheEntry& entry = stored.second;
        writer.startElement("SelectionEntry", nullptr);
        writeTextElement(writer, "DNS", stored.first);
        std::vector<CHeadendRTT> headends;
        entry.GetHeadendList(headends);
        for (const CHeadendRTT& headend : headends) {
            writer.startElement("HeadendRTTInfo", nullptr);
            writeTextElement(writer, "Headend", headend.GetHeadend());
            writeTextElement(writer, "RTT", std::to_string(headend.GetRTT()));
            writer.endElement("HeadendRTTInfo");
        }
        writeTextElement(writer, "KnownHeadends", entry.GetKnownHeadends());
        // Despite the element's name this is the time the entry was stamped, not the time it ends:
        // hasExpired applies the life from the settings when it is read back.
        writeTextElement(writer, "Expiration", std::to_string(entry.GetTimestamp()));
        writer.endElement("SelectionEntry");
    }
    rbRefused = writer.hasRefusedPiece();
    return writer.getDocument();
}

// Writes the value as the text of an element of its own, not as an XML attribute. A null writer is
// ignored.
void CSelectionCache::storeAttribute(SaxWriterIfc* writer, const std::string& element, const std::string& value)
{
    if (writer == nullptr) {
        return;
    }
    writer->startElement(element, nullptr);
    writer->characters(value);
    writer->endElement(element);
}

void CSelectionCache::writeTextElement(PXNSaxWriter& writer, const std::string& element, const std::string& value)
{
    writer.startElement(element, nullptr);
    writer.characters(value);
    writer.endElement(element);
}

// Replaces the whole stored text from m_cache. If the preferences or the local policy cannot be
// read, it returns before changing either the cache or the stored text.
long CSelectionCache::updateCache()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    long status = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    // The cache goes to the global file in force when it is set: a reload
    // on another thread replaces the file object.
    const auto storeCache = [&prefs](const std::string& text) -> long {
        const long changed = prefs->changePreferenceFile(Global, [&text](UserPreferences& global) {
            global.setAHSCacheXML(text);
            global.hasUpdates(true);
        });
        if (changed != 0) {
            CAPPLOG_ERROR_RC("PreferenceMgr::changePreferenceFile", changed);
            return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
        }
        return 0;
    };
    // Storing an empty text also removes what was saved before the restriction came into force.
    // The entries in memory are not touched.
    if (cachingRestricted(policy)) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "Local policy setting restricts caching automatic headend selection information.");
        return storeCache(std::string());
    }
    // Expired entries are never used again; past them, the oldest go until
    // the text fits the preferences file's bound for it.
    for (auto it = m_cache.begin(); it != m_cache.end();) {
        // erase returns the following position, which keeps the loop valid while entries disappear
        // under it.
        it = hasExpired(it->second.GetTimestamp()) ? m_cache.erase(it) : std::next(it);
    }
    bool bRefused = false;
    std::string text = cacheText(bRefused);
    size_t dropped = 0;
    // The text is built anew after each drop: with a bound of 1000 and three entries of 400 bytes
    // each, 1200 becomes 800 and the loop ends. A refusal or an empty cache ends it too.
    while (!bRefused && text.size() > UserPreferences::MaxAHSCacheLength && !m_cache.empty()) {
        dropOldestEntry();
        ++dropped;
        text = cacheText(bRefused);
    }
    if (dropped != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Dropped the %zu oldest selection cache entries to keep its text within %zu bytes",
                      dropped, UserPreferences::MaxAHSCacheLength);
    }
    if (bRefused) {
        // Entries are checked as they come in; a text the writer still
        // refuses is not stored, and the stored one stays.
        CAPPLOG_ERROR_RC("CSelectionCache::cacheText", SELECTIONCACHE_ERROR_UNABLE_TO_WRITE_PREFS);
        return SELECTIONCACHE_ERROR_UNABLE_TO_WRITE_PREFS;
    }
    return storeCache(text);
}

// ---- loading

long CSelectionCache::buildCacheFromPrefs()
{
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_ERROR_RC("CInstanceSmartPtr<PreferenceMgr>", PREFERENCEMGR_ERROR_NO_INSTANCE);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    // A snapshot: a reload on another thread replaces the global file.
    std::shared_ptr<const UserPreferences> pGlobal;
    long status = prefs->getParsedPreferenceFile(Global, pGlobal);
    // A successful status without a file object counts as a failure as well, because pGlobal is
    // used below.
    if (status != 0 || pGlobal == nullptr) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getParsedPreferenceFile", status);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_PREFS;
    }
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getLocalPolicyInfo", status);
        return SELECTIONCACHE_ERROR_UNABLE_TO_READ_LOCAL_POLICY;
    }
    const std::string stored = pGlobal->getAHSCacheXML();
    // The stored text is ignored but this is no error: the constructor succeeds and the cache
    // starts empty.
    if (cachingRestricted(policy) && !stored.empty()) {
        CAPPLOG_DEBUG(DBG_Informational,
                      "Local policy setting restricts using automatic headend selection cache information.");
        return 0;
    }
    // The status of AddEntry is dropped on purpose of the loop: a stored entry that has expired or
    // does not fit is left out, and the rest are still read.
    XmlAHSMgr reader([this](CCacheEntry& entry, const std::string& dnsKey) { AddEntry(entry, dnsKey); });
    XmlParser parser(&reader);
    // XML allows one root only, while the stored text is a row of SelectionEntry elements. The
    // wrapper also turns an empty text into a valid document without entries.
    status = parser.parseXml("<HeadendSelectionCache>" + stored + "</HeadendSelectionCache>", false);
    if (status != 0) {
        // Kept, the text would stop every later selection from making its
        // cache until someone replaced it: it is dropped instead, and the
        // next result rewrites it.
        CAPPLOG_RC(DBG_Error, "buildCacheFromPrefs", GLOBAL_ERROR_UNEXPECTED,
                   "Unable to parse ZHS cache xml; the stored cache is discarded");
        // Entries read before the parser met the error are already in m_cache, so they have to be
        // cleared too.
        m_cache.clear();
    } else if (reader.droppedEntries() != 0) {
        CAPPLOG_DEBUG(DBG_Warning, "Dropped %zu stored ZHS cache entries without a readable time",
                      reader.droppedEntries());
    }
    return 0;
}

// ---- environment

long CSelectionCache::calculateKey(std::vector<std::string>& dnsList)
{
    long status = 0;
    CNetInterface inspector(status, nullptr);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNetInterface", status);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    std::vector<CNetInterfaceBase::CInterfaceInfo> records;
    status = inspector.EnumerateInterfaces(records, true, true, true);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CNetInterface::EnumerateInterfaces", status);
        return SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO;
    }
    // The elements are appended, so success is judged by whether the list grew, not by whether it
    // is empty.
    const size_t before = dnsList.size();
    for (const CNetInterfaceBase::CInterfaceInfo& record : records) {
        for (const CIPAddr& server : record.dnsServerList) {
            // Site-local addresses are not unique beyond their site, so they are a poor sign of
            // which network this is.
            if (server.IsIPv6SiteLocalAddress()) {
                continue;
            }
            dnsList.push_back(record.dnsSuffix + "|" + server.getIPAddrStr());
        }
    }
    // Finding no usable server is reported as an error. The constructor does not pass it on; the
    // list stays empty, and findDnsCacheEntry and AddEntry turn callers away.
    return dnsList.size() == before ? static_cast<long>(SELECTIONCACHE_ERROR_UNABLE_TO_GET_DNS_INFO) : 0;
}

std::string CSelectionCache::toString() const
{
    std::string text;
    for (const auto& stored : m_cache) {
        text += stored.first + " ->\n" + stored.second.toString() + "\n";
    }
    return text;
}
