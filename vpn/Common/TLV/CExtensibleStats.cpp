/*
 * Keeps counters in a map ordered by code and converts them to and from a flat array of 16-byte
 * records. Updates touch only the map, so Aggregate has to run before GetSerialized when current
 * totals are to be sent. GetSerialized fills a buffer that the constructor allocates once, and
 * DeSerialize writes records back into the map. After a failed construction the map is missing,
 * and the methods check for that.
 */
#include "Common/TLV/CExtensibleStats.h"

#include <string.h>
#include <cstddef>
#include <new>

CExtensibleStats::CExtensibleStats(long& rStatus)
    : m_pStats(new (std::nothrow) std::map<uint32_t, uint64_t>()),
      m_pFlatStats(new (std::nothrow) FlatStatEntry[MAX_STATS]())
{
    rStatus = m_pStats && m_pFlatStats ? 0L : static_cast<long>(GLOBAL_ERROR_MEMALLOC_FAILED);
    // One allocation may have succeeded alone; dropping both lets a test of m_pStats stand for the
    // whole object.
    if (rStatus != 0) {
        m_pStats.reset();
        m_pFlatStats.reset();
    }
}

CExtensibleStats::~CExtensibleStats() = default;

CExtensibleStats& CExtensibleStats::operator=(const CExtensibleStats& other)
{
    // The flat buffer is not copied, since GetSerialized refills it from the map.
    if (this != &other && m_pStats) {
        if (other.m_pStats) {
            *m_pStats = *other.m_pStats;
        } else {
            m_pStats->clear();
        }
    }
    return *this;
}

void CExtensibleStats::AddStat(StatSubCategory subCategory, StatType type, uint64_t value)
{
    if (m_pStats) {
        (*m_pStats)[StatCode(STATCAT_DEBUG, subCategory, type)] += value;
    }
}

void CExtensibleStats::AddUserVisibleStat(StatSubCategory subCategory, StatType type, uint64_t value)
{
    if (m_pStats) {
        (*m_pStats)[StatCode(STATCAT_USERVISIBLE, subCategory, type)] += value;
    }
}

void CExtensibleStats::SetUserVisibleStat(StatSubCategory subCategory, StatType type, uint64_t value)
{
    if (m_pStats) {
        (*m_pStats)[StatCode(STATCAT_USERVISIBLE, subCategory, type)] = value;
    }
}

bool CExtensibleStats::ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    return m_pStats && m_pStats->count(StatCode(category, subCategory, type)) != 0;
}

uint64_t CExtensibleStats::getStat(StatCategory category, StatSubCategory subCategory, StatType type) const
{
    if (!m_pStats) {
        return 0;
    }
    // A lookup with find does not create the counter, which would otherwise appear in the next
    // serialized form.
    const auto it = m_pStats->find(StatCode(category, subCategory, type));
    return it == m_pStats->end() ? 0 : it->second;
}

void CExtensibleStats::RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type)
{
    if (m_pStats) {
        m_pStats->erase(StatCode(category, subCategory, type));
    }
}

void CExtensibleStats::Clear()
{
    if (m_pStats) {
        m_pStats->clear();
    }
}

void CExtensibleStats::Aggregate()
{
    if (!m_pStats) {
        return;
    }
    // Totals first, so that a second run does not count the first one's.
    for (auto& entry : *m_pStats) {
        // A total whose user-visible counters have all been removed ends at 0 instead of keeping
        // its old sum. Writing to the map during the walk is allowed because std::map insertions
        // keep iterators valid.
        if (StatCategoryFromCode(entry.first) == STATCAT_AGGREGATED) {
            (*m_pStats)[StatCode(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, StatTypeFromCode(entry.first))] = 0;
        }
    }
    // Totals sort after every user-visible code, so adding them while walking
    // never visits one.
    for (const auto& entry : *m_pStats) {
        // Bytes sent of 100 under 0x01010001 and 50 under 0x01020001 give 150 under 0x02070001.
        // Debug counters are left out.
        if (StatCategoryFromCode(entry.first) == STATCAT_USERVISIBLE) {
            (*m_pStats)[StatCode(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, StatTypeFromCode(entry.first))] +=
                entry.second;
        }
    }
}

long CExtensibleStats::GetSerialized(uint8_t*& rpBuffer, unsigned int& rLength)
{
    rpBuffer = nullptr;
    rLength = 0;
    // The buffer has room for exactly MAX_STATS records, so the size is checked before copying: 64
    // counters fit, 65 are refused.
    if (!m_pStats || !m_pFlatStats || m_pStats->size() > MAX_STATS) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    unsigned int i = 0;
    for (const auto& entry : *m_pStats) {
        m_pFlatStats[i].statCode = entry.first;
        m_pFlatStats[i].unused = 0;
        m_pFlatStats[i].value = entry.second;
        ++i;
    }
    // The object keeps ownership, so the caller must not free the pointer. Three counters give
    // length 48; an empty map gives length 0 and still succeeds.
    rpBuffer = reinterpret_cast<uint8_t*>(m_pFlatStats.get());
    rLength = i * static_cast<unsigned int>(sizeof(FlatStatEntry));
    return 0;
}

long CExtensibleStats::DeSerialize(const uint8_t* pBuffer, unsigned int length)
{
    // All checks come before the first write, so a refused buffer changes nothing: 40 bytes fail
    // as two and a half records, 1040 as 65 records.
    if (pBuffer == nullptr || !m_pStats || length % sizeof(FlatStatEntry) != 0 ||
        length / sizeof(FlatStatEntry) > MAX_STATS) {
        return GLOBAL_ERROR_BAD_PARAMETER;
    }
    for (unsigned int offset = 0; offset < length; offset += sizeof(FlatStatEntry)) {
        uint32_t code = 0;
        uint64_t value = 0;
        // Copying by bytes avoids any alignment demand on pBuffer. If a code occurs twice, the
        // later record wins.
        memcpy(&code, pBuffer + offset + offsetof(FlatStatEntry, statCode), sizeof code);
        memcpy(&value, pBuffer + offset + offsetof(FlatStatEntry, value), sizeof value);
        (*m_pStats)[code] = value;
    }
    return 0;
}
