/*
 * Carries a user message as one type attribute followed by pairs of text and translate flag. The
 * sending side constructs the object with a type and calls AddMessage once per part; the receiving
 * side wraps the incoming message and calls GetMessage with a part index. A constructor reports
 * through rStatus, so that must be 0 before any other call.
 */
#include "Common/TLV/CUserMessageTlv.h"

#include "Common/Logging/CAppLog.h"

CUserMessageTlv::CUserMessageTlv(long& rStatus, USER_MESSAGE_TYPE messageType)
    : CIPCTLV(rStatus, MESSAGE_ID_USER_MESSAGE, MESSAGE_TYPE_UI_BOUND)
{
    if (rStatus != 0) {
        return;
    }
    // The enum is only an unsigned short underneath, so a cast can bring in other numbers: 0 and
    // 10 are refused, 1 and 9 pass.
    if (messageType < UMT_ERROR || messageType > UMT_EPHEMERAL_ALERT) {
        rStatus = TLV_ERROR_BAD_PARAMETER;
        return;
    }
    rStatus = filterStatus(AddAttribute(TYPE_MESSAGE_TYPE, static_cast<unsigned short>(messageType)));
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::AddAttribute", rStatus);
    }
}

CUserMessageTlv::CUserMessageTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_USER_MESSAGE &&
                 GetMessageType() == MESSAGE_TYPE_UI_BOUND);
}

long CUserMessageTlv::AddMessage(const std::string& text, bool bTranslate)
{
    long status = addStringValue(TYPE_MESSAGE_MSG, text);
    CAPPLOG_RETURN_IF_FAILED("CIPCTLV::addStringValue", status);
    // GetMessage reads text and flag with the same index, so every text needs its own flag, false
    // included.
    status = filterStatus(AddAttribute(TYPE_MESSAGE_MSG_TRANSLATE_FLAG, static_cast<unsigned short>(bTranslate)));
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::AddAttribute", status);
    }
    return status;
}

long CUserMessageTlv::GetMessage(unsigned int index, std::string& text, bool& bTranslate) const
{
    const long status = getStringValue(TYPE_MESSAGE_MSG, text, index);
    CAPPLOG_RETURN_IF_FAILED("CIPCTLV::getStringValue", status);
    // The part is its text: a flag that is missing or unreadable leaves the
    // caller's preset and the part is still shown as it came.
    const long flagStatus = getBasicAs(TYPE_MESSAGE_MSG_TRANSLATE_FLAG, bTranslate, index);
    if (flagStatus != 0) {
        CAPPLOG_RC(DBG_Warning, "CTLV::GetInfoByType", flagStatus, nullptr);
    }
    return 0;
}
