/*
 * Builds and reads the terminate message, whose body holds a reason and a delay as separate
 * attributes, leaving encoding and status handling to the base class.
 */
#include "Common/TLV/CTerminateTlv.h"

CTerminateTlv::CTerminateTlv(long& rStatus) : CIPCTLV(rStatus, MESSAGE_ID_TERMINATE, MESSAGE_TYPE_UI_BOUND) {}

CTerminateTlv::CTerminateTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    // Runs after the base constructor has taken the message; a matching id with another type is
    // still refused.
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_TERMINATE &&
                 GetMessageType() == MESSAGE_TYPE_UI_BOUND);
}

long CTerminateTlv::SetReasonCode(REASON_CODE reason)
{
    return filterStatus(AddAttribute(TYPE_REASON_CODE, static_cast<unsigned short>(reason)));
}

long CTerminateTlv::GetReasonCode(REASON_CODE& reason) const
{
    return getBasicAs(TYPE_REASON_CODE, reason);
}

long CTerminateTlv::SetDelayLimit(unsigned long delayMs) { return addFixedValue(TYPE_DELAY_LIMIT, delayMs); }

long CTerminateTlv::GetDelayLimit(unsigned long& delayMs) const { return getFixedValue(TYPE_DELAY_LIMIT, delayMs); }

const char* CTerminateTlv::GetReasonCodeText(REASON_CODE reason)
{
    // Indexed by REASON_CODE value, so order matters: RC_USER_LOGOFF (4) picks the fifth text.
    static const char* const texts[] = {"UNKNOWN",         "SYSTEM_SHUTDOWN",    "SERVICE_FAILURE",
                                        "SERVICE_STOPPED", "USER_LOGOFF",        "SOFTWARE_UPDATE",
                                        "SOFTWARE_UNINSTALL", "SBL_BYPASS",      "USER_TUNNEL_STARTED"};
    const unsigned int index = static_cast<unsigned int>(reason);
    // With nine texts, 8 gives USER_TUNNEL_STARTED and 9 already falls back.
    return index < sizeof texts / sizeof texts[0] ? texts[index] : "UNLISTED";
}
