/*
 * Ties local-LAN messages to one id and type: both outgoing constructors stamp the pair and the
 * receiving one demands it.
 */
#include "Common/TLV/CLocalLAN.h"

CLocalLAN::CLocalLAN(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_LOCALLAN, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB)
{
}

CLocalLAN::CLocalLAN(long& rStatus, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, MESSAGE_ID_LOCALLAN, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo)
{
}

CLocalLAN::CLocalLAN(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // The base constructor has to take in the frame first, since both getters describe that frame.
    refuseUnless(rStatus,
                 GetMessageId() == MESSAGE_ID_LOCALLAN && GetMessageType() == MESSAGE_TYPE_CONNECTING_APP_BOUND);
}
