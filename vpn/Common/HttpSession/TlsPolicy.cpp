/*
 * Holds the fixed cipher and signature lists and puts them on a context together with the protocol
 * range. Apply stops at the first setting OpenSSL refuses and reports which one; settings made
 * before it stay on the context.
 */
#include "Common/HttpSession/TlsPolicy.h"

#include <openssl/ssl.h>

namespace TlsPolicy {

// Forward secrecy and authenticated encryption only: the CBC, SHA-1 and RSA
// key-exchange suites of older lists are left out.
const char kTls12Ciphers[] =
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-GCM-SHA256:"
    "ECDHE-RSA-AES128-GCM-SHA256";
const char kTls13Ciphersuites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384";
// Each entry pairs a key type with a hash. Plain RSA means PKCS#1 v1.5 padding, listed after the
// PSS forms because the order states preference.
const char kSignatureAlgorithms[] =
    "ECDSA+SHA256:ECDSA+SHA384:ECDSA+SHA512:RSA-PSS+SHA256:RSA-PSS+SHA384:RSA-PSS+SHA512:RSA+SHA256:RSA+SHA384:"
    "RSA+SHA512";

const char* Name(Refused setting)
{
    switch (setting) {
    case Refused::Context:
        return "context";
    case Refused::MinVersion:
        return "minimum protocol version";
    case Refused::MaxVersion:
        return "maximum protocol version";
    case Refused::CipherList:
        return "cipher list";
    case Refused::Tls13Suites:
        return "TLS 1.3 cipher suites";
    case Refused::SignatureAlgorithms:
        return "signature algorithms";
    }
    // Reached only by a value outside the enumerators. Without a default label, compilers can warn
    // when a new enumerator has no name here.
    return "unknown";
}

bool Apply(SSL_CTX* pCtx, Refused& rFailed)
{
    if (pCtx == nullptr) {
        rFailed = Refused::Context;
        return false;
    }
    // This call returns nothing, so it has no Refused value. Level 2 also rejects RSA keys shorter
    // than 2048 bits.
    SSL_CTX_set_security_level(pCtx, 2);
    if (SSL_CTX_set_min_proto_version(pCtx, TLS1_2_VERSION) != 1) {
        rFailed = Refused::MinVersion;
        return false;
    }
    if (SSL_CTX_set_max_proto_version(pCtx, TLS1_3_VERSION) != 1) {
        rFailed = Refused::MaxVersion;
        return false;
    }
    if (SSL_CTX_set_cipher_list(pCtx, kTls12Ciphers) != 1) {
        rFailed = Refused::CipherList;
        return false;
    }
    // OpenSSL keeps TLS 1.3 suites apart from the older cipher list, so neither call covers the
    // other.
    if (SSL_CTX_set_ciphersuites(pCtx, kTls13Ciphersuites) != 1) {
        rFailed = Refused::Tls13Suites;
        return false;
    }
    if (SSL_CTX_set1_sigalgs_list(pCtx, kSignatureAlgorithms) != 1) {
        rFailed = Refused::SignatureAlgorithms;
        return false;
    }
    return true;
}

}  // namespace TlsPolicy
