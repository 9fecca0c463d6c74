/*
 * Turns a fresh OpenSSL context into one ready for a handshake: options first, then the shared
 * policy, then the verification mode and callbacks. A refused policy setting goes through
 * reportRefusal, which logs it, picks the libcurl result and decides whether Prepare carries on.
 */
#include "Common/HttpSession/TlsContext.h"

#include <openssl/ssl.h>

#include "Common/HttpSession/TlsPolicy.h"
#include "Common/Logging/CAppLog.h"

namespace TlsContext {

namespace {

// Logs what OpenSSL refused; true when the set-up goes on regardless.
bool reportRefusal(TlsPolicy::Refused failed, const Settings& settings, CURLcode& rResult)
{
    // The result for a refusal unless a version case below replaces it. A refused minimum version
    // gives CURLE_FAILED_INIT when anyRefusalFails is false and CURLE_SSL_CIPHER when it is true.
    rResult = CURLE_SSL_CIPHER;
    switch (failed) {
    case TlsPolicy::Refused::MinVersion:
    case TlsPolicy::Refused::MaxVersion:
        CAPPLOG_DEBUG(DBG_Error, "Failed to set %s %s protocol version",
                      failed == TlsPolicy::Refused::MinVersion ? "minimum" : "maximum", settings.protocolWord);
        if (!settings.anyRefusalFails) {
            rResult = CURLE_FAILED_INIT;
        }
        return false;
    case TlsPolicy::Refused::Tls13Suites:
        CAPPLOG_DEBUG(DBG_Informational, "Failed to set ciphersuite list");
        return !settings.anyRefusalFails;
    case TlsPolicy::Refused::SignatureAlgorithms:
        CAPPLOG_DEBUG(DBG_Error, "SSL_CTX_set1_sigalgs_list failed");
        return !settings.anyRefusalFails;
    default:
        CAPPLOG_DEBUG(DBG_Error, "TLS policy refused: %s", TlsPolicy::Name(failed));
        return false;
    }
}

}  // namespace

CURLcode Prepare(SSL_CTX* pCtx, const Settings& settings)
{
    if (pCtx == nullptr) {
        return CURLE_FAILED_INIT;
    }
    if (settings.noTickets) {
        SSL_CTX_set_options(pCtx, SSL_OP_NO_TICKET | SSL_OP_ALL);
    }
    TlsPolicy::Refused failed = TlsPolicy::Refused::Context;
    if (!TlsPolicy::Apply(pCtx, failed)) {
        CURLcode result = CURLE_OK;
        // The result counts only when the set-up ends here; after a tolerated refusal it is
        // dropped and Prepare can still return CURLE_OK.
        if (!reportRefusal(failed, settings, result)) {
            return result;
        }
    }
    CAPPLOG_DEBUG(DBG_Informational, "Calling SSL_CTX_set1_sigalgs_list(ctx, %s)", TlsPolicy::kSignatureAlgorithms);

    // Without a callback a release build still verifies, with OpenSSL's own
    // check and no anchors: it fails closed.
    bool verifyNothing = false;
#ifdef QUILLON_TEST_SEAMS
    verifyNothing = settings.verify == nullptr;
#endif
    if (verifyNothing) {
        SSL_CTX_set_verify(pCtx, SSL_VERIFY_NONE, nullptr);
    } else {
        SSL_CTX_set_verify(pCtx, SSL_VERIFY_PEER | (settings.requirePeerCert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                           nullptr);
        // The callback replaces OpenSSL's whole chain check, but SSL_VERIFY_PEER above is still
        // needed: under SSL_VERIFY_NONE a client carries on with the handshake even when
        // verification fails.
        if (settings.verify != nullptr) {
            SSL_CTX_set_cert_verify_callback(pCtx, settings.verify, settings.verifyArg);
        }
    }
    SSL_CTX_set_client_cert_cb(pCtx, settings.clientCert);
    return CURLE_OK;
}

}  // namespace TlsContext
