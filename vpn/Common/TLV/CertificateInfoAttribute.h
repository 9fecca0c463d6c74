#pragma once
// A certificate description carried, serialized, as the value of one attribute
// of a message. A message that protects its values protects the serialized
// bytes as a whole.
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CIPCTLV.h"

namespace CertificateInfoAttribute {

// Appends the serialized description as an attribute of the type. An empty
// description gives CERTIFICATEINFO_ERROR_NO_DATA and a serialization of
// 65536 bytes or more TLV_ERROR_MAX_VALUE_LEN_EXCEEDED; nothing is added then.
// Failures other than the empty description are logged.
long add(CIPCTLV& rMessage, unsigned short type, const CCertificateInfoTlv& rCertInfo);

// Reads the first attribute of the type into rCertInfo (an empty value
// changes nothing). An absent attribute gives TLV_ERROR_NO_ATTRIBUTE without
// a log line, so that callers for which absence means something can say so;
// other failures are logged, a failed read of the bytes naming pReadCallee as
// the call that failed.
long get(const CIPCTLV& rMessage, unsigned short type, CCertificateInfoTlv& rCertInfo,
         const char* pReadCallee = "CIPCTLV::getVectorValue");

// As get, for messages where the description must be there: an absent
// attribute is logged too.
long getRequired(const CIPCTLV& rMessage, unsigned short type, CCertificateInfoTlv& rCertInfo,
                 const char* pReadCallee = "CIPCTLV::getVectorValue");

}  // namespace CertificateInfoAttribute
