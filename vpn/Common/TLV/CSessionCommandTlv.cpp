/*
 * Builds or accepts a session command whose whole meaning is its message id; both constructors
 * report an unsuitable id through rStatus.
 */
#include "Common/TLV/CSessionCommandTlv.h"

CSessionCommandTlv::CSessionCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_AGENT_BOUND_DCO)
{
    refuseUnless(rStatus, isCommandId());
}

CSessionCommandTlv::CSessionCommandTlv(long& rStatus, const CIpcMessage& rIpcMessage,
                                       IPC_MESSAGE_ID expectedCmdMessageID)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // Being a known command is not enough: a disconnect is refused where a statistics reset was
    // expected.
    refuseUnless(rStatus, isCommandId() &&
                 GetMessageType() == MESSAGE_TYPE_AGENT_BOUND_DCO &&
                 GetMessageId() == expectedCmdMessageID);
}

bool CSessionCommandTlv::isCommandId() const
{
    return hasIdIn({MESSAGE_ID_CMD_RESETSTATS, MESSAGE_ID_CMD_DISCONNECT});
}
