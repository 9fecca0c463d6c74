/*
 * Gives typed access to the attributes of the certificate enrollment messages. The constructors
 * build or wrap a message and then let validate accept a single message id; after that each setter
 * appends one attribute and the getter of the same name reads it back. Enumerations travel as
 * basic values, numbers at a fixed width, and the rest as strings or byte vectors.
 */
#include "Common/TLV/SCEPTlv.h"

#include <cstdint>

// The setters below widen with int64_t{...}, and the getters read straight into a long or time_t,
// so both types must be exactly 64 bits wide.
static_assert(sizeof(long) == 8 && sizeof(time_t) == 8, "status and expiry travel as 64 bits");

#include "Common/Logging/CAppLog.h"

SCEPTlv::SCEPTlv(long& status, IPC_MESSAGE_ID messageId) : CIPCTLV(status, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND)
{
    validate(status);
}

SCEPTlv::SCEPTlv(long& status, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(status, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND, pIpcResponseCB)
{
    validate(status);
}

SCEPTlv::SCEPTlv(long& status, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(status, messageId, MESSAGE_TYPE_CONNECTING_APP_BOUND, rIpcResponseInfo)
{
    validate(status);
}

SCEPTlv::SCEPTlv(long& status, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedMessageID)
    : CIPCTLV(status, rIpcMessage)
{
    validate(status);
    // GetMessageType without an argument is the type of the frame, not the SCEP_TLV_TYPE
    // attribute. Since validate has already required MESSAGE_ID_SCEP, any other expected id
    // refuses every message.
    refuseUnless(status, GetMessageType() == MESSAGE_TYPE_CONNECTING_APP_BOUND && GetMessageId() == expectedMessageID);
}

void SCEPTlv::validate(long& status) const
{
    // Looks at the id the message really has, so built and received messages take the same test.
    // An earlier error is kept.
    if (status == 0) {
        status = validateMessageId(GetMessageId());
    }
}

long SCEPTlv::validateMessageId(IPC_MESSAGE_ID messageId)
{
    return messageId == MESSAGE_ID_SCEP ? 0L : static_cast<long>(TLV_ERROR_BAD_PARAMETER);
}

// Serves the three enumeration getters. The value is not compared with the known enumerators, so
// callers should handle numbers outside them.
template <class E>
long SCEPTlv::getBasic(unsigned short type, E& value) const
{
    const long status = getBasicAs(type, value);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::GetInfoByType", status);
    }
    return status;
}

// Adds logging to the base read for the two byte-valued attributes; the status is passed on
// unchanged, absence included.
long SCEPTlv::getBytes(unsigned short type, std::vector<unsigned char>& value) const
{
    const long status = getVectorValue(type, value);
    if (status != 0) {
        CAPPLOG_ERROR_RC("SCEPTlv::GetInfoByType", status);
    }
    return status;
}

long SCEPTlv::SetMessageType(SCEP_TLV_TYPE type) { return filterStatus(AddAttribute(TYPE_MESSAGE_TYPE, type)); }
long SCEPTlv::GetMessageType(SCEP_TLV_TYPE& type) const { return getBasic(TYPE_MESSAGE_TYPE, type); }
long SCEPTlv::SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type)
{
    return filterStatus(AddAttribute(TYPE_INFO_REQUESTED, type));
}
long SCEPTlv::GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const { return getBasic(TYPE_INFO_REQUESTED, type); }
long SCEPTlv::SetNotificationID(SCEP_NOTIFICATION_TYPE id) { return filterStatus(AddAttribute(TYPE_NOTIFICATION, id)); }
long SCEPTlv::GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const { return getBasic(TYPE_NOTIFICATION, id); }

// The return value tells whether the attribute was added; the status being carried is the
// argument. GetMessageStatus has the same split between its result and its output.
long SCEPTlv::SetMessageStatus(long status) { return addFixedValue(TYPE_SCEP_STATUS, int64_t{status}); }
long SCEPTlv::GetMessageStatus(long& status) const { return getFixedValue(TYPE_SCEP_STATUS, status); }
long SCEPTlv::SetCertExpiry(time_t expiry) { return addFixedValue(TYPE_CERTEXPIRY, int64_t{expiry}); }
long SCEPTlv::GetCertExpiry(time_t& expiry) const { return getFixedValue(TYPE_CERTEXPIRY, expiry); }
// Braces refuse a narrowing conversion, so this stops compiling should int ever be wider than 32
// bits.
long SCEPTlv::SetCertAccessControl(int accessControl)
{
    return addFixedValue(TYPE_CERTACCESSCONTROL, int32_t{accessControl});
}
long SCEPTlv::GetCertAccessControl(int& accessControl) const
{
    return getFixedValue(TYPE_CERTACCESSCONTROL, accessControl);
}

// The string getters hand back the base's status without a log line of their own, unlike the
// enumeration and byte getters.
long SCEPTlv::SetProfileName(const std::string& value) { return addStringValue(TYPE_PROFILE_NAME, value); }
long SCEPTlv::GetProfileName(std::string& value) const { return getStringValue(TYPE_PROFILE_NAME, value); }
long SCEPTlv::SetSGHost(const std::string& value) { return addStringValue(TYPE_SGHOST, value); }
long SCEPTlv::GetSGHost(std::string& value) const { return getStringValue(TYPE_SGHOST, value); }
long SCEPTlv::SetCAPass(const std::string& value) { return addStringValue(TYPE_CAPASS, value); }
long SCEPTlv::GetCAPass(std::string& value) const { return getStringValue(TYPE_CAPASS, value); }
long SCEPTlv::SetP12Cookie(const std::string& value) { return addStringValue(TYPE_P12COOKIE, value); }
long SCEPTlv::GetP12Cookie(std::string& value) const { return getStringValue(TYPE_P12COOKIE, value); }
long SCEPTlv::SetCertThumbprint(const std::string& value) { return addStringValue(TYPE_CERTTHUMBPRINT, value); }
long SCEPTlv::GetCertThumbprint(std::string& value) const { return getStringValue(TYPE_CERTTHUMBPRINT, value); }

long SCEPTlv::SetDistName(const std::vector<unsigned char>& value) { return addVectorValue(TYPE_DISTNAME, value); }
long SCEPTlv::GetDistName(std::vector<unsigned char>& value) const { return getBytes(TYPE_DISTNAME, value); }
long SCEPTlv::SetP12Data(const std::vector<unsigned char>& value) { return addVectorValue(TYPE_P12DATA, value); }
long SCEPTlv::GetP12Data(std::vector<unsigned char>& value) const { return getBytes(TYPE_P12DATA, value); }
