#pragma once
// Numbered 64-bit session counters, as the statistics message carries them.
// A code is category << 24 | sub-category << 16 | type.
//
// Serialized form: one 16-byte record per counter in ascending code order,
// at most MAX_STATS records, no header:
//   off size
//    0   4   code, host order
//    4   4   zero (ignored on reading)
//    8   8   value, host order
#include <cstdint>
#include <map>
#include <memory>

#include "StatusCode.h"
#include "errors/GLOBALErrors.h"

enum StatCategory : uint32_t {
    STATCAT_DEBUG = 0,
    STATCAT_USERVISIBLE = 1,
    STATCAT_AGGREGATED = 2,
};

enum StatSubCategory : uint32_t {
    SUBCATEGORY_UNKNOWN = 0,
    SUBCATEGORY_TSTP = 1,
    SUBCATEGORY_TDTP = 2,
    SUBCATEGORY_COMPRESSION = 3,
    SUBCATEGORY_SSL = 4,
    SUBCATEGORY_DTLS = 5,
    SUBCATEGORY_IPSEC = 6,
    SUBCATEGORY_ALL_TUNNELS = 7,
};

enum StatType : uint32_t {
    STAT_UNKNOWN = 0,
    STAT_BYTES_SENT = 1,
    STAT_BYTES_RECEIVED = 2,
    STAT_PACKETS_SENT = 3,
    STAT_PACKETS_RECEIVED = 4,
    STAT_DATA_BYTES_SENT = 5,
    STAT_DATA_BYTES_RECEIVED = 6,
    STAT_DATA_PACKETS_SENT = 7,
    STAT_DATA_PACKETS_RECEIVED = 8,
    STAT_CONTROL_BYTES_SENT = 9,
    STAT_CONTROL_BYTES_RECEIVED = 10,
    STAT_CONTROL_PACKETS_SENT = 11,
    STAT_CONTROL_PACKETS_RECEIVED = 12,
    STAT_COMPRESSED_BYTES_SENT = 13,
    STAT_COMPRESSED_BYTES_RECEIVED = 14,
    STAT_COMPRESSED_PACKETS_SENT = 15,
    STAT_COMPRESSED_PACKETS_RECEIVED = 16,
    STAT_INBOUND_DISCARDED = 17,
    STAT_OUTBOUND_DISCARDED = 18,
    STAT_INBOUND_BYPASSED = 19,
    STAT_OUTBOUND_BYPASSED = 20,
    STAT_TIME_CONNECTED = 21,
    STAT_SESSION_TIMEOUT_REMAINING = 22,
};

class CExtensibleStats {
public:
    static const unsigned int MAX_STATS = 64;

    struct FlatStatEntry {
        uint32_t statCode;
        uint32_t unused;  // zero on the wire
        uint64_t value;
    };
    static_assert(sizeof(FlatStatEntry) == 16, "a serialized counter is 16 bytes");

    static uint32_t StatCode(StatCategory category, StatSubCategory subCategory, StatType type)
    {
        return (static_cast<uint32_t>(category) << 24) | ((static_cast<uint32_t>(subCategory) & 0xFF) << 16) |
               (static_cast<uint32_t>(type) & 0xFFFF);
    }
    static StatCategory StatCategoryFromCode(uint32_t code) { return static_cast<StatCategory>(code >> 24); }
    static StatSubCategory StatSubCategoryFromCode(uint32_t code)
    {
        return static_cast<StatSubCategory>((code >> 16) & 0xFF);
    }
    static StatType StatTypeFromCode(uint32_t code) { return static_cast<StatType>(code & 0xFFFF); }

    // GLOBAL_ERROR_MEMALLOC_FAILED when the serialization buffer cannot be
    // had; the object then holds and serializes nothing.
    explicit CExtensibleStats(long& rStatus);
    ~CExtensibleStats();
    CExtensibleStats(const CExtensibleStats&) = delete;
    // Takes a copy of the other's counters.
    CExtensibleStats& operator=(const CExtensibleStats& other);

    // Add to a counter, created at 0 when missing.
    void AddStat(StatSubCategory subCategory, StatType type, uint64_t value);
    void AddUserVisibleStat(StatSubCategory subCategory, StatType type, uint64_t value);
    void SetUserVisibleStat(StatSubCategory subCategory, StatType type, uint64_t value);
    bool ContainsStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    // 0 for a missing counter.
    uint64_t getStat(StatCategory category, StatSubCategory subCategory, StatType type) const;
    void RemoveStat(StatCategory category, StatSubCategory subCategory, StatType type);
    void Clear();
    // Each aggregated total (all tunnels) becomes the sum of the user-visible
    // counters of its type over every sub-category.
    void Aggregate();

    // The serialized form in the object's own buffer, valid until the next
    // call or the object's end. More than MAX_STATS counters give
    // GLOBAL_ERROR_BAD_PARAMETER with a null pointer and length 0.
    long GetSerialized(uint8_t*& rpBuffer, unsigned int& rLength);
    // Merges a serialized form: each record sets its counter, others stay. A
    // null buffer, a length that is not a whole number of records, or more
    // than MAX_STATS records give GLOBAL_ERROR_BAD_PARAMETER and change
    // nothing.
    long DeSerialize(const uint8_t* pBuffer, unsigned int length);

private:
    std::unique_ptr<std::map<uint32_t, uint64_t>> m_pStats;
    std::unique_ptr<FlatStatEntry[]> m_pFlatStats;
};
