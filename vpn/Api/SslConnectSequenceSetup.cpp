// Preparing the connection data for a new host: what an earlier attempt
// left is cleared, the previous conversation with its gateway ends, and the
// address to contact is chosen. A first contact with the host (not the
// repeat of a group change) starts the certificate state over too.
#include "Api/SslConnectSequence.h"

#include "Api/ClientCertChoice.h"
#include "Api/ClientHub.h"
#include "Api/Preferences/HostProfile.h"
#include "Common/Logging/CAppLog.h"

void SslConnectSequence::StartFreshConnectionData()
{
    if (m.hasConnectIfc()) {
        mo_ConnectIfcData.reset();
        m.cleanupSsoData();
    }
    if (m.isInitialHostContact()) {
        m.setClientCertFailure(false);
        mo_ConnectIfcData.clearServerCertHash();
        mo_ConnectIfcData.clearMultiClientCertRequestInfo();
    }
    mo_ConnectIfcData.clearClientAuthCertAccepted();
    mo_ConnectIfcData.setFirstMultiClientCertRequestProcessed(false);
    mb_MultiCertPinPending = false;  // a prompt of an earlier connect no longer counts
    mo_ConnectIfcData.setGUI(m.client().isOperatingMode(GUI));
}

void SslConnectSequence::DropPreviousConversation(const std::string& convertedHost)
{
    if (m.hasConnectIfc()) {
        m.releaseConnectViaAgent();
        mo_ConnectIfcData.clearAggAuthData();
        m.resetConnection(true);
    }
    if (m.isInitialHostContact()) {
        mo_ConnectIfcData.clearClientAuthCert();
        CAPPLOG_DEBUG(DBG_Informational, "Resetting client certificate list.");
        m.resetCertRegistration(convertedHost);
    }
}

void SslConnectSequence::ChooseContactAddress(const std::string& host, const HostProfile& entry)
{
    const std::string fqdn = m.connectHostFqdn();
    if (m.carriesPostureToken(host)) {
        // A posture token belongs to the exact host text it came with.
        mo_ConnectIfcData.setHost(host);
    } else if (!m.isInitialHostContact() && !fqdn.empty()) {
        mo_ConnectIfcData.setHost(fqdn);
    } else {
        mo_ConnectIfcData.setHost(entry.getHostAddress());
    }
}
