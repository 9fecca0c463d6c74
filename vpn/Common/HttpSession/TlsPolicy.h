#pragma once
// The TLS policy of every connection toward a gateway or a probed server:
// TLS 1.2 at the least, TLS 1.2 suites that are ECDHE with AEAD only, the two
// AES-GCM TLS 1.3 suites, no SHA-1 signature algorithm, and OpenSSL's
// security level 2. One place, so the gateway transport and the HTTP session
// cannot drift apart.

typedef struct ssl_ctx_st SSL_CTX;

namespace TlsPolicy {

extern const char kTls12Ciphers[];
extern const char kTls13Ciphersuites[];
extern const char kSignatureAlgorithms[];

// The setting OpenSSL refused.
enum class Refused { Context, MinVersion, MaxVersion, CipherList, Tls13Suites, SignatureAlgorithms };

// Its name for the log.
const char* Name(Refused setting);

// Applies the policy to a TLS context. Returns false and the setting that
// OpenSSL refused in rFailed.
bool Apply(SSL_CTX* pCtx, Refused& rFailed);

}  // namespace TlsPolicy
