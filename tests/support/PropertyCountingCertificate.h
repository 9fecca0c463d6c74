#pragma once
// An OpenSSL certificate that counts how often its properties are read, can
// refuse to give them, and remembers the last password it was handed: for
// callers whose behaviour depends on those answers.
#include <openssl/x509.h>

#include <string>

#include "CommonCrypt/Certificates/COpenSSLCertificate.h"

class PropertyCountingCertificate : public COpenSSLCertificate {
public:
    PropertyCountingCertificate(X509* pX509, long& rStatus, bool bRefuseProperties = false)
        : COpenSSLCertificate(pX509, rStatus), m_bRefuse(bRefuseProperties)
    {
    }
    long GetProperties(CERT_PROPERTIES*& rpCertProps) const override
    {
        ++propertyReads;
        if (m_bRefuse) {
            rpCertProps = nullptr;
            return CERTIFICATE_ERROR_UNKNOWN;
        }
        return COpenSSLCertificate::GetProperties(rpCertProps);
    }
    long SetPassword(const char* pPassword) override
    {
        ++passwordCalls;
        lastPassword = pPassword == nullptr ? std::string("<none>") : std::string(pPassword);
        return 0;
    }

    mutable int propertyReads = 0;
    int passwordCalls = 0;
    std::string lastPassword;

private:
    bool m_bRefuse;
};
