/*
 * Carries the reason for a failed connection attempt in a UI-bound message: one constructor starts
 * a message to fill, the other wraps a received one for reading.
 */
#include "Common/TLV/CConnectFailureTlv.h"

CConnectFailureTlv::CConnectFailureTlv(long& rStatus)
    : CIPCTLV(rStatus, MESSAGE_ID_CONNECT_FAILURE, MESSAGE_TYPE_UI_BOUND)
{
}

CConnectFailureTlv::CConnectFailureTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage) {}

long CConnectFailureTlv::SetFailureReason(CONNECT_FAILURE_REASON reason)
{
    return addFixedValue(TYPE_FAILURE_REASON, reason);
}

long CConnectFailureTlv::GetFailureReason(CONNECT_FAILURE_REASON& reason) const
{
    return getFixedValue(TYPE_FAILURE_REASON, reason);
}
