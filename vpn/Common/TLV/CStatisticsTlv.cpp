/*
 * Wraps a set of tunnel counters as one byte attribute of a statistics message and unpacks it
 * again. The receiver copies the bytes into a fixed buffer first and then lets the counters object
 * parse them.
 */
#include "Common/TLV/CStatisticsTlv.h"

#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CExtensibleStats.h"

CStatisticsTlv::CStatisticsTlv(long& rStatus) : CIPCTLV(rStatus, MESSAGE_ID_STATISTICS, MESSAGE_TYPE_STATUS) {}

CStatisticsTlv::CStatisticsTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_STATISTICS && GetMessageType() == MESSAGE_TYPE_STATUS);
}

long CStatisticsTlv::SetStatisticsInfo(CExtensibleStats& stats)
{
    uint8_t* serialized = nullptr;
    unsigned int length = 0;
    const long status = stats.GetSerialized(serialized, length);
    CAPPLOG_RETURN_IF_FAILED("CExtensibleStats::Serialize", status);
    return addBytesValue(TYPE_EXTENSIBLE_STATS, serialized, length);
}

long CStatisticsTlv::GetStatisticsInfo(CExtensibleStats& stats) const
{
    uint8_t buffer[MAX_SERIALIZED_LENGTH];
    // Goes in as the capacity, 1024, and comes back as the value's own size: two 16-byte records
    // give 32.
    unsigned int length = sizeof buffer;
    long status = filterStatus(GetInfoByType(TYPE_EXTENSIBLE_STATS, buffer, length, 0));
    if (status != 0) {
        return status;
    }
    status = stats.DeSerialize(buffer, length);
    if (status != 0) {
        CAPPLOG_RC(DBG_Error, "CExtensibleStatistics::DeSerialize", status, "statistics of %u bytes", length);
    }
    return status;
}
