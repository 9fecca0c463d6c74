#pragma once
// The certificate-enrollment exchange between the agent and the client: the
// agent's progress notices and requests (enrollment data, certificate expiry,
// a PKCS#12 to import, a certificate to delete) and the client's answers.
// Always in clear, the CA password included: the agent must read it.
#include <ctime>
#include <string>
#include <vector>

#include "Common/TLV/CIPCTLV.h"

enum SCEP_TLV_TYPE : unsigned short {
    SCEP_TLV_DISPLAY_STATUS = 1,
    SCEP_TLV_INFO_REQUEST = 2,
    SCEP_TLV_IMPORT_P12 = 3,
    SCEP_TLV_INITIATE_ENROLLMENT = 4,
    SCEP_TLV_DELETE_CERTIFICATE = 5,
    SCEP_TLV_UNKNOWN = 6,
};

enum SCEP_INFO_REQUEST_TYPE : unsigned short {
    SCEP_INFO_REQUEST_ENROLL_ATTRIBUTES = 1,
    SCEP_INFO_REQUEST_CERT_EXPIRY = 2,
};

enum SCEP_NOTIFICATION_TYPE : unsigned short {
    SCEP_NOTIFICATION_UNKNOWN = 0,
    SCEP_NOTIFICATION_INITIAL = 1,
    SCEP_NOTIFICATION_WAITING_ON_CA = 2,
    SCEP_NOTIFICATION_POLLING_UNSUPPORTED = 3,
    SCEP_NOTIFICATION_ENROLL_SUCCESS = 4,
    SCEP_NOTIFICATION_ENROLL_FAILED = 5,
    SCEP_NOTIFICATION_FINISHED = 6,
};

class SCEPTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_MESSAGE_TYPE = 1,        // basic value: SCEP_TLV_TYPE
        TYPE_SCEP_STATUS = 2,         // 64-bit status code
        TYPE_INFO_REQUESTED = 3,      // basic value: SCEP_INFO_REQUEST_TYPE
        TYPE_PROFILE_NAME = 4,        // string
        TYPE_SGHOST = 5,              // string
        TYPE_NOTIFICATION = 6,        // basic value: SCEP_NOTIFICATION_TYPE
        TYPE_DISTNAME = 7,            // bytes: subject name in DER
        TYPE_CAPASS = 8,              // string
        TYPE_P12DATA = 9,             // bytes: PKCS#12
        TYPE_P12COOKIE = 10,          // string
        TYPE_CERTTHUMBPRINT = 11,     // string
        TYPE_CERTEXPIRY = 12,         // 64-bit: days until the certificate expires
        TYPE_CERTACCESSCONTROL = 13,  // 32-bit
    };

    // Every constructor accepts only id 27 (else TLV_ERROR_BAD_PARAMETER); the
    // type is always MESSAGE_TYPE_CONNECTING_APP_BOUND.
    SCEPTlv(long& status, IPC_MESSAGE_ID messageId);
    SCEPTlv(long& status, IPC_MESSAGE_ID messageId, IIpcResponseCB* pIpcResponseCB);
    SCEPTlv(long& status, IPC_MESSAGE_ID messageId, CIpcResponseInfo& rIpcResponseInfo);
    // A received message of type 12 whose id is also the expected one.
    SCEPTlv(long& status, const CIpcMessage& rIpcMessage, IPC_MESSAGE_ID expectedMessageID);
    ~SCEPTlv() override = default;

    // The frame's message type stays reachable beside the exchange kind.
    using CIPCTLV::GetMessageType;

    // Readers of basic values log a failure and leave the output unchanged.
    long SetMessageType(SCEP_TLV_TYPE type);
    long GetMessageType(SCEP_TLV_TYPE& type) const;
    long SetInfoRequestType(SCEP_INFO_REQUEST_TYPE type);
    long GetInfoRequestType(SCEP_INFO_REQUEST_TYPE& type) const;
    long SetNotificationID(SCEP_NOTIFICATION_TYPE id);
    long GetNotificationID(SCEP_NOTIFICATION_TYPE& id) const;

    long SetMessageStatus(long status);
    long GetMessageStatus(long& status) const;
    long SetCertExpiry(time_t expiry);
    long GetCertExpiry(time_t& expiry) const;
    long SetCertAccessControl(int accessControl);
    long GetCertAccessControl(int& accessControl) const;

    long SetProfileName(const std::string& value);
    long GetProfileName(std::string& value) const;
    long SetSGHost(const std::string& value);
    long GetSGHost(std::string& value) const;
    long SetCAPass(const std::string& value);
    long GetCAPass(std::string& value) const;
    long SetP12Cookie(const std::string& value);
    long GetP12Cookie(std::string& value) const;
    long SetCertThumbprint(const std::string& value);
    long GetCertThumbprint(std::string& value) const;

    // At most 65535 bytes, else TLV_ERROR_MAX_VALUE_LEN_EXCEEDED and nothing
    // is added. Readers log a failure.
    long SetDistName(const std::vector<unsigned char>& value);
    long GetDistName(std::vector<unsigned char>& value) const;
    long SetP12Data(const std::vector<unsigned char>& value);
    long GetP12Data(std::vector<unsigned char>& value) const;

private:
    // Logs nothing: the enrollment client logs a refused message.
    void validate(long& status) const;
    static long validateMessageId(IPC_MESSAGE_ID messageId);
    // A basic value into an enumeration; a failure is logged and leaves it.
    template <class E>
    long getBasic(unsigned short type, E& value) const;
    long getBytes(unsigned short type, std::vector<unsigned char>& value) const;
};
