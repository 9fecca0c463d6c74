/*
 * Turns the result of checking a server certificate into an outcome: trusted, refused with a
 * reason, or a question for the user. VerifyChain gathers the evidence through CCertHelper, using
 * the stores and revocation mode the policy yields, and passes it to Decide, which applies the
 * rules. Failures before the verification itself bypass Decide and come back as Verification
 * refusals. The verdict carries the opened leaf and its DER bytes out to the caller, and nothing
 * is kept here between calls.
 */
#include "CommonCrypt/Certificates/ServerTrust.h"

#include <openssl/x509_vfy.h>

#include "CertStoreTypes.h"
#include "CertificateTypes.h"
#include "Common/Logging/CAppLog.h"
#include "CommonCrypt/Certificates/CCertHelper.h"
#include "CommonCrypt/Certificates/CCertStore.h"

namespace ServerTrust {

namespace {

// Copies only the findings out of the evidence; a caller that has a status or grounds to report
// must set them on the returned verdict itself.
Verdict refused(Refusal why, const Evidence& evidence)
{
    Verdict verdict;
    verdict.outcome = Outcome::Refused;
    verdict.refusal = why;
    verdict.findings = evidence.findings;
    return verdict;
}

}  // namespace

// The order of the tests is the rule: an unrecoverable status first, then findings nobody may
// accept, then the modes and policy that forbid asking. AskUser is what remains when none of them
// applies.
Verdict Decide(const Evidence& evidence, const PolicySnapshot& policy, const Modes& modes)
{
    const uint32_t findings = evidence.findings;
    if (evidence.source == Source::Verified) {
        if (evidence.status == 0 && findings == 0) {
            Verdict verdict;
            verdict.outcome = Outcome::Trusted;
            return verdict;
        }
        // A recoverable status does not end the decision here; the findings and the modes below
        // settle it.
        if (evidence.status != 0 && !CCertStore::IsRecoverableStatus(evidence.status)) {
            Verdict verdict = refused(Refusal::Verification, evidence);
            verdict.status = evidence.status;
            return verdict;
        }
    }
    // A verification naming only what nobody can judge (an invalid date
    // alone) leaves nothing to ask about.
    const bool nothingAskable = evidence.source == Source::Verified && (findings & CERT_CONFIRM_ASK_USER_MASK) == 0;
    // For a source other than Verified, only the unrecoverable bits refuse here. With no findings
    // at all, the decision moves on to the grounds.
    if (findings != 0 && (nothingAskable || (findings & CERT_CONFIRM_UNRECOVERABLE_MASK) != 0)) {
        return refused(Refusal::Unrecoverable, evidence);
    }

    // Grounds collects the reasons that forbid asking, while the refusal names just the first in
    // precedence: with always-on and strict trust both set, why is AlwaysOn and grounds holds both
    // bits.
    unsigned grounds = 0;
    grounds |= modes.startBeforeLogon ? GroundStartBeforeLogon : 0u;
    // alwaysOn is a callback that may be empty, which counts as off. It is not called at all under
    // start before logon, so that ground never appears together with GroundAlwaysOn.
    if (!modes.startBeforeLogon && modes.alwaysOn && modes.alwaysOn()) {
        grounds |= GroundAlwaysOn;
    }
    grounds |= policy.strictTrust ? GroundStrictTrust : 0u;
    Refusal why = Refusal::None;
    if ((grounds & GroundStartBeforeLogon) != 0) {
        why = Refusal::StartBeforeLogon;
    } else if ((grounds & GroundAlwaysOn) != 0) {
        why = Refusal::AlwaysOn;
    } else if ((grounds & GroundStrictTrust) != 0) {
        why = Refusal::StrictTrust;
    } else if (!modes.canAsk) {
        // Reached only when no ground was found, so this refusal carries grounds of 0.
        why = Refusal::NoOneToAsk;
    }
    if (why != Refusal::None) {
        Verdict verdict = refused(why, evidence);
        verdict.grounds = grounds;
        return verdict;
    }

    Verdict verdict;
    verdict.outcome = Outcome::AskUser;
    verdict.findings = findings;
    // Only a certificate whose one fault is its unknown issuer may become
    // trusted for good; a policy that restricts the server stores keeps the
    // user's store out of it.
    verdict.importOffered =
        (findings & ~static_cast<uint32_t>(CERT_CONFIRM_UNTRUSTED)) == 0 && !policy.restrictServerCertStore;
    return verdict;
}

uint32_t AllowedStores(const PolicySnapshot& policy)
{
    // Exclusions are taken away last, so they win over either base set: an excluded 0x400 removes
    // CERT_STORE_PEM_USER even from CERT_STORE_ALL.
    const uint32_t stores = policy.restrictServerCertStore ? CERT_STORE_MACHINE_MASK : CERT_STORE_ALL;
    return stores & ~policy.excludedStores;
}

int RevocationType(const PolicySnapshot& policy)
{
    return policy.ocspRevocation ? CERT_VERIFY_REVOCATION_TRUE : CERT_VERIFY_REVOCATION_FALSE;
}

Verdict VerifyChain(X509_STORE_CTX* pStoreCtx, const ChainRequest& request)
{
    Evidence failure;
    long rc = 0;
    // The constructor reports failure through rc, so rc must be checked before the helper is used.
    CCertHelper helper(rc, AllowedStores(request.policy), request.userName);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper", rc);
        failure.status = rc;
        Verdict verdict = refused(Refusal::Verification, failure);
        verdict.status = rc;
        return verdict;
    }
    unsigned int derLength = 0;
    unsigned char* pDER = nullptr;
    // The certificate still belongs to the store context (get0 takes no reference) and must not be
    // freed here.
    rc = CCertHelper::X509ToDER(X509_STORE_CTX_get0_cert(pStoreCtx), derLength, pDER);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::X509ToDER", rc);
        Verdict verdict = refused(Refusal::Verification, failure);
        verdict.status = rc;
        return verdict;
    }
    // Copied before pDER is released below, because the verdict hands these bytes to the caller.
    std::vector<uint8_t> der(pDER, pDER + derLength);
    CCertificate* pLeaf = nullptr;
    rc = helper.OpenCertificate(derLength, pDER, pLeaf);
    delete[] pDER;
    std::unique_ptr<CCertificate> leaf(pLeaf);
    // Moves the leaf and its bytes into the verdict, so it may run once and its result must be
    // returned straight away. The leaf can be null here, and verified is left unset.
    auto early = [&](long status) {
        Verdict verdict = refused(Refusal::Verification, failure);
        verdict.status = status;
        verdict.leafOpened = true;
        verdict.leaf = std::move(leaf);
        verdict.leafDer = std::move(der);
        return verdict;
    };
    if (rc != 0 || !leaf) {
        CAPPLOG_ERROR_RC("CCollectiveCertStore::OpenCertificate", rc);
        return early(rc);
    }
    // The pins go in before the verification; if they cannot be set, the chain is refused without
    // being verified.
    rc = helper.SetCertificatePinList(request.pins);
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CCertHelper::SetCertificatePinList", rc);
        return early(rc);
    }

    Evidence evidence;
    std::string thumbprint;
    unsigned int findings = 0;
    evidence.status = helper.VerifyServerCertificate(
        pStoreCtx, CERT_CONTEXT_SSL, request.host.c_str(), thumbprint, findings,
        static_cast<eCertVerifyRevocationType>(RevocationType(request.policy)), true, CERT_STORE_ALL);
    evidence.findings = findings;
    Verdict verdict = Decide(evidence, request.policy, request.modes);
    if (verdict.outcome == Outcome::Trusted) {
        CAPPLOG_DEBUG(DBG_Informational, "Return success from VerifyServerCertificate");
    } else if (verdict.refusal == Refusal::Verification) {
        CAPPLOG_ERROR_RC("CCertHelper::VerifyServerCertificate", evidence.status);
    }
    // Set whatever Decide chose, so a refusal or a question also carries the certificate and
    // thumbprint.
    verdict.leafOpened = true;
    verdict.verified = true;
    verdict.thumbprint = thumbprint;
    verdict.leaf = std::move(leaf);
    verdict.leafDer = std::move(der);
    return verdict;
}

// Returns string literals the caller must not free. Verification, NoOneToAsk and None give an
// empty string, never null.
const char* ReasonText(Refusal refusal)
{
    switch (refusal) {
    case Refusal::Unrecoverable:
        return "An unrecoverable error has been encountered with the received server certificate";
    case Refusal::StartBeforeLogon:
        return "The user may not accept server certificate when in start before logon";
    case Refusal::AlwaysOn:
        return "An untrusted certificate was received while in always-on mode.";
    case Refusal::StrictTrust:
        return "An Untrusted Certificate was received while in strict certificate trust mode";
    default:
        return "";
    }
}

}  // namespace ServerTrust
