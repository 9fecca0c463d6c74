#pragma once
// The set-up of a new TLS context that the gateway transport and the HTTP
// session share: the TLS policy (TlsPolicy.h), the verification mode with our
// own verification callback in place of OpenSSL's chain check, and the
// client-certificate callback. Called from each one's libcurl TLS-context
// callback, so every connection of either gets the same context.
//
//   TlsContext::Settings s;
//   s.verify = &MyVerifyCB; s.verifyArg = this; s.clientCert = &MyClientCertCB;
//   return TlsContext::Prepare(ctx, s);
#include <curl/curl.h>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct x509_st X509;
typedef struct x509_store_ctx_st X509_STORE_CTX;
typedef struct evp_pkey_st EVP_PKEY;

namespace TlsContext {

struct Settings {
    // The verification of the server's chain. Null: in a test build nothing
    // is verified (trust anything); a release build fails closed.
    int (*verify)(X509_STORE_CTX*, void*) = nullptr;
    void* verifyArg = nullptr;
    bool requirePeerCert = false;  // a handshake without a server certificate fails
    bool noTickets = false;        // no session tickets, and OpenSSL's usual workarounds
    int (*clientCert)(SSL*, X509**, EVP_PKEY**) = nullptr;
    // How refused settings end the set-up. The transport goes on without
    // the TLS 1.3 suite or signature lists and fails a refused version as
    // an initialisation failure; the session ends on any refusal with a
    // cipher failure. The word names the protocol in the version lines.
    bool anyRefusalFails = false;
    const char* protocolWord = "TLS";
};

// CURLE_OK, or the libcurl result that ends the connection.
CURLcode Prepare(SSL_CTX* pCtx, const Settings& settings);

}  // namespace TlsContext
