/*
 * Writes and reads the registration exchanged during IPC negotiation. The building constructor
 * adds the bitmap at once, and the other attributes follow through the setters. The setter and
 * getter of an attribute share one type and one encoding, so they have to change together.
 * Constructors report through rStatus, which the caller must check before using the object.
 */
#include "Common/TLV/CMessageTypeBitmapTlv.h"

#include "Common/Logging/CAppLog.h"

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& rStatus, const unsigned int& rMessageTypeBitmap)
    : CIPCTLV(rStatus, MESSAGE_ID_MESSAGE_TYPE_BITMAP, MESSAGE_TYPE_IPC_NEGOTIATION)
{
    // Keeps the base constructor's error code, which the assignment below would overwrite.
    if (rStatus != 0) {
        return;
    }
    // Bit t stands for message type t, so accepting types 5 and 12 means passing 0x20 + 0x1000 =
    // 0x1020. The 32 bits match the types 0 to 31 that fit the header's type mask.
    rStatus = addFixedValue(TYPE_MESSAGE_TYPE_BITMAP, rMessageTypeBitmap);
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::AddAttribute", rStatus);
    }
}

CMessageTypeBitmapTlv::CMessageTypeBitmapTlv(long& rStatus, const CIpcMessage& rIpcMessage)
    : CIPCTLV(rStatus, rIpcMessage)
{
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_MESSAGE_TYPE_BITMAP &&
                 GetMessageType() == MESSAGE_TYPE_IPC_NEGOTIATION);
}

long CMessageTypeBitmapTlv::GetMessageTypeBitmap(unsigned int& bitmap) const
{
    return getFixedValue(TYPE_MESSAGE_TYPE_BITMAP, bitmap);
}

long CMessageTypeBitmapTlv::SetApplicationName(const std::string& name)
{
    return addStringValue(TYPE_APPLICATION_NAME, name);
}

// A separate overload keeps a null pointer from being turned into a std::string, which would be
// undefined behaviour.
long CMessageTypeBitmapTlv::SetApplicationName(const char* name)
{
    return addCStringValue(TYPE_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::GetApplicationName(std::string& name) const
{
    return getStringValue(TYPE_APPLICATION_NAME, name);
}

long CMessageTypeBitmapTlv::SetNotificationFlag(bool flag)
{
    // Goes out as a 16-bit basic value, unlike the 32-bit numbers below, so it has to be read with
    // the basic getter.
    return filterStatus(AddAttribute(TYPE_NOTIFICATION_FLAG, static_cast<unsigned short>(flag ? 1 : 0)));
}

long CMessageTypeBitmapTlv::GetNotificationFlag(bool& flag) const
{
    // Because absence reads as false, a message without this attribute counts as an answer and not
    // as a notice.
    return getBasicOrZero(TYPE_NOTIFICATION_FLAG, flag);
}

long CMessageTypeBitmapTlv::SetPID(const int& pid) { return addFixedValue(TYPE_PID, pid); }

long CMessageTypeBitmapTlv::GetPID(int& pid) const { return getFixedValue(TYPE_PID, pid); }

long CMessageTypeBitmapTlv::SetAppOperatingMode(unsigned int mode)
{
    return addFixedValue(TYPE_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::GetAppOperatingMode(unsigned int& mode) const
{
    return getFixedValue(TYPE_APP_OPERATING_MODE, mode);
}

long CMessageTypeBitmapTlv::SetActiveClientPolicy(unsigned int policy)
{
    return addFixedValue(TYPE_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::GetActiveClientPolicy(unsigned int& policy) const
{
    return getFixedValue(TYPE_ACTIVE_CLIENT_POLICY, policy);
}

long CMessageTypeBitmapTlv::SetNumSameAppRegistration(unsigned int count)
{
    return addFixedValue(TYPE_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::GetNumSameAppRegistration(unsigned int& count) const
{
    return getFixedValue(TYPE_NUM_SAME_APP_REGISTRATION, count);
}

long CMessageTypeBitmapTlv::SetToken(const std::string& token) { return addStringValue(TYPE_TOKEN, token); }

long CMessageTypeBitmapTlv::SetToken(const char* token)
{
    return addCStringValue(TYPE_TOKEN, token);
}

long CMessageTypeBitmapTlv::GetToken(std::string& token) const { return getStringValue(TYPE_TOKEN, token); }
