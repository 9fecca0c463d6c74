/*
 * Moves a certificate description in and out of a single message attribute by way of a byte
 * vector. Adding serializes and then appends; reading fetches the bytes and then deserializes, and
 * getRequired only adds a log line for absence on top of get.
 */
#include "Common/TLV/CertificateInfoAttribute.h"

#include <vector>

#include "Common/Logging/CAppLog.h"

namespace CertificateInfoAttribute {

namespace {
const size_t MAX_VALUE_LENGTH = 0xFFFF;
}

long add(CIPCTLV& rMessage, unsigned short type, const CCertificateInfoTlv& rCertInfo)
{
    std::vector<unsigned char> bytes;
    long status = rCertInfo.Serialize(bytes);
    if (status == CERTIFICATEINFO_ERROR_NO_DATA) {
        return status;
    }
    CAPPLOG_RETURN_IF_FAILED("CCertificateInfoTlv::Serialize", status);
    // The length is narrowed to 16 bits below: 65535 still fits, while 65536 would be passed on as
    // 0.
    if (bytes.size() > MAX_VALUE_LENGTH) {
        status = TLV_ERROR_MAX_VALUE_LEN_EXCEEDED;
        CAPPLOG_RC(DBG_Error, "CCertificateInfoTlv::Serialize", status, "certificate info of %zu bytes", bytes.size());
        return status;
    }
    status = rMessage.AddAttribute(type, static_cast<unsigned short>(bytes.size()), bytes.data(), false);
    // This status from AddAttribute counts as a successful append, so callers see 0.
    if (status == TLV_ERROR_NO_MORE_DATA) {
        status = 0;
    }
    if (status != 0) {
        CAPPLOG_ERROR_RC("CIPCTLV::AddAttribute", status);
    }
    return status;
}

long get(const CIPCTLV& rMessage, unsigned short type, CCertificateInfoTlv& rCertInfo, const char* pReadCallee)
{
    std::vector<unsigned char> bytes;
    long status = rMessage.getVectorValue(type, bytes);
    // Returned before the logging macro, because optional descriptions are looked up this way, as
    // in UserAuthenticationTlv::setCertField.
    if (status == TLV_ERROR_NO_ATTRIBUTE) {
        return status;
    }
    CAPPLOG_RETURN_IF_FAILED(pReadCallee, status);
    status = rCertInfo.Deserialize(bytes);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CCertificateInfoTlv::Deserialize", status);
    }
    return status;
}

long getRequired(const CIPCTLV& rMessage, unsigned short type, CCertificateInfoTlv& rCertInfo,
                 const char* pReadCallee)
{
    const long status = get(rMessage, type, rCertInfo, pReadCallee);
    if (status == TLV_ERROR_NO_ATTRIBUTE) {
        CAPPLOG_ERROR_RC(pReadCallee, status);
    }
    return status;
}

}  // namespace CertificateInfoAttribute
