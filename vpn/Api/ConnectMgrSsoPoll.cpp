// The browser sign-on login as the answer to a LEGACY_SINGLESIGNON prompt:
// open the gateway's login page with the session hash in it, then poll the
// gateway with the session id until the browser login has finished or the
// deadline has passed.
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/ConnectMgrSteps.h"
#include "Api/DirectModelAttempts.h"

#include "Api/ClientHub.h"
#include "Api/ConnectIfcData.h"
#include "Api/Prompt/ConnectPromptInfo.h"
#include "Api/SslConnectSequence.h"
#include "Api/SsoBrowserLogin.h"
#include "Api/xml/AggAuth.h"
#include "Common/Logging/CAppLog.h"
#include "TestSeams.h"
#include "errors/CONNECTMGRErrors.h"

namespace {

// How long the user has to finish the browser login.
const uint64_t kSsoPollDeadlineMs = 120000;

}  // namespace

void ConnectMgr::Steps::startSsoBrowserLogin(ConnectMgr& m, ConnectPromptInfo& connectPromptInfo,
                                             const CredentialList& credentials)
{
    std::string algorithm;
    long status = m.getHashAlgorithmString(algorithm);
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::getHashAlgorithmString", status);
        m.mo_ClientIfc.notice("Authentication Failure (Secure Algorithm selection failure). Please contact your "
                              "administrator.",
                              MsgType_Info, false, false, false, false);
        m.cancelUserAuth(m.mo_ClientIfc.isUsingEventModel());
        return;
    }
    status = m.launchDefaultBrowser(m.getSsoLoginUrl(connectPromptInfo));
    if (status != 0) {
        CAPPLOG_ERROR_RC("ConnectMgr::launchDefaultBrowser", status);
        if (status != CONNECTMGR_ERROR_BROWSER_NOT_ALLOWED_AT_LOGON_SCREEN) {
            m.mo_ClientIfc.notice("Browser required for authentication failed to launch properly. Restart or "
                                  "change default browser.",
                                  MsgType_Info, false, false, false, false);
        }
        m.cancelUserAuth(m.mo_ClientIfc.isUsingEventModel());
        return;
    }
    m.connectionData().setSsoAuthPollExpireTime(static_cast<unsigned long>(TestSeams::ScaledMs(kSsoPollDeadlineMs)));
    {
        // The poll document carries the session id: it lives only in the
        // connection data, which wipes it once sent.
        const AggAuthDocument poll = m.aggAuth().CreateAuthPollXML(m.connectionData().getSsoSessionIdBase64(),
                                                                   m.connectionData().getSsoSessionIdHashBase64(),
                                                                   algorithm, credentials);
        if (poll.refused()) {
            m.tellRequestRefused(poll.refusedField);
            m.cancelUserAuth(m.mo_ClientIfc.isUsingEventModel());
            return;
        }
        m.connectionData().setAggAuthRequest(poll);
    }
    m.activateConnectEvent(CEID_SSO_AUTH_POLL_REQUEST);
    m.mo_ClientIfc.setState(SSOPOLLING, m.mo_ClientIfc.getCurrentState(), VPNSS_NORMAL, false, true);
}

long ConnectMgr::resendAuthPollRequest()
{
    // In the direct model the poll runs on the caller's thread: a request
    // made while its reply is read starts once the poll has ended.
    directmodel::OuterStep outer(*this);
    OwnerStep owner(*this);
    if (connectionData().isSsoAuthPollTimeExpired()) {
        mo_ClientIfc.notice("Your browser authentication was not completed in the required time. Please try to "
                            "connect again.",
                            MsgType_Warn, true, false, false, false);
        cancelUserAuth(mo_ClientIfc.isUsingEventModel());
        return 0;
    }
    mo_ClientIfc.notice("Checking status of browser based authentication...", MsgType_Info, true, true, false, false);
    switch (d->m_eConnectionType.load()) {
    case CONNTYPE_SSL: {
        const long status = doConnectIfcConnect(true);
        if (status != 0) {
            CAPPLOG_ERROR_RC("ConnectMgr::doConnectIfcConnect", status);
            return status;
        }
        break;
    }
    case CONNTYPE_IPSEC: {
        ConnectPromptInfo copy = mo_ClientIfc.getConnectPromptInfo();
        sendResponseIkev2(copy);
        return 0;
    }
    default:
        CAPPLOG_DEBUG(DBG_Warning, "Unknown Connection Type (%d)", static_cast<int>(d->m_eConnectionType.load()));
        break;
    }
    if (d->mo_SslSequence->RunPollReply()) {
        return 0;
    }
    return Steps::endFailedPoll(*this);
}

long ConnectMgr::Steps::endFailedPoll(ConnectMgr& m)
{
    if (m.d->mo_Sso->isPollTimerRunning()) {
        return 0;  // the gateway said again "auth-pending"
    }
    // The agent's one end notice, unless a failed start on the poll's reply
    // told it already. The cancel below finds the attempt torn down and says
    // nothing more to the agent.
    const long failed = tearDownFailedAnswer(m, m.connectionData().getURL());
    m.resetConnection(true);
    CAPPLOG_DEBUG(DBG_Error, "ConnectMgr::processIfcData failed");
    m.cancelUserAuth(m.mo_ClientIfc.isUsingEventModel());
    return failed;
}
