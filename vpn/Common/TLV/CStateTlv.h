#pragma once
// The agent's state of the VPN and of the network: the user's session, the
// management tunnel, a list of tunnels, the network environment and the
// web-security service. Every attribute is optional to a reader.
#include <string>

#include "AgentStateTypes.h"
#include "Common/TLV/CIPCTLV.h"
#include "ProtocolTypes.h"
#include "VpnSessionState.h"

class CStateTlv : public CIPCTLV {
public:
    enum TLV_TYPE : unsigned short {
        TYPE_SESSION_STATE = 1,
        TYPE_TUNNEL_COUNT = 2,
        TYPE_ACTIVE_TUNNEL_INDEX = 3,
        // Occurrence i of the next four describes tunnel i.
        TYPE_TUNNEL_STATE = 4,
        TYPE_TUNNEL_PROTOCOL_VERSION = 5,
        TYPE_TUNNEL_PROTOCOL_CIPHER = 6,
        TYPE_TUNNEL_COMPR_ALGORITHM = 7,
        TYPE_AGGREGATE_TUNNEL_STATE = 8,
        TYPE_NETENV_STATE = 9,
        TYPE_NETCTRL_STATE = 10,
        TYPE_NETWORK_TYPE = 11,
        TYPE_QMU_STATUS = 12,
        TYPE_QMU_HOST_ADDR = 13,  // string
        TYPE_SESSION_SUBSTATE = 14,
        TYPE_MGMT_TUN_SESSION_STATE = 15,
        TYPE_MGMT_TUN_SESSION_SUBSTATE = 16,
        TYPE_USER_TUNNEL_STATE_ONLY = 17,  // byte flag
        TYPE_MGMT_TUN_SG_HOST_NAME = 18,   // string
        TYPE_QV_BROWSER_FOR_CP_REMEDIATION = 19,  // byte flag
    };

    explicit CStateTlv(long& rStatus);
    // A state request.
    CStateTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB);
    // The state message answering a request.
    CStateTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo);
    // A received state message: id 15 and type 4 only.
    CStateTlv(long& rStatus, const CIpcMessage& rIpcMessage);

    long setSessionState(STATE state);
    long getSessionState(STATE& state) const;
    long setTunnelCount(unsigned int count);
    long getTunnelCount(unsigned int& count) const;
    long setActiveTunnelIndex(unsigned int index);
    long getActiveTunnelIndex(unsigned int& index) const;

    long addTunnelState(STATE state);
    long getTunnelState(unsigned int index, STATE& state) const;
    long addTunnelProtocolVersion(ProtocolVersion version);
    long getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const;
    long addTunnelProtocolCipher(ProtocolCipher cipher);
    long getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const;
    long addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm);
    long getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const;

    long setAggregateTunnelState(STATE state);
    long getAggregateTunnelState(STATE& state) const;
    long setNetEnvState(NETENV_STATE state);
    long getNetEnvState(NETENV_STATE& state) const;
    long setNetCtrlState(NETCTRL_STATE state);
    long getNetCtrlState(NETCTRL_STATE& state) const;
    long setNetType(NETWORK_TYPE type);
    long getNetType(NETWORK_TYPE& type) const;

    long SetQMUStatus(QMU_STATUS status);
    long GetQMUStatus(QMU_STATUS& status) const;
    // An empty address is refused.
    long SetQMUHostAddr(const std::string& address);
    long GetQMUHostAddr(std::string& address) const;

    long setSessionSubState(VPNCON_SUBSTATE subState);
    long getSessionSubState(VPNCON_SUBSTATE& subState) const;
    long setMgmtTunSessionState(STATE state);
    long getMgmtTunSessionState(STATE& state) const;
    long setMgmtTunSessionSubState(VPNCON_SUBSTATE subState);
    long getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const;

    long setUserTunnelStateOnly(bool value);
    long getUserTunnelStateOnly(bool& value) const;
    // An empty host name is refused.
    long setMgmtTunSGHostName(const std::string& hostName);
    long getMgmtTunSGHostName(std::string& hostName) const;
    long setQVBrowserForCPRemediation(bool value);
    long getQVBrowserForCPRemediation(bool& value) const;

private:
    long addNonEmptyString(unsigned short type, const std::string& value);
};
