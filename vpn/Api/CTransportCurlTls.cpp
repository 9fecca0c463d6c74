// The TLS half of CTransportCurlStatic: the context set-up of every new
// connection, the server-certificate check, and the client certificate.
#include <cstring>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <pwd.h>
#include <unistd.h>

#include "Api/CTransportCurlStatic.h"
#include "Api/ServerTrustPolicy.h"
#include "Common/HttpSession/TlsContext.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertPKCS7.h"
#include "CommonCrypt/Certificates/CCertSigningKey.h"
#include "CommonCrypt/Certificates/CCertificate.h"
#include "errors/CERTIFICATEErrors.h"

// Connects the transport to OpenSSL at three moments: the set-up of a context, the judging of the
// server's chain and the server's request for a client certificate. SslCtxFun must run first,
// since it installs the other two callbacks. PeerCertVerifyCB receives the transport as its
// argument, while ClientCertRequestCB finds it in the context under the index below, which is
// allocated once and shared by all contexts. Both hand over to a member function, which leaves its
// results, such as the verification status, the peer certificate and the signing key, in the
// transport.
int CTransportCurlStatic::sm_iSSLCTX_idx = -1;

namespace {

// Every bit is set, so clearing the excluded bits leaves the remaining stores allowed.
const uint32_t kAllStores = 0xFFFFFFFF;

std::string oneLineName(X509_NAME* pName)
{
    char buffer[512];
    // X509_NAME_oneline cuts a name that does not fit and still terminates it, so a long subject
    // is shortened rather than refused. The text is for log lines; matching against the server's
    // CA names compares the X509_NAME objects themselves.
    if (pName == nullptr || X509_NAME_oneline(pName, buffer, sizeof buffer) == nullptr) {
        return "X509_NAME_oneline returned NULL";
    }
    return buffer;
}

}  // namespace

// Looks up the real user id, not the effective one. An empty string means that the lookup failed,
// and the callers here pass it on unchanged.
std::string CTransportCurlStatic::getUserName()
{
    struct passwd entry;
    struct passwd* pResult = nullptr;
    char buffer[512];
    const int rc = getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &pResult);
    // getpwuid_r reports a missing entry as 0 with a null result, so both values are tested. An
    // entry whose strings do not fit in the 512 bytes gives ERANGE and also ends here.
    if (rc != 0 || pResult == nullptr) {
        CAPPLOG_RC(DBG_Error, "getpwuid_r", CTRANSPORT_ERROR_UNEXPECTED, "%d", rc);
        return std::string();
    }
    CAPPLOG_DEBUG(DBG_Informational, "PasswordEntry username is %s", entry.pw_name);
    // The name points into the local buffer; building the returned string copies it before the
    // buffer goes away.
    return entry.pw_name;
}

CURLcode CTransportCurlStatic::SslCtxFun(CURL*, void* pSslCtx, void* pTransport)
{
    SSL_CTX* pCtx = static_cast<SSL_CTX*>(pSslCtx);
    CTransportCurlStatic* pThis = static_cast<CTransportCurlStatic*>(pTransport);
    if (pCtx == nullptr || pThis == nullptr) {
        return CURLE_FAILED_INIT;
    }
    std::string sigalgs;
    bool tls13 = true;
    // Without a client certificate the list stays empty and TLS 1.3 stays marked as supported. If
    // the query fails, set-up goes on with whatever it left in the two variables.
    if (pThis->GetClientCert() != nullptr) {
        const long rc = pThis->GetClientCert()->GetClientSignCapabilities(sigalgs, tls13, pThis->m_nRSADigestFormat);
        if (rc != 0 || sigalgs.empty()) {
            CAPPLOG_RC(DBG_Warning, "CCertificate::GetClientSignCapabilities", rc, nullptr);
        }
    }
    // Kept for presentClientCert, which withholds the certificate on a TLS 1.3 connection when
    // this is false. The settings given to the context below do not depend on it.
    pThis->m_bTLS13Supported = tls13;

    // The program's one TLS policy: TLS 1.2 and 1.3 only, forward-secret
    // AEAD suites, no SHA-1 signatures; our verification in place of
    // OpenSSL's.
    TlsContext::Settings settings;
    settings.verify = &CTransportCurlStatic::PeerCertVerifyCB;
    settings.verifyArg = pThis;
    settings.clientCert = &CTransportCurlStatic::ClientCertRequestCB;
    const CURLcode prepared = TlsContext::Prepare(pCtx, settings);
    if (prepared != CURLE_OK) {
        return prepared;
    }
    // The index is a slot number valid for every SSL_CTX in the process, so it is requested once;
    // a request for each connection would use up a new slot each time.
    if (sm_iSSLCTX_idx == -1) {
        sm_iSSLCTX_idx = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        if (sm_iSSLCTX_idx == -1) {
            CAPPLOG_DEBUG(DBG_Error, "SSL_CTX_get_ex_new_index failed");
            return CURLE_FAILED_INIT;
        }
    }
    // The index has no free callback, so the context merely borrows the transport, which must
    // outlive it. Without this entry ClientCertRequestCB could not find its transport and would
    // return -1.
    SSL_CTX_set_ex_data(pCtx, sm_iSSLCTX_idx, pThis);
    if (!sigalgs.empty()) {
        CAPPLOG_DEBUG(DBG_Informational, "Calling SSL_CTX_set1_client_sigalgs_list(ctx, %s)", sigalgs.c_str());
        // This list governs the signature made with the client's own key, not the signatures
        // accepted from the server.
        if (SSL_CTX_set1_client_sigalgs_list(pCtx, sigalgs.c_str()) != 1) {
            CAPPLOG_DEBUG(DBG_Error, "SSL_CTX_set1_client_sigalgs_list failed");
        }
    }
    return CURLE_OK;
}

// OpenSSL reads 0 as a failed verification. Without a transport there is nowhere to record a
// reason, so that case is tested first.
int CTransportCurlStatic::PeerCertVerifyCB(X509_STORE_CTX* pStoreCtx, void* pTransport)
{
    CTransportCurlStatic* pThis = static_cast<CTransportCurlStatic*>(pTransport);
    if (pThis == nullptr) {
        return 0;
    }
    if (pStoreCtx == nullptr) {
        pThis->m_serverCertVerifyError = CTRANSPORT_ERROR_UNKNOWN;
        return 0;
    }
    return pThis->verifyPeerCert(pStoreCtx);
}

// Lets VerifyChain judge the chain, then turns its outcome into the 1 or 0 OpenSSL expects and a
// status for the transport. It runs inside the handshake, which waits while the callback puts its
// question.
int CTransportCurlStatic::verifyPeerCert(X509_STORE_CTX* pStoreCtx)
{
    ServerTrust::ChainRequest request;
    request.host = GetOrigURL().getHost();
    request.userName = getUserName();
    request.pins = m_lCertificatePins;
    request.policy = ServerTrustPolicy::Of(GetPolicyInfo());
    // Passed as a function, so the setting is read when VerifyChain calls it. It captures this
    // transport and must not be kept beyond the call.
    request.modes.alwaysOn = [this] { return IsAlwaysOnEnabled(); };
    request.modes.canAsk = m_pTransportCB != nullptr;
    ServerTrust::Verdict verdict = ServerTrust::VerifyChain(pStoreCtx, request);
    // The leaf is taken over whatever the outcome, so m_poPeerCert may hold a certificate that was
    // refused.
    if (verdict.leafOpened) {
        m_poPeerCert = std::move(verdict.leaf);
    }
    // The reasons are set before the switch, so they are already in place when the callback below
    // is asked.
    if (verdict.verified && verdict.outcome != ServerTrust::Outcome::Trusted) {
        setCertConfirmReasons(verdict.findings);
    }

    STATUSCODE status = 0;
    bool accepted = false;
    switch (verdict.outcome) {
    case ServerTrust::Outcome::Trusted:
        accepted = true;
        break;
    case ServerTrust::Outcome::AskUser: {
        // The callback is used without a null test: AskUser must not be returned when canAsk was
        // false.
        const STATUSCODE answer = m_pTransportCB->OnPeerCertVerificationError(request.host, verdict.findings,
                                                                              verdict.leafDer);
        if (answer != 0) {
            CAPPLOG_ERROR_RC("ITransportCB::OnPeerCertVerificationError", answer);
        }
        // An answer of 0 accepts the certificate; another value refuses it and is itself the
        // status recorded.
        status = answer;
        accepted = answer == 0;
        break;
    }
    case ServerTrust::Outcome::Refused:
        status = refusalStatus(verdict);
        break;
    }

    if (!verdict.thumbprint.empty()) {
        m_tstrCurrentServerCertTp = verdict.thumbprint;
    }
    // Written for each outcome, so an accepted certificate stores 0 over the error of an earlier
    // handshake.
    m_serverCertVerifyError = status;
    return accepted ? 1 : 0;
}

// Maps the kind of refusal to the transport's error. Unrecoverable and StrictTrust give the same
// code, and the log line tells them apart; a kind without a case of its own passes on the status
// found during verification.
STATUSCODE CTransportCurlStatic::refusalStatus(const ServerTrust::Verdict& verdict)
{
    switch (verdict.refusal) {
    case ServerTrust::Refusal::Unrecoverable:
        CAPPLOG_DEBUG(DBG_Error, "%s", ServerTrust::ReasonText(verdict.refusal));
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    case ServerTrust::Refusal::AlwaysOn:
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED_WITH_ALWAYS_ON;
    case ServerTrust::Refusal::StrictTrust:
        return CTRANSPORT_ERROR_UNTRUSTED_CERT_DISALLOWED;
    case ServerTrust::Refusal::NoOneToAsk:
        return CTRANSPORT_ERROR_PEER_CERT;
    default:
        return verdict.status;
    }
}

uint32_t CTransportCurlStatic::allowedClientStores() const
{
    // The policy names the stores to leave out, so its mask is inverted: an exclusion of 0x4 gives
    // 0xFFFFFFFB.
    return kAllStores & ~GetPolicyInfo().ExcludeCertStores();
}

// Reads the last error from the signing key, because a failure inside OpenSSL's signing call does
// not come back through presentClientCert. A bad password is noted on each call, while other
// signing failures are logged once, until m_bHadCertSignHashError is cleared.
void CTransportCurlStatic::noteSigningFailure()
{
    if (!m_pSigningKey) {
        return;
    }
    const long rc = m_pSigningKey->GetLastSignError();
    if (rc == CERTIFICATE_ERROR_BAD_PASSWORD) {
        setCertPasswordError(true);
    } else if ((rc == CERTIFICATE_ERROR_PROVIDER_ERROR || rc == CERTIFICATE_ERROR_SIGN_FAILED) &&
               !m_bHadCertSignHashError) {
        CAPPLOG_DEBUG(DBG_Error, "SignHash failed");
        m_bHadCertSignHashError = true;
    }
}

// OpenSSL takes 1 as a certificate and key supplied and 0 as a wish to continue without one. A
// negative value keeps the handshake from going on, so it is used for errors and not for a missing
// certificate.
int CTransportCurlStatic::ClientCertRequestCB(SSL* pSsl, X509** ppCert, EVP_PKEY** ppKey)
{
    CAPPLOG_DEBUG(DBG_Informational, "Client certificate requested by peer");
    if (pSsl == nullptr || ppCert == nullptr || ppKey == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "All parameters are NULL.");
        return -1;
    }
    SSL_CTX* pCtx = SSL_get_SSL_CTX(pSsl);
    if (pCtx == nullptr) {
        CAPPLOG_ERROR_RC("SSL_get_SSL_CTX", CTRANSPORT_ERROR_NULL_POINTER);
        return -1;
    }
    CTransportCurlStatic* pThis =
        sm_iSSLCTX_idx == -1 ? nullptr : static_cast<CTransportCurlStatic*>(SSL_CTX_get_ex_data(pCtx, sm_iSSLCTX_idx));
    if (pThis == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Unexpected NULL pointer");
        return -1;
    }
    return pThis->presentClientCert(pSsl, ppCert, ppKey);
}

// Builds the certificate, its signing key and its chain in that order, and fills the two
// out-parameters at the very end, so an early return hands nothing to OpenSSL. Failing to build
// the certificate or key is an error; failing to build the chain is not.
int CTransportCurlStatic::presentClientCert(SSL* pSsl, X509** ppCert, EVP_PKEY** ppKey)
{
    STACK_OF(X509_NAME)* pCaNames = SSL_get_client_CA_list(pSsl);
    if (pCaNames == nullptr) {
        CAPPLOG_DEBUG(DBG_Informational, "SSL_get_client_CA_list returned NULL");
    }
    // Noted before the certificate is looked for, so the request is remembered even when there is
    // none to send.
    SetClientAuthCertNeeded();
    CCertificate* pCert = GetClientCert();
    if (pCert == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "No client certificate.");
        return 0;
    }
    if (SSL_version(pSsl) >= TLS1_3_VERSION && !m_bTLS13Supported) {
        CAPPLOG_DEBUG(DBG_Informational, "Not signing due to TLS 1.3 unsupported for this client cert");
        return 0;
    }
    uint32_t derLength = 0;
    uint8_t* pDER = nullptr;
    long rc = pCert->GetCertDERAlloc(derLength, pDER);
    // Takes over the buffer before the status is tested, so the error return frees it too.
    std::unique_ptr<uint8_t[]> der(pDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("GetCertDERAlloc", rc);
        return -1;
    }
    // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a copy. The parsed
    // certificate does not refer to the buffer, which can be released at once.
    const unsigned char* p = pDER;
    X509* pX509 = d2i_X509(nullptr, &p, static_cast<long>(derLength));
    der.reset();
    if (pX509 == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "d2i_X509 failed");
        return -1;
    }

    // The key the TLS library signs with: only the public half, with a
    // method of its own for this one key that asks the certificate to sign.
    m_pSigningKey.reset();
    // Held locally until both the status and the key have been checked, so m_pSigningKey is either
    // empty or usable.
    auto pKey = std::make_unique<CCertSigningKey>(rc, pCert);
    if (rc != 0 || pKey->GetKey() == nullptr) {
        CAPPLOG_ERROR_RC("CCertSigningKey", rc);
        X509_free(pX509);
        return -1;
    }
    m_pSigningKey = std::move(pKey);
    const std::string subject = oneLineName(X509_get_subject_name(pX509));

    // The chain the stores can build; without it the certificate goes alone.
    STACK_OF(X509)* pChain = nullptr;
    {
        // A status separate from rc, since a failure in this block leaves pChain null and the
        // certificate is still sent.
        long chainRc = 0;
        CCertPKCS7 pkcs7(chainRc);
        if (chainRc != 0) {
            CAPPLOG_ERROR_RC("CCertPKCS7::CCertPKCS7", chainRc);
        } else {
            CCertHelper helper(chainRc, allowedClientStores(), getUserName());
            if (chainRc != 0) {
                CAPPLOG_ERROR_RC("CCertHelper", chainRc);
            } else if ((chainRc = helper.GetCertPKCS7(pCert, pkcs7)) != 0) {
                CAPPLOG_ERROR_RC("CCertPKCS7::GetPKCS7", chainRc);
            } else if ((chainRc = pkcs7.GetX509StackAlloc(pChain)) != 0) {
                CAPPLOG_ERROR_RC("CCertPKCS7::GetX509Stack", chainRc);
                pChain = nullptr;
            }
        }
    }

    // An empty or absent CA list, or a missing chain, skips this test. Otherwise one link must
    // have an issuer the server named: for a leaf issued by A, with A issued by R, a server naming
    // R matches at the second link.
    if (pChain != nullptr && pCaNames != nullptr && sk_X509_NAME_num(pCaNames) > 0) {
        bool issuerFound = false;
        for (int i = 0; i < sk_X509_num(pChain) && !issuerFound; ++i) {
            X509* pLink = sk_X509_value(pChain, i);
            for (int j = 0; pLink != nullptr && j < sk_X509_NAME_num(pCaNames) && !issuerFound; ++j) {
                issuerFound = X509_NAME_cmp(X509_get_issuer_name(pLink), sk_X509_NAME_value(pCaNames, j)) == 0;
            }
        }
        if (!issuerFound) {
            CAPPLOG_DEBUG(DBG_Error, "Issuer not found in CA Names from server for cert: %s", subject.c_str());
            sk_X509_pop_free(pChain, X509_free);
            X509_free(pX509);
            // No signature will be made, so the key is dropped and noteSigningFailure finds
            // nothing to report.
            m_pSigningKey.reset();
            return 0;
        }
    }

    SSL_CTX* pCtx = SSL_get_SSL_CTX(pSsl);
    if (pChain != nullptr) {
        // The first element is the certificate itself; the rest are its issuers.
        for (int i = 1; i < sk_X509_num(pChain); ++i) {
            X509* pLink = sk_X509_value(pChain, i);
            if (pLink == nullptr) {
                CAPPLOG_DEBUG(DBG_Error, "unexpected null pointer in X509 stack");
                break;
            }
            // SSL_CTX_add_extra_chain_cert takes over a reference without adding one, and the
            // stack frees its own below. The extra reference serves the context, or is given back
            // if the call fails.
            X509_up_ref(pLink);
            if (SSL_CTX_add_extra_chain_cert(pCtx, pLink) != 1) {
                X509_free(pLink);
                CAPPLOG_DEBUG(DBG_Error, "SSL_CTX_add_extra_chain_cert %s",
                              COpensslUtility::GetLastOpenSSLError().c_str());
                break;
            }
        }
        sk_X509_pop_free(pChain, X509_free);
    }

    // OpenSSL frees the certificate and key it receives. The certificate is given away outright,
    // but m_pSigningKey keeps its key, so the library needs a reference of its own.
    EVP_PKEY* pSigningKey = m_pSigningKey->GetKey();
    EVP_PKEY_up_ref(pSigningKey);
    *ppCert = pX509;
    *ppKey = pSigningKey;
    CAPPLOG_DEBUG(DBG_Informational, "Using client cert: %s", subject.c_str());
    return 1;
}
