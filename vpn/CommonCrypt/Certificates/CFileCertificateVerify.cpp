// Chain verification of a file certificate: OpenSSL's chain walk against the
// anchors and intermediates given for this one call, with findings a user
// may weigh collected by the verify callback instead of ending the walk;
// then the server name, the pins and the FIPS policy.
#include <map>
#include <memory>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "CommonCrypt/Certificates/CFileCertificate.h"
#include "CommonCrypt/Certificates/COpenSSLCertUtils.h"
#include "CommonCrypt/Certificates/COpenSSLCertificate.h"
#include "CommonCrypt/Certificates/COpensslUtility.h"
#include "CommonCrypt/Certificates/CVerifyServerName.h"

namespace {

// The state one verification shares with its callback. It rides in the
// verification context itself, so concurrent verifications never meet and
// no process-wide map or lock is needed.
struct VerifyState {
    // CERT_CONFIRM_* bits that the callback ORs in and Verify hands to the caller after the walk.
    uint32_t uiReasons = 0;
    bool bLeafTrusted = false;
};

// Gives back one reference per certificate, then the stack. A stack held this way must own a
// reference to each entry, or certificates still in use elsewhere would be freed.
struct StackFree {
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
};

}  // namespace

// X509_verify_cert calls this with ok 0 for a problem and ok 1 for a certificate that passed.
// Returning 1 lets the walk go on, so its success alone does not mean that nothing was found: the
// reasons in the shared state must be read too.
int CFileCertificate::verify_callback(int ok, X509_STORE_CTX* pCtx)
{
    if (pCtx == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "unexpected NULL pointer");
        return 0;
    }
    VerifyState* pState = static_cast<VerifyState*>(X509_STORE_CTX_get_app_data(pCtx));
    const int err = X509_STORE_CTX_get_error(pCtx);
    if (err == X509_V_OK || pState == nullptr) {
        return ok;
    }
    // A leaf placed among the anchors is trusted as it is: without an issuer
    // and for any purpose (its dates still count). A self-signed one is
    // reported as a lone self-signed leaf, which it is by choice here.
    if (pState->bLeafTrusted &&
        (err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE ||
         err == X509_V_ERR_INVALID_PURPOSE || err == X509_V_ERR_CERT_UNTRUSTED)) {
        // Returning 1 does not clear the context's error; left set, it could be read again in a
        // later call for a certificate that passed.
        X509_STORE_CTX_set_error(pCtx, X509_V_OK);
        return 1;
    }
    uint32_t reason = 0;
    switch (err) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
        reason = CERT_CONFIRM_NOT_YET_VALID;
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        reason = CERT_CONFIRM_EXPIRED;
        break;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_INVALID_CA:
    case X509_V_ERR_CERT_UNTRUSTED:
        reason = CERT_CONFIRM_UNTRUSTED;
        break;
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: {
        // Untrusted here means a chain of the leaf alone, issued by someone else. For a leaf that
        // fits as its own issuer, or a longer chain, reason stays 0 and the error stands.
        STACK_OF(X509)* pChain = X509_STORE_CTX_get0_chain(pCtx);
        if (pChain != nullptr && sk_X509_num(pChain) == 1) {
            X509* pOnly = sk_X509_value(pChain, 0);
            if (X509_check_issued(pOnly, pOnly) != X509_V_OK) {
                reason = CERT_CONFIRM_UNTRUSTED;
            }
        }
        break;
    }
    case X509_V_ERR_INVALID_PURPOSE:
        reason = CERT_CONFIRM_WRONG_PURPOSE;
        break;
    default:
        break;
    }
    // An error not listed above, such as a bad signature, cannot be weighed by the user. ok is 0
    // for it, so the walk ends and Verify reports CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED.
    if (reason == 0) {
        CAPPLOG_RC(DBG_Error, "X509_verify_cert", err, "%s", X509_verify_cert_error_string(err));
        return ok;
    }
    // Record the finding and let the walk go on, so that every such problem is found.
    pState->uiReasons |= reason;
    return 1;
}

// Name and pins are checked only on a chain that passed the walk, and FIPS comes last.
// ruiConfirmReason is added to, so bits set on entry count in the final decision as well. The
// chain found stays in m_pVerifiedChain until the next call.
long CFileCertificate::Verify(eCertContextID certContextID, bool /*bCheckRevocation*/, const char* pServerIDStr,
                              uint32_t& ruiConfirmReason)
{
    if (m_pOSSLCert == nullptr || m_pOSSLCert->GetX509() == nullptr) {
        return CERTIFICATE_ERROR_NOT_INITIALIZED;
    }
    X509* pLeaf = m_pOSSLCert->GetX509();
    sk_X509_pop_free(m_pVerifiedChain, X509_free);
    m_pVerifiedChain = nullptr;

    long status = 0;
    VerifyState state;
    // The store stays empty: the context needs one to start from, but it holds no anchor of its
    // own.
    X509_STORE* pStore = X509_STORE_new();
    X509_STORE_CTX* pCtx = X509_STORE_CTX_new();
    if (pStore == nullptr || pCtx == nullptr) {
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        CAPPLOG_ERROR_RC(pStore == nullptr ? "X509_STORE_new" : "X509_STORE_CTX_new", status);
    } else if (X509_STORE_CTX_init(pCtx, pStore, pLeaf, m_pVerifyCerts) != 1) {
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
        CAPPLOG_ERROR_RC("X509_STORE_CTX_init", status);
    }
    if (status == 0) {
        // The given anchors are the only ones: no default paths, no lookups.
        if (m_pTrusted != nullptr) {
            // The context only borrows this stack, so m_pTrusted must outlive it.
            X509_STORE_CTX_set0_trusted_stack(pCtx, m_pTrusted);
        }
        state.bLeafTrusted = isTrusted();
        // CERT_CONTEXT_ANY is held to the TLS server purpose just like CERT_CONTEXT_SSL; the other
        // contexts, code signing among them, accept any purpose.
        X509_STORE_CTX_set_purpose(pCtx, certContextID == CERT_CONTEXT_ANY || certContextID == CERT_CONTEXT_SSL
                                             ? X509_PURPOSE_SSL_SERVER
                                             : X509_PURPOSE_ANY);
        X509_STORE_CTX_set_app_data(pCtx, &state);
        X509_STORE_CTX_set_verify_cb(pCtx, verify_callback);
        const int verified = X509_verify_cert(pCtx);
        // Taken over before the result is looked at, so findings made before a fatal error reach
        // the caller too.
        ruiConfirmReason |= state.uiReasons;
        if (verified != 1) {
            const int err = X509_STORE_CTX_get_error(pCtx);
            status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED;
            CAPPLOG_RC(DBG_Error, "X509_verify_cert", err, "%s", X509_verify_cert_error_string(err));
        } else {
            // get1 returns a chain with references of its own, which outlives the context freed
            // below.
            m_pVerifiedChain = X509_STORE_CTX_get1_chain(pCtx);
            if (certContextID == CERT_CONTEXT_SSL) {
                status = m_bServerNameVerified ? 0 : verifyServerName(pServerIDStr == nullptr ? "" : pServerIDStr);
                if (status == CERTIFICATE_ERROR_VERIFY_NAME_FAILED) {
                    ruiConfirmReason |= CERT_CONFIRM_NAME_MISMATCH;
                    CAPPLOG_DEBUG(DBG_Warning, "server name verification failed");
                } else if (status != 0) {
                    CAPPLOG_ERROR_RC("CVerifyServerName::VerifyCertName", status);
                }
            } else if (certContextID == CERT_CONTEXT_CODESIGN) {
                // An expired signing certificate still proves who signed; the
                // signing time is checked against its validity separately.
                ruiConfirmReason &= ~static_cast<uint32_t>(CERT_CONFIRM_EXPIRED);
            }
            // The pin result replaces status, so an error that is not recoverable must skip this
            // step or a match would hide it.
            if (!m_lCertificatePins.empty() && (status == 0 || CCertStore::IsRecoverableStatus(status))) {
                if (m_pVerifiedChain == nullptr) {
                    status = CERTIFICATE_ERROR_BUILD_CHAIN_FAILED;
                } else {
                    // After a name mismatch a matching pin sets status to 0, but
                    // CERT_CONFIRM_NAME_MISMATCH is already among the reasons, so the last step
                    // still keeps the result from being 0.
                    status = verifyCertificatePinPolicy(m_pVerifiedChain);
                    if (status != 0) {
                        CAPPLOG_ERROR_RC("CFileCertificate::verifyCertificatePinPolicy", status);
                    }
                    if (status == CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED) {
                        ruiConfirmReason |= CERT_CONFIRM_PIN_FAILED;
                    }
                }
            }
        }
    }
    X509_STORE_CTX_free(pCtx);
    X509_STORE_free(pStore);
    // OpenSSL's error queue belongs to the thread; entries left by a tolerated problem could be
    // taken for the failure of a later call.
    ERR_clear_error();

    bool bFipsFailed = false;
    if ((COpenSSLCertificate::InFipsMode() || COpenSSLCertificate::InStrictMode()) &&
        (status == 0 || CCertStore::IsRecoverableStatus(status))) {
        // Kept apart from ruiConfirmReason because verifyFIPSPolicy fails on any nonzero reason:
        // an expiry bit found earlier would make a compliant chain fail.
        uint32_t fipsReasons = 0;
        long fipsRc = verifyFIPSPolicy(fipsReasons);
        if (fipsRc != 0) {
            ruiConfirmReason |= CERT_CONFIRM_NOT_FIPS;
            CAPPLOG_ERROR_RC("verifyFIPSPolicy", fipsRc);
            status = fipsRc;
            bFipsFailed = true;
        }
    }
    // The anchors and the name's verdict served this verification only.
    sk_X509_pop_free(m_pTrusted, X509_free);
    // Released only now, since verifyFIPSPolicy draws on the anchors to build its chain.
    m_pTrusted = nullptr;
    m_bServerNameVerified = false;
    // For an expired server certificate the callback records CERT_CONFIRM_EXPIRED and returns 1,
    // the walk succeeds with status 0, and here the leftover bit turns that into the ask-the-user
    // status.
    if (!bFipsFailed && status == 0 && ruiConfirmReason != 0) {
        status = CERTIFICATE_ERROR_VERIFY_CHAIN_POLICY_FAILED_ASKUSER;
    }
    return status;
}

long CFileCertificate::verifyServerName(const std::string& rtstrServerIDStr) const
{
    // Every name the certificate carries goes to the matcher, which decides
    // which of them count; a certificate without any is a bad parameter.
    CSubjectAltName names;
    long rc = m_pOSSLCert->GetAltNameExtensions(names);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "COpenSSLCertificate::GetAltNameExtensions", rc, nullptr);
    }
    std::list<std::string> commonNames;
    const long cnRc = COpenSSLCertUtils::GetDistNameListByNID(m_pOSSLCert->GetX509(), NID_commonName, commonNames);
    // A missing common name is normal for a certificate that carries its names in the extension.
    // Other trouble is logged, and the matcher decides on the names that were read.
    if (cnRc != 0 && cnRc != CERTIFICATE_ERROR_NO_SUCH_ENTRY) {
        CAPPLOG_RC(DBG_Warning, "COpenSSLCertUtils::GetDistNameListByNID", cnRc, nullptr);
    }
    rc = CVerifyServerName::VerifyCertName(rtstrServerIDStr, names, commonNames);
    if (rc == CERTIFICATE_ERROR_BAD_PARAMETER && cnRc == CERTIFICATE_ERROR_VERIFY_INVALID_NAME &&
        !rtstrServerIDStr.empty()) {
        // A common name refused as unreadable (its length and text differ)
        // is still a name, and not the server's.
        return CERTIFICATE_ERROR_VERIFY_NAME_FAILED;
    }
    return rc;
}

// Walks the chain in order and succeeds at the first certificate that matches a pin; one match is
// enough for the whole chain. The hashes of the others are kept only for the failure report.
long CFileCertificate::verifyCertificatePinPolicy(stack_st_X509* pCertChain) const
{
    CAppLog::LogMessage(Logging::MID_PXNCOMMONCRYPT_I_CERT_PIN_CHECK);
    if (pCertChain == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Certificate chain is NULL");
        return CERTIFICATE_ERROR_BAD_PARAMETER;
    }
    std::map<std::string, std::string> hashesByName;
    for (int i = 0; i < sk_X509_num(pCertChain); ++i) {
        X509* pCert = sk_X509_value(pCertChain, i);
        if (pCert == nullptr) {
            CAPPLOG_DEBUG(DBG_Warning, "X509 certificate got from the chain is NULL");
            continue;
        }
        long rc = 0;
        COpenSSLCertificate cert(rc);
        if (rc == 0) {
            rc = cert.Open(pCert);
        }
        if (rc != 0) {
            CAPPLOG_ERROR_RC("COpenSSLCertificate::COpenSSLCertificate", rc);
            // A certificate that cannot be opened counts as no match; if that holds for all of
            // them, the check fails.
            continue;
        }
        std::string hash;
        std::string commonNames;
        rc = cert.VerifyCertificatePinPolicy(m_lCertificatePins, hash, commonNames);
        if (commonNames.empty()) {
            commonNames = "Indeterminate";
        }
        if (rc == 0) {
            CAppLog::LogMessage(Logging::MID_PXNCOMMONCRYPT_I_CERT_PIN_CHECK_SUCCESS, ("\n" + commonNames).c_str());
            return 0;
        }
        // Certificates with the same name share one entry and the last hash wins. This affects the
        // logged report, not the verdict.
        hashesByName[commonNames] = hash.empty() ? "Indeterminate" : hash;
    }
    std::string report;
    for (const auto& entry : hashesByName) {
        report += "\n" + entry.first + " => " + entry.second;
    }
    CAppLog::LogMessage(Logging::MID_PXNCOMMONCRYPT_E_CERT_PIN_CHECK_FAILURE, report.c_str());
    return CERTIFICATE_ERROR_VERIFY_CERT_PIN_CHECK_FAILED;
}

// Builds a chain from the intermediates and anchors and requires each certificate in it to comply.
// ruiConfirmReason must be 0 on entry, because any bit in it at the end means failure.
long CFileCertificate::verifyFIPSPolicy(uint32_t& ruiConfirmReason) const
{
    std::unique_ptr<STACK_OF(X509), StackFree> candidates(sk_X509_new_null());
    if (!candidates) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    for (STACK_OF(X509)* pSource : {m_pVerifyCerts, m_pTrusted}) {
        for (int i = 0; pSource != nullptr && i < sk_X509_num(pSource); ++i) {
            X509* pCert = sk_X509_value(pSource, i);
            // The candidate stack owns its entries, so each gets an extra reference; if the push
            // fails, that reference is given back at once.
            if (pCert != nullptr && X509_up_ref(pCert) == 1 && sk_X509_push(candidates.get(), pCert) <= 0) {
                X509_free(pCert);
            }
        }
    }
    std::unique_ptr<STACK_OF(X509), StackFree> chain(sk_X509_new_null());
    if (!chain) {
        return CERTIFICATE_ERROR_PROVIDER_ERROR;
    }
    STACK_OF(X509)* pChain = chain.get();
    long rc = COpenSSLCertUtils::GetCertChain(m_pOSSLCert->GetX509(), candidates.get(), pChain);
    if (rc != 0) {
        CAPPLOG_RC(DBG_Warning, "COpenSSLCertUtils::GetCertChain", rc, nullptr);
        // Without a chain, the verdict rests on the leaf alone.
        rc = m_pOSSLCert->IsFIPSCompliant(ruiConfirmReason);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("IsFIPSCompliant", rc);
            return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
        }
    } else {
        for (int i = 0; i < sk_X509_num(chain.get()); ++i) {
            rc = COpenSSLCertificate::IsFIPSCompliant(sk_X509_value(chain.get(), i), ruiConfirmReason);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("COpenSSLCertificate::IsFIPSCompliant", rc);
                return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
            }
        }
    }
    if (ruiConfirmReason != 0) {
        CAPPLOG_DEBUG(DBG_Informational, "COpenSSLCertificate::IsFIPSCompliant reason 0x%08x", ruiConfirmReason);
        return CERTIFICATE_ERROR_NOT_FIPS_COMPLIANT;
    }
    return 0;
}
