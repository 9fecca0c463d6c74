/*
 * Bridges the opaque-data accessor interface to the CTLV attribute list, so each write becomes one
 * attribute and each read a lookup by id and index. Both directions check sizes before narrowing
 * them to the list's smaller integer types.
 */
#include "Common/TLV/CSmartTLV.h"

#include "Common/Logging/CAppLog.h"
#include "errors/GLOBALErrors.h"

namespace {
const unsigned long MAX_VALUE_LENGTH = 0xFFFF;
const unsigned long MAX_REQUEST = 0xFFFFFFFE;
}  // namespace

long CSmartTLV::setDataHelper(unsigned int uiAttrId, const uint8_t* pData, unsigned long ulSize)
{
    if (pData == nullptr && ulSize != 0) {
        CAPPLOG_DEBUG(DBG_Error, "Buffer is NULL");
        return TLV_ERROR_BAD_PARAMETER;
    }
    // Must come before the cast to unsigned short below: 65536 would otherwise become a length of
    // 0.
    if (ulSize > MAX_VALUE_LENGTH) {
        CAPPLOG_DEBUG(DBG_Error, "Data is too large for TLV");
        return TLV_ERROR_BAD_PARAMETER;
    }
    const long status =
        CTLV::AddAttribute(static_cast<unsigned short>(uiAttrId), static_cast<unsigned short>(ulSize), pData);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CTLV::AddAttribute", status);
    }
    return status;
}

long CSmartTLV::getDataHelper(unsigned int uiAttrId, uint8_t* pData, unsigned long& rulSize, unsigned int uiIndex,
                              unsigned int) const
{
    // Stays 0 for a null pData, whatever rulSize holds, which makes such a call a query for the
    // size.
    unsigned int capacity = 0;
    if (pData != nullptr) {
        if (rulSize > MAX_REQUEST) {
            CAPPLOG_DEBUG(DBG_Error, "Data is too large for TLV");
            return TLV_ERROR_BAD_PARAMETER;
        }
        capacity = static_cast<unsigned int>(rulSize);
    }
    const long status = GetInfoByType(uiAttrId, pData, capacity, uiIndex);
    if (status != 0 && status != TLV_ERROR_INSUFFICIENT_BUFFER) {
        CAPPLOG_ERROR_RC("CTLV::GetInfoByType", status);
        return status;
    }
    // Written back on success and on a short buffer; other failures leave the caller's size
    // unchanged.
    rulSize = capacity;
    return status == TLV_ERROR_INSUFFICIENT_BUFFER ? static_cast<long>(GLOBAL_ERROR_INSUFFICIENT_BUFFER) : 0L;
}
