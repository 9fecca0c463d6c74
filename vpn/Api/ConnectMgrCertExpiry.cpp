// The client certificate beyond one authentication: the warning that it
// expires within the profile's threshold (after a tunnel start, and when the
// agent names a certificate), and the get-certificate choice a prompt offers
// when the profile allows manual enrollment. The threshold is always the
// default host's, so one profile setting covers every host it lists.
#include "Api/ConnectMgr.h"

#include "Api/CertObj.h"
#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/Preferences/CertificateEnrollment.h"
#include "Api/Preferences/HostInitSettings.h"
#include "Api/ProfileMgr.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CIpcMessage.h"

namespace {

// Points into the snapshot, which the caller holds while it reads.
const CertificateEnrollment* enrollmentOf(const std::shared_ptr<const ProfileMgr>& profiles, const std::string& host)
{
    const HostInitSettings* settings = profiles == nullptr ? nullptr : profiles->getHostInitSettings(host, false);
    return settings == nullptr ? nullptr : settings->getCertificateEnrollment();
}

}  // namespace

bool ConnectMgr::isCertExpiringWithinThreshold(CertObj* pCert, long& rDaysLeft)
{
    if (pCert == nullptr) {
        return false;
    }
    rDaysLeft = static_cast<long>(pCert->getDaysUntilExpired());
    if (rDaysLeft < 0) {
        CAPPLOG_DEBUG(DBG_Informational, "Certificate is expired");
        return false;
    }
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    const CertificateEnrollment* enrollment = enrollmentOf(profiles, mo_ClientIfc.getDefaultHostName());
    if (enrollment == nullptr) {
        return false;
    }
    // A threshold of 0 still fires on the certificate's last day.
    return enrollment->GetExpirationThreshold() >= rDaysLeft;
}

bool ConnectMgr::displayGetCertFromExpirationThreshold()
{
    CertObj* cert = connectionData().getClientAuthCert();
    long daysLeft = 0;
    return connectionData().isClientAuthCertNeeded() && cert != nullptr &&
           !connectionData().hasClientAuthCertFailed() && isCertExpiringWithinThreshold(cert, daysLeft);
}

void ConnectMgr::warnClientCertExpiry(CertObj* pCert)
{
    long daysLeft = 0;
    if (!isCertExpiringWithinThreshold(pCert, daysLeft)) {
        return;  // an expired certificate was logged there
    }
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    const CertificateEnrollment* enrollment = enrollmentOf(profiles, mo_ClientIfc.getDefaultHostName());
    if (enrollment == nullptr || enrollment->HasSCEPData()) {
        // With enrollment data the renewal runs without the user.
        return;
    }
    errorNotice("Your VPN client certificate will expire in " + std::to_string(daysLeft) + " days.", false,
                std::string());
}

void ConnectMgr::updateConnectPromptForManualSCEP(const std::string& host, ConnectPromptInfo& connectPromptInfo)
{
    const std::shared_ptr<const ProfileMgr> profiles = getProfileMgr();
    const CertificateEnrollment* enrollment = enrollmentOf(profiles, host);
    if (enrollment == nullptr || !enrollment->HasSCEPData() || !enrollment->GetDisplayGetCertButton()) {
        return;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Found SCEP profile data, enabling get cert button");
    connectionData().setEnrollmentCAHref(std::string());
    connectPromptInfo.setHasEnrollmentCA(true);
}

long ConnectMgr::processWarnCertExpiryIpcMessage(CIpcMessage& message)
{
    long status = 0;
    CApiCommandTlv command(status, message, MESSAGE_ID_API_CMD_WARN_CERT_EXPIRY);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv", status);
        return status;
    }
    std::string thumbprint;
    status = command.GetStringParam(thumbprint);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CApiCommandTlv::GetStringParam", status);
        return status;
    }
    CertObj cert(thumbprint, CertObj::ClientCertificate, false);
    status = cert.getLastStatus();
    if (status != 0) {
        // The agent's text is shown only as far as a thumbprint goes.
        CAPPLOG_RC(DBG_Error, "CertObj::CertObj", status, "failed to retrieve client certificate with thumbprint %.40s",
                   thumbprint.c_str());
        return status;
    }
    warnClientCertExpiry(&cert);
    return 0;
}
