// Applying the agent's answer to a connect notice to the connection record.
#include "Api/ConnectIfc.h"

STATUSCODE ConnectIfc::processNotifyAgentConnectResponse(bool, CNotifyAgentPreTunnelTlv::CONNECT_STOP_REASON,
                                                         const std::string&, const std::string&, const std::string&,
                                                         const std::string&, const std::string&, bool, bool, bool,
                                                         ConnectIfcData&)
{
    return CONNECTIFC_ERROR_NOT_IMPLEMENTED;
}
