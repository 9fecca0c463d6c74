/*
 * Builds and reads a closing notice without value protection, its exit status kept as an int in
 * host byte order; a received frame with another id or type gives TLV_ERROR_BAD_PARAMETER.
 */
#include "Common/TLV/CIpcClosingTlv.h"

CIpcClosingTlv::CIpcClosingTlv(long& rStatus)
    : CIPCTLV(rStatus, MESSAGE_ID_IPC_CLOSING, MESSAGE_TYPE_IPC_NEGOTIATION)
{
}

CIpcClosingTlv::CIpcClosingTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_IPC_CLOSING &&
                 GetMessageType() == MESSAGE_TYPE_IPC_NEGOTIATION);
}

long CIpcClosingTlv::SetExitStatus(int exitStatus) { return addFixedValue(TYPE_EXIT_STATUS, exitStatus); }

long CIpcClosingTlv::GetExitStatus(int& exitStatus) const { return getFixedValue(TYPE_EXIT_STATUS, exitStatus); }
