#pragma once
// What the gateway exchange asks of the connection manager. The transport
// calls OnPeerCertVerificationError (inherited) during a handshake. Apart
// from ConnectIfc.h so that the manager can be declared without the
// exchange object and its connection record.
#include <string>

#include "Api/ITransportCB.h"
#include "StatusCode.h"

class IConnectIfcCB : public ITransportCB {
public:
    ~IConnectIfcCB() override = default;
    // A redirect leads to another host: tell the agent, apply its answer to
    // the connection record (processNotifyAgentConnectResponse) and, when the
    // agent lets the connection go on, renew the aggregate-auth init
    // document. 0 goes on; CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT stops the
    // redirect; any other code is logged and passed over.
    virtual STATUSCODE NotifyAgentOfConnectHostCB(const std::string& tstrHostAddress, bool bDetermineProxy) = 0;
    // The user message shown when the agent reports a captive portal.
    virtual std::string GetCaptivePortalDetectedMsg() = 0;
};
