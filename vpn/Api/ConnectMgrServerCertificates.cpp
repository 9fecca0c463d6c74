// What happens to a gateway certificate the stores did not verify cleanly:
// findings nobody may accept, modes and policies that never ask, the
// blocked-server notice, and the question to the user with its optional
// import. An accepted certificate is remembered by its SHA-1 thumbprint in
// the connection data, so later requests of the same conversation pass
// silently while a new connect asks again.
#include <memory>

#include "Api/ApiCert.h"
#include "Api/CertObj.h"
#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/PreferenceMgr.h"
#include "Api/ServerTrustPolicy.h"
#include "CertStoreTypes.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Logging/LoggingMessages.h"
#include "Common/Xml/LocalQVPolicyInfo.h"
#include "CommonCrypt/Certificates/CCertStore.h"
#include "errors/CERTIFICATEErrors.h"
#include "errors/CONNECTMGRErrors.h"
#include "errors/PREFERENCEMGRErrors.h"

namespace {

// The local policy in force as the trust decision reads it; one that cannot
// be read is the most restrictive policy.
ServerTrust::PolicySnapshot localPolicySnapshot()
{
    STATUSCODE policyStatus = 0;
    const LocalQVPolicyInfo policy = PreferenceMgr::LocalPolicyInForce(policyStatus);
    if (policyStatus != 0) {
        CAPPLOG_RC(DBG_Warning, "PreferenceMgr::getLocalPolicyInfo", policyStatus,
                   "The local policy cannot be read; the most restrictive policy applies");
    }
    return ServerTrustPolicy::Of(policy);
}

// True, and the reason logged, when the verdict refuses. Strict trust is named before
// always-on when both hold.
bool refusedAndLogged(const ServerTrust::Verdict& verdict)
{
    if (verdict.outcome != ServerTrust::Outcome::Refused) {
        return false;
    }
    const ServerTrust::Refusal shown =
        (verdict.grounds & ServerTrust::GroundStrictTrust) != 0 ? ServerTrust::Refusal::StrictTrust : verdict.refusal;
    CAPPLOG_DEBUG(DBG_Error, "%s", ServerTrust::ReasonText(shown));
    return true;
}

// Whether the user's preferences block untrusted servers, logged with the
// host. A setting that cannot be read blocks: trust is never widened by a
// fault.
bool blocksUntrustedServers(PreferenceMgr& prefs, const std::string& host)
{
    bool block = true;
    std::string blockValue;
    const long readStatus = prefs.getPreferenceValue(BlockUntrustedServers, blockValue);
    if (readStatus != 0) {
        CAPPLOG_ERROR_RC("PreferenceMgr::getPreferenceValue", readStatus);
    } else {
        block = (blockValue == "true");
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_I_UNTRUSTED_SERVER, host.c_str(), block ? "block" : "allow");
    return block;
}

long refuseBlockedServer(ConnectMgr& mgr, const std::string& host)
{
    const long status = mgr.showServerCertBlockedError(host);
    if (status != 0) {
        return status;
    }
    // An unblock answer counts from the next attempt on.
    return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
}

// The question to the user, unless this conversation accepted the same
// certificate before or (where an import may be offered) the server store
// holds it; an accepted one is remembered by its thumbprint.
long askUserToTrust(ConnectMgr& mgr, ConnectIfcData& data, const std::string& host, uint32_t reasons,
                    const std::vector<uint8_t>& certificateDER, bool allowImport)
{
    ApiCert certificates;
    std::string thumbprint;
    long status = certificates.GetFingerprint(certificateDER, thumbprint, HASH_SHA1);
    if (status != 0) {
        return status;
    }
    if (!thumbprint.empty() && thumbprint == data.getServerCertThumbprint()) {
        return 0;
    }
    if (allowImport && certificates.FindServerCert(certificateDER)) {
        return 0;
    }
    bool accept = false;
    bool import = false;
    status = mgr.askUserVerifyCert(host, certificateDER, reasons, allowImport, accept, import);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::askUserVerifyCert", status);
        return status;
    }
    if (!accept) {
        return CERTIFICATE_ERROR_USER_DECLINED_UNTRUSTED_CERT_ACCEPTANCE;
    }
    if (allowImport && import) {
        status = certificates.ImportServerCert(certificateDER);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ApiCert::ImportServerCert", status);
            return status;
        }
    }
    data.setServerCertThumbprint(thumbprint);
    return 0;
}
}  // namespace

std::map<uint32_t, CertConfirmReason>& ConnectMgr::createCertConfirmEnumMap()
{
    static std::map<uint32_t, CertConfirmReason> map;
    map[CERT_CONFIRM_UNSPECIFIED] = CertConfirmReason_Unspecified;
    map[CERT_CONFIRM_NAME_MISMATCH] = CertConfirmReason_NameMismatch;
    map[CERT_CONFIRM_EXPIRED] = CertConfirmReason_Expired;
    map[CERT_CONFIRM_NOT_YET_VALID] = CertConfirmReason_NotValidYet;
    map[CERT_CONFIRM_UNTRUSTED] = CertConfirmReason_UntrustedSource;
    map[CERT_CONFIRM_WRONG_PURPOSE] = CertConfirmReason_InvalidUse;
    map[CERT_CONFIRM_REVOKED] = CertConfirmReason_Revoked;
    map[CERT_CONFIRM_MALFORMED] = CertConfirmReason_Malformed;
    map[CERT_CONFIRM_NOT_FIPS] = CertConfirmReason_NotFipsCompliant;
    map[CERT_CONFIRM_INVALID_DATE] = CertConfirmReason_InvalidateDate;
    map[CERT_CONFIRM_SIGNATURE_ALGORITHM] = CertConfirmReason_SignatureAlgorithm;
    map[CERT_CONFIRM_KEY_SIZE] = CertConfirmReason_KeySize;
    return map;
}

const std::map<uint32_t, CertConfirmReason> ConnectMgr::sm_certConfirmEnumMap = ConnectMgr::createCertConfirmEnumMap();

std::list<CertConfirmReason> ConnectMgr::GetCertConfirmReasonEnums(uint32_t findings)
{
    std::list<CertConfirmReason> reasons;
    for (const auto& entry : sm_certConfirmEnumMap) {
        if ((findings & entry.first) != 0) {
            reasons.push_back(entry.second);
        }
    }
    return reasons;
}

STATUSCODE ConnectMgr::OnPeerCertVerificationError(const std::string& host, uint32_t reasons,
                                                   const std::vector<uint8_t>& certificateDER)
{
    CCertStore::LogConfirmReasonStrings(reasons, true);
    ServerTrust::Evidence evidence;
    evidence.source = ServerTrust::Source::Reported;
    evidence.findings = reasons;
    ServerTrust::Modes modes;
    modes.startBeforeLogon = mo_ClientIfc.isOperatingMode(StartBeforeLogon);
    // What the findings and the logon screen decide needs no preference.
    if (refusedAndLogged(ServerTrust::Decide(evidence, ServerTrust::PolicySnapshot(), modes))) {
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to get PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    modes.alwaysOn = [this] { return mo_ClientIfc.isOperatingMode(AlwaysOnVpn); };
    const ServerTrust::Verdict verdict = ServerTrust::Decide(evidence, localPolicySnapshot(), modes);
    if (refusedAndLogged(verdict)) {
        return CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED;
    }
    if (blocksUntrustedServers(*prefs, host)) {
        return refuseBlockedServer(*this, host);
    }
    return askUserToTrust(*this, connectionData(), host, reasons, certificateDER, verdict.importOffered);
}

long ConnectMgr::askUserVerifyCert(const std::string& serverName, const std::vector<uint8_t>&, uint32_t findings,
                                   bool allowImport, bool& accept, bool& import)
{
    accept = false;
    import = false;
    const std::list<std::string> texts = CCertStore::GetConfirmReasonStrings(findings, true);
    mo_ClientIfc.setCertWarning(serverName, texts, allowImport);
    const long status = waitForUserResponse();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::waitForUserResponse", status);
        return status;
    }
    accept = mo_ClientIfc.getUserResponse();
    import = mo_ClientIfc.getCertImportResponse();
    return 0;
}

long ConnectMgr::showServerCertBlockedError(const std::string& serverName)
{
    mo_ClientIfc.setCertBlocked(serverName);
    long status = waitForUserResponse();
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::waitForUserResponse", status);
        return status;
    }
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "unexpected: no PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    if (mo_ClientIfc.getUserResponse()) {
        // Set and written in one step: a reload beside it cannot leave the
        // file written without the user's answer.
        bool updated = false;
        PreferenceMgr* pPrefs = prefs;
        status = pPrefs->changeAndSavePreferences(User, [pPrefs, &updated]() -> STATUSCODE {
            const STATUSCODE changed = pPrefs->updatePreference(BlockUntrustedServers, "false", false);
            updated = changed == 0;
            return changed;
        });
        if (status != 0) {
            CAPPLOG_ERROR_RC(updated ? "PreferenceMgr::savePreferences" : "PreferenceMgr::updatePreference", status);
            return status;
        }
    }
    return 0;
}

long ConnectMgr::importServerCert(std::vector<unsigned char> certificateDER)
{
    ApiCert certificates;
    const long status = certificates.ImportServerCert(certificateDER);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ApiCert::ImportServerCert", status);
    }
    return status;
}

long ConnectMgr::verifyServerCert(const std::string& serverName, const std::vector<unsigned char>& serverCertPKCS7,
                                  eCertContextID certContextID, uint32_t& findings)
{
    findings = 0;
    CInstanceSmartPtr<PreferenceMgr> prefs(PreferenceMgr::acquireInstance());
    if (prefs == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "Failed to get PreferenceMgr instance");
        return PREFERENCEMGR_ERROR_NO_INSTANCE;
    }
    const ServerTrust::PolicySnapshot policy = localPolicySnapshot();
    ApiCert certificates;
    unsigned int reasons = 0;
    ServerTrust::Evidence evidence;
    evidence.status = certificates.VerifyServerCertificate(
        serverCertPKCS7, certContextID, serverName.c_str(), reasons,
        static_cast<eCertVerifyRevocationType>(ServerTrust::RevocationType(policy)), true);
    evidence.findings = reasons;
    findings = reasons;
    // Modes and policy are left to the question below, which names them in
    // its own words after the findings.
    const ServerTrust::Verdict verdict = ServerTrust::Decide(evidence, ServerTrust::PolicySnapshot(), ServerTrust::Modes());
    if (verdict.outcome == ServerTrust::Outcome::Trusted) {
        return 0;
    }
    if (verdict.refusal == ServerTrust::Refusal::Verification) {
        CAPPLOG_ERROR_RC("ApiCert::VerifyServerCertificate", verdict.status);
        return verdict.status;
    }
    if (verdict.refusal == ServerTrust::Refusal::Unrecoverable) {
        CAPPLOG_DEBUG(DBG_Error, "%s", ServerTrust::ReasonText(verdict.refusal));
        return CONNECTMGR_ERROR_INVALID_CERT;
    }
    std::vector<unsigned char> der;
    long status = certificates.GetServerCertificate(serverCertPKCS7, der);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ApiCert::GetServerCertificate", status);
        return status;
    }
    IConnectIfcCB& callbacks = *this;
    status = callbacks.OnPeerCertVerificationError(serverName, findings, der);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::OnPeerCertVerificationError", status);
        return status;
    }
    CAppLog::LogMessage(Logging::MID_PXNAPI_W_CLEARED_PRIVILEGED_CLIENT_CERTS_DUE_TO_POLICY);
    // Machine certificates are privileged: a gateway the stores did not vouch
    // for never sees them for the rest of this connect.
    d->mo_CertChoice->candidates().remove_if(
        [](CertObj* candidate) { return candidate != nullptr && (candidate->GetStoreType() & CERT_STORE_MACHINE_MASK) != 0; });
    return 0;
}
