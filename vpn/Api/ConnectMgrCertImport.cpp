// Import of the PKCS#12 that the gateway's enrollment CA sends: the bundle
// goes into the user's stores, a wrong password asks again, and a
// successful import reconnects with the new certificate. The certificate
// choice owns the imported certificate object until the connection is
// reset, because the connection data only points at it.
#include "Api/ConnectMgr.h"
#include "Api/ApplicationRequest.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"

#include "Api/CertObj.h"
#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/LocalRequest.h"
#include "Api/Prompt/PromptEntry.h"
#include "Api/SslConnectSequence.h"
#include "Api/UserPreferences.h"
#include "Common/Logging/CAppLog.h"
#include "Common/i18n/MsgCatalog.h"
#include "errors/CERTSTOREErrors.h"

namespace {

// The gateway to connect to again: the peer's host, with its port when the
// peer has one, since a gateway on another port than 443 is not reached by
// its host alone.
std::string peerHostWithPort(const ConnectIfcData& data)
{
    std::string host = data.getPeerUrlHostFragment();
    if (!data.hasPort() || data.getPort().empty()) {
        return host;
    }
    if (host.find(':') != std::string::npos && host.front() != '[') {
        host = "[" + host + "]";
    }
    return host + ":" + data.getPort();
}

// The steps of an import on the pending local request, which the manager's
// lock guards: its bundle imported (null when there is none to import), its
// password asked for again, a failed import ending the request, and the
// request dropped once it is done with.
struct ImportSteps {
    ConnectMgr& mgr;
    ClientHub& ui;
    ConnectIfcData& data;
    CManualLock& lock;
    std::unique_ptr<LocalRequest>& request;

    std::unique_ptr<CertObj> importPendingBundle(bool bManualImport)
    {
        uint8_t* bundle = nullptr;
        uint32_t length = 0;
        SecureString<std::string> bundlePassword;
        SecureString<std::string> storePassword;
        {
            CAutoLock guard(lock);
            if (request == nullptr) {
                CAPPLOG_DEBUG(DBG_Error, "No Certificate request to process.");
                return nullptr;
            }
            if (bManualImport && request->me_RequestType != RequestType_PKCS12) {
                CAPPLOG_DEBUG(DBG_Error, "only manual PKCS12 import type is supported");
                return nullptr;
            }
            bundle = const_cast<uint8_t*>(request->m_pPKCS12);
            length = request->m_PKCS12Length;
            bundlePassword = request->ms_PKCS12Password;
            storePassword = request->ms_CertStorePassword;
        }
        return std::unique_ptr<CertObj>(
            new CertObj(bundle, length, bundlePassword, storePassword, ConnectMgr::ImportStoresGatewayCA));
    }

    void askImportPassword(bool bundle, bool bManualImport, long status)
    {
        ConnectPromptInfo prompt = mgr.getCertPasswordRequestPrompts(bundle);
        {
            CAutoLock guard(lock);
            request->me_RequestDirection = RequestDirection_Internal;
        }
        CAPPLOG_RC(DBG_Warning, "CertObj::CertObj", status,
                   "Unable to import certificate, store has password, prompting user.");
        if (bManualImport) {
            data.setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
        }
        if (bundle || bManualImport) {
            // The answer goes into the request, and the same reply is
            // imported again with it.
            data.setUserPromptDisplayed();
            ui.setUserPrompt(prompt);
        }
    }

    void failImport(long status, bool bManualImport)
    {
        if (!bManualImport) {
            const char failed[] = "Certificate Enrollment - Certificate import has failed.";
            ui.notice(failed, MsgType_Info, false, false, false, false);
            mgr.errorNotice(failed, false, std::string());
        }
        CAPPLOG_ERROR_RC("CertObj::CertObj", status);
        // Nothing is left to wait for: the attempt ends as a failure.
        mgr.setNotifyAgentOfConnectFailure(ConnectMgr::NOTIFY_AGENT_FAILED);
        dropRequest();
    }

    void dropRequest()
    {
        CAutoLock guard(lock);
        request.reset();
    }
};

}  // namespace

bool ConnectMgr::processCertImport(bool bManualImport)
{
    ImportSteps steps{*this, mo_ClientIfc, connectionData(), d->m_ConnectLock, localRequest()};
    std::unique_ptr<CertObj> imported = steps.importPendingBundle(bManualImport);
    if (imported == nullptr) {
        return false;
    }
    const long status = imported->getLastStatus();
    if (status == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD || status == CERTSTORE_ERROR_BAD_PASSWORD) {
        steps.askImportPassword(status == CERTSTORE_ERROR_BAD_PKCS12_PASSWORD, bManualImport, status);
        return true;
    }
    if (status != 0) {
        steps.failImport(status, bManualImport);
        return false;
    }

    mo_ClientIfc.setLastVpnError(VPNSuccess);
    CertObj* kept = d->mo_CertChoice->adoptImported(std::move(imported), connectionData());
    const std::string thumbprint = kept->getCertThumbprint();
    changeUserPreferences([&thumbprint](UserPreferences& user) { user.setClientCertThumbprint(thumbprint); });
    steps.dropRequest();
    if (bManualImport) {
        mo_ClientIfc.notice("Certificate successfully imported.", MsgType_Info, false, false, false, false);
        return true;
    }
    CAPPLOG_DEBUG(DBG_Informational, "Certificate successfully imported. Attempting to Establish VPN.");
    mo_ClientIfc.notice("Certificate successfully imported. Establishing VPN...", MsgType_Info, false, false, false,
                        false);
    // The application's request goes on with the new attempt; it is taken
    // before the flag is cleared, so the loop never finds it carried by none.
    std::shared_ptr<ApplicationRequest> request = Steps::takeRequest(*this);
    {
        CAutoLock guard(d->m_ConnectLock);
        d->mb_ConnectRequestActive = false;
    }
    // The reply that brought the certificate is still being read: the new
    // request goes once that run has ended.
    d->mo_SslSequence->AfterRun([this, request, host = peerHostWithPort(connectionData())] {
        if (!connectRequest(host, mo_ClientIfc.isUsingEventModel(), true, request)) {
            const char unable[] = "Unable to establish connection with newly imported Certificate.";
            mo_ClientIfc.notice(unable, MsgType_Warn, false, false, false, false);
            CAPPLOG_DEBUG(DBG_Warning, "%s", unable);
            if (request != nullptr) {
                request->endFailed();
            }
        }
    });
    return true;
}

bool ConnectMgr::showLinuxCertWarning()
{
    mo_ClientIfc.notice("Please respond to browser warning notice.", MsgType_Info, false, false, false, false);
    const long status = bannerRequest("Certificate Enrollment - To successfully store your certificate please close "
                                      "all web browser windows before proceeding.\n",
                                      false);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::bannerRequest", status);
        return false;
    }
    return mo_ClientIfc.getUserResponse();
}

bool ConnectMgr::Steps::startGatewayEnrollment(ConnectMgr& m, bool& rNewConnection)
{
    if (!m.showLinuxCertWarning()) {
        CAPPLOG_DEBUG(DBG_Warning, "User rejected the server certificate");
        // The attempt ends here: its teardown (the agent's notice, the
        // session's logout) needs the conversation the reset forgets.
        tearDownFailedAnswer(m, m.connectionData().getURL());
        m.resetConnection(true);
        return false;
    }
    if (m.isAggAuthEnabled()) {
        if (m.d->m_eConnectionType == CONNTYPE_IPSEC) {
            const long status = m.resetConnectMgr();
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::Disconnect", status, nullptr);
            }
            m.d->m_eConnectionType = CONNTYPE_SSL;
            rNewConnection = true;
        } else {
            const long status = m.sendAggAuthLogout(m.onOwner("logout"), "Local CA in use.");
            if (status != 0) {
                CAPPLOG_RC(DBG_Warning, "ConnectMgr::sendAggAuthLogout", status, nullptr);
            }
        }
        // The enrollment exchange runs without aggregate authentication.
        m.connectionData().clearAggAuthData();
        m.connectionData().setAggAuthFlag(std::string());
        CAutoLock guard(m.d->m_ConnectLock);
        m.aggAuth().m_strInUseFlag.clear();
    }
    m.connectionData().setOpcode(ConnectIfcData::CONNECTIFCDATA_OP_GET);
    m.connectionData().setLocation(m.connectionData().getEnrollmentCAHref());
    CAutoLock guard(m.d->m_ConnectLock);
    m.localRequest() = std::make_unique<LocalRequest>(RequestType_PKCS12);
    return true;
}
