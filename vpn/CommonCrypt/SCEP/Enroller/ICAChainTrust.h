#pragma once
// Whether a CA certificate chains to an anchor the certificate stores trust.
// The enroller asks it only when no CA thumbprint was configured: a CA
// certificate fetched over plain HTTP proves nothing by itself, and the
// challenge password must not go to whoever answered.
#include <openssl/x509.h>

class ICAChainTrust {
public:
    virtual ~ICAChainTrust() = default;
    // `pChain` holds the other certificates of the CA's answer (untrusted
    // helpers for building the chain); it may be null.
    virtual bool IsTrustedCA(X509* pCACert, STACK_OF(X509) * pChain) = 0;
};
