/*
 * Builds or accepts a command message that carries one string, with the id checked at the end of
 * each constructor.
 */
#include "Common/TLV/CApiCommandTlv.h"

CApiCommandTlv::CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND)
{
    // The base constructor has run by now, so rStatus may already hold its failure. This form
    // takes neither a callback nor response info.
    refuseUnless(rStatus, isCommandId());
}

CApiCommandTlv::CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB)
{
    refuseUnless(rStatus, isCommandId());
}

CApiCommandTlv::CApiCommandTlv(long& rStatus, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo)
{
    refuseUnless(rStatus, isCommandId());
}

CApiCommandTlv::CApiCommandTlv(long& rStatus, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedCmdMessageID)
    : CIPCTLV(rStatus, rIpcMessage)
{
    // All three must hold: a command with a permitted id is still refused when the caller expected
    // a different one.
    refuseUnless(rStatus, isCommandId() &&
                 GetMessageType() == MESSAGE_TYPE_CONNECTING_APP_BOUND &&
                 GetMessageId() == expectedCmdMessageID);
}

bool CApiCommandTlv::isCommandId() const
{
    // The constructors share this list, so a new command id added here is accepted for sending and
    // receiving alike.
    return hasIdIn({MESSAGE_ID_API_CMD_INITIATE_CONNECT, MESSAGE_ID_API_CMD_HOST_SELECTION,
                    MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY});
}

long CApiCommandTlv::SetStringParam(const std::string& param) { return addStringValue(TYPE_STRING_PARAM, param); }

long CApiCommandTlv::GetStringParam(std::string& param) const { return getStringValue(TYPE_STRING_PARAM, param); }
