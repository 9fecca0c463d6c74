#pragma once
// The agent's periodic tunnel statistics: one attribute holding the
// serialized counters of a CExtensibleStats (16-byte records, at most 64).
#include "Common/TLV/CIPCTLV.h"

class CExtensibleStats;

class CStatisticsTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_EXTENSIBLE_STATS = 1,  // bytes
    };
    // Largest serialized form read: 64 records.
    static const unsigned int MAX_SERIALIZED_LENGTH = 1024;

    // A new statistics message (the agent's side), without response routing.
    explicit CStatisticsTlv(long& rStatus);
    // A received message: id 4 and type 8 only.
    CStatisticsTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long SetStatisticsInfo(CExtensibleStats& stats);
    // Merges the counters into stats; stats is unchanged on any failure (a
    // value over MAX_SERIALIZED_LENGTH gives TLV_ERROR_INSUFFICIENT_BUFFER).
    long GetStatisticsInfo(CExtensibleStats& stats) const;
};
