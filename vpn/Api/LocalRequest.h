#pragma once
// The single pending local request of the connection manager: a PKCS#12
// import, an enrollment or a PIN. The manager holds at most one; the answer
// path fills in the passwords the user gives, and the import reads them.
//
//   LocalRequest* request = new LocalRequest(RequestType_PKCS12);
//   request->m_pPKCS12 = data;           // the reply's bytes, not owned
//   request->ms_PKCS12Password = answer;  // wiped with the request
#include <cstdint>
#include <string>

#include "Common/Base/SecureString.h"

enum RequestType : int {
    RequestType_PKCS12 = 0,
    RequestType_SCEP = 1,
    RequestType_PIN = 2,
};

enum RequestDirection : int {
    RequestDirection_Internal = 0,  // raised by the manager itself
    RequestDirection_External = 1,
};

class LocalRequest {
public:
    explicit LocalRequest(RequestType type) : me_RequestType(type) {}
    virtual ~LocalRequest() = default;

    RequestDirection me_RequestDirection = RequestDirection_External;
    RequestType me_RequestType;
    const uint8_t* m_pPKCS12 = nullptr;  // not owned
    uint32_t m_PKCS12Length = 0;
    SecureString<std::string> ms_PKCS12Password;
    SecureString<std::string> ms_CertStorePassword;
};
