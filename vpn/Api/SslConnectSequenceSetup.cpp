// Preparing the connection data for a new host: what an earlier attempt
// left is cleared, the previous conversation with its gateway ends, and the
// address to contact is chosen. A first contact with the host (not the
// repeat of a group change) starts the certificate state over too.
#include "Api/SslConnectSequence.h"

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/ConnectMgr.h"
#include "Api/ConnectMgrData.h"
#include "Api/Preferences/HostProfile.h"
#include "Common/Logging/CAppLog.h"

void SslConnectSequence::StartFreshConnectionData()
{
    if (m.d->mo_ConnectIfc != nullptr) {
        mo_ConnectIfcData.reset();
        m.cleanupSsoData();
    }
    if (m.d->mb_InitialHostContact) {
        m.d->mo_CertChoice->setHadFailure(false);
        mo_ConnectIfcData.clearServerCertHash();
        mo_ConnectIfcData.clearMultiClientCertRequestInfo();
    }
    mo_ConnectIfcData.clearClientAuthCertAccepted();
    mo_ConnectIfcData.setFirstMultiClientCertRequestProcessed(false);
    mb_MultiCertPinPending = false;  // a prompt of an earlier connect no longer counts
    mo_ConnectIfcData.setGUI(m.mo_ClientIfc.isOperatingMode(GUI));
}

void SslConnectSequence::DropPreviousConversation(const std::string& convertedHost)
{
    if (m.d->mo_ConnectIfc != nullptr) {
        if (m.d->mb_ConnectViaAgent) {
            m.mo_AgentIfc.sendAgentConnectIfcRequest(AgentIfc::AgentConnectRequestComplete);
            m.d->mb_ConnectViaAgent = false;
        }
        mo_ConnectIfcData.clearAggAuthData();
        m.resetConnection(true);
    }
    if (m.d->mb_InitialHostContact) {
        mo_ConnectIfcData.clearClientAuthCert();
        CAPPLOG_DEBUG(DBG_Informational, "Resetting client certificate list.");
        m.resetCertRegistration(convertedHost);
    }
}

void SslConnectSequence::ChooseContactAddress(const std::string& host, const HostProfile& entry)
{
    const std::string fqdn = m.getConnectHostFqdn();
    if (host.find(ConnectMgr::RlmTokenTag) != std::string::npos) {
        // A posture token belongs to the exact host text it came with.
        mo_ConnectIfcData.setHost(host);
    } else if (!m.d->mb_InitialHostContact && !fqdn.empty()) {
        mo_ConnectIfcData.setHost(fqdn);
    } else {
        mo_ConnectIfcData.setHost(entry.getHostAddress());
    }
}
