/*
 * Builds or accepts an acknowledgement message and reads and writes its two numeric values, with
 * the id checked at the end of each constructor.
 */
#include "Common/TLV/CAcknowledge.h"

CAcknowledge::CAcknowledge(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_ACK, pIpcResponseCB)
{
    // The base constructor has run by now, so rStatus may already hold its failure when it is
    // passed on.
    refuseUnless(rStatus, isAckId());
}

CAcknowledge::CAcknowledge(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_ACK, rIpcResponseInfo)
{
    refuseUnless(rStatus, isAckId());
}

CAcknowledge::CAcknowledge(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedAckMessageID)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // Being the expected id is not enough: an expected id outside the acknowledgement set is
    // refused too.
    refuseUnless(rStatus, isAckId() &&
                 GetMessageType() == MESSAGE_TYPE_ACK &&
                 GetMessageId() == expectedAckMessageID);
}

bool CAcknowledge::isAckId() const
{
    // A new acknowledgement id must be added here, or all three constructors refuse it.
    return hasIdIn({MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT, MESSAGE_ID_ACK_DOWNLOADERRESULT,
                    MESSAGE_ID_ACK_DEPOT_INCAPABLE, MESSAGE_ID_ACK_AGENT_PREFUPDT_RESULT});
}

long CAcknowledge::setAckValue(const int& value) { return addFixedValue(TYPE_ACK_VALUE, value); }

long CAcknowledge::getAckValue(int& value) const { return getFixedValue(TYPE_ACK_VALUE, value); }

long CAcknowledge::setSystemErrorValue(const unsigned int& value)
{
    return addFixedValue(TYPE_SYSTEM_ERROR_VALUE, value);
}

long CAcknowledge::getSystemErrorValue(unsigned int& value) const
{
    return getFixedValue(TYPE_SYSTEM_ERROR_VALUE, value);
}
