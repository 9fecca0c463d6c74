/*
 * Carries a snapshot of session, tunnel and network state as typed attributes: a sender fills it
 * through the setters, a receiver reads it through the getters. Both halves of a pair name the
 * same attribute type and pass the value to helpers inherited from CIPCTLV. Single values have an
 * attribute type of their own; per-tunnel values repeat a type, and the position among its
 * occurrences is the tunnel's number, so the sender has to add them in tunnel order. The
 * constructors fix the message id and type, and the receiving one refuses a message with others.
 */
#include "Common/TLV/CStateTlv.h"

// Changing the underlying type of one of these enums would alter the bytes addFixedValue puts on
// the wire, so the build stops instead.
static_assert(sizeof(STATE) == 4 && sizeof(ProtocolVersion) == 4 && sizeof(ProtocolCipher) == 4 &&
                  sizeof(COMPR_ALGORITHM) == 4 && sizeof(NETENV_STATE) == 4 && sizeof(NETCTRL_STATE) == 4 &&
                  sizeof(NETWORK_TYPE) == 4 && sizeof(QMU_STATUS) == 4 && sizeof(VPNCON_SUBSTATE) == 4,
              "state values travel as 32 bits");

CStateTlv::CStateTlv(long& rStatus) : CIPCTLV(rStatus, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE) {}

// Uses the same id and type as the plain constructor; what sets a request apart is its response
// routing.
CStateTlv::CStateTlv(long& rStatus, IIpcResponseCB* pIpcResponseCB)
    : CIPCTLV(rStatus, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, pIpcResponseCB)
{
}

CStateTlv::CStateTlv(long& rStatus, CIpcResponseInfo& rIpcResponseInfo)
    : CIPCTLV(rStatus, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, rIpcResponseInfo)
{
}

// The base constructor takes the message over first, so the id and type tested in the body are the
// received ones. Both must match, and a refusal shows in rStatus, which the caller has to check
// before reading.
CStateTlv::CStateTlv(long& rStatus, const CIpcMessage& rIpcMessage) : CIPCTLV(rStatus, rIpcMessage)
{
    refuseUnless(rStatus, GetMessageId() == MESSAGE_ID_STATE &&
                 GetMessageType() == MESSAGE_TYPE_STATE);
}

// Rejects an empty text before anything is added, so a reader finds the attribute missing rather
// than present and empty.
long CStateTlv::addNonEmptyString(unsigned short type, const std::string& value)
{
    return value.empty() ? static_cast<long>(TLV_ERROR_BAD_PARAMETER) : addStringValue(type, value);
}

long CStateTlv::setSessionState(STATE state) { return addFixedValue(TYPE_SESSION_STATE, state); }
long CStateTlv::getSessionState(STATE& state) const { return getFixedValue(TYPE_SESSION_STATE, state); }

// The count is an attribute of its own. Nothing here compares it with the number of addTunnelState
// calls, so the sender keeps the two in step.
long CStateTlv::setTunnelCount(unsigned int count) { return addFixedValue(TYPE_TUNNEL_COUNT, count); }
long CStateTlv::getTunnelCount(unsigned int& count) const { return getFixedValue(TYPE_TUNNEL_COUNT, count); }

long CStateTlv::setActiveTunnelIndex(unsigned int index) { return addFixedValue(TYPE_ACTIVE_TUNNEL_INDEX, index); }
long CStateTlv::getActiveTunnelIndex(unsigned int& index) const
{
    return getFixedValue(TYPE_ACTIVE_TUNNEL_INDEX, index);
}

// Tunnels have no number on the wire. If the middle one of three tunnels skipped its cipher, index
// 1 would read the third tunnel's cipher, so a sender adds the same set of values for each tunnel.
long CStateTlv::addTunnelState(STATE state) { return addFixedValue(TYPE_TUNNEL_STATE, state); }
long CStateTlv::getTunnelState(unsigned int index, STATE& state) const
{
    return getFixedValue(TYPE_TUNNEL_STATE, state, index);
}

long CStateTlv::addTunnelProtocolVersion(ProtocolVersion version)
{
    return addFixedValue(TYPE_TUNNEL_PROTOCOL_VERSION, version);
}
long CStateTlv::getTunnelProtocolVersion(unsigned int index, ProtocolVersion& version) const
{
    return getFixedValue(TYPE_TUNNEL_PROTOCOL_VERSION, version, index);
}

long CStateTlv::addTunnelProtocolCipher(ProtocolCipher cipher)
{
    return addFixedValue(TYPE_TUNNEL_PROTOCOL_CIPHER, cipher);
}
long CStateTlv::getTunnelProtocolCipher(unsigned int index, ProtocolCipher& cipher) const
{
    return getFixedValue(TYPE_TUNNEL_PROTOCOL_CIPHER, cipher, index);
}

long CStateTlv::addTunnelComprAlgorithm(COMPR_ALGORITHM algorithm)
{
    return addFixedValue(TYPE_TUNNEL_COMPR_ALGORITHM, algorithm);
}
long CStateTlv::getTunnelComprAlgorithm(unsigned int index, COMPR_ALGORITHM& algorithm) const
{
    return getFixedValue(TYPE_TUNNEL_COMPR_ALGORITHM, algorithm, index);
}

long CStateTlv::setAggregateTunnelState(STATE state) { return addFixedValue(TYPE_AGGREGATE_TUNNEL_STATE, state); }
long CStateTlv::getAggregateTunnelState(STATE& state) const
{
    return getFixedValue(TYPE_AGGREGATE_TUNNEL_STATE, state);
}

long CStateTlv::setNetEnvState(NETENV_STATE state) { return addFixedValue(TYPE_NETENV_STATE, state); }
long CStateTlv::getNetEnvState(NETENV_STATE& state) const { return getFixedValue(TYPE_NETENV_STATE, state); }

long CStateTlv::setNetCtrlState(NETCTRL_STATE state) { return addFixedValue(TYPE_NETCTRL_STATE, state); }
long CStateTlv::getNetCtrlState(NETCTRL_STATE& state) const { return getFixedValue(TYPE_NETCTRL_STATE, state); }

long CStateTlv::setNetType(NETWORK_TYPE type) { return addFixedValue(TYPE_NETWORK_TYPE, type); }
long CStateTlv::getNetType(NETWORK_TYPE& type) const { return getFixedValue(TYPE_NETWORK_TYPE, type); }

long CStateTlv::SetQMUStatus(QMU_STATUS status) { return addFixedValue(TYPE_QMU_STATUS, status); }
long CStateTlv::GetQMUStatus(QMU_STATUS& status) const { return getFixedValue(TYPE_QMU_STATUS, status); }

long CStateTlv::SetQMUHostAddr(const std::string& address) { return addNonEmptyString(TYPE_QMU_HOST_ADDR, address); }
long CStateTlv::GetQMUHostAddr(std::string& address) const { return getStringValue(TYPE_QMU_HOST_ADDR, address); }

long CStateTlv::setSessionSubState(VPNCON_SUBSTATE subState)
{
    return addFixedValue(TYPE_SESSION_SUBSTATE, subState);
}
long CStateTlv::getSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getFixedValue(TYPE_SESSION_SUBSTATE, subState);
}

// Shares the STATE values with the user's session but not the attribute type (15 against 1), so
// one message can hold both.
long CStateTlv::setMgmtTunSessionState(STATE state) { return addFixedValue(TYPE_MGMT_TUN_SESSION_STATE, state); }
long CStateTlv::getMgmtTunSessionState(STATE& state) const
{
    return getFixedValue(TYPE_MGMT_TUN_SESSION_STATE, state);
}

long CStateTlv::setMgmtTunSessionSubState(VPNCON_SUBSTATE subState)
{
    return addFixedValue(TYPE_MGMT_TUN_SESSION_SUBSTATE, subState);
}
long CStateTlv::getMgmtTunSessionSubState(VPNCON_SUBSTATE& subState) const
{
    return getFixedValue(TYPE_MGMT_TUN_SESSION_SUBSTATE, subState);
}

// Flags use the byte helpers on both sides; pairing one with the 32-bit helpers would make writer
// and reader disagree on the width.
long CStateTlv::setUserTunnelStateOnly(bool value) { return addByteFlag(TYPE_USER_TUNNEL_STATE_ONLY, value); }
long CStateTlv::getUserTunnelStateOnly(bool& value) const { return getByteFlag(TYPE_USER_TUNNEL_STATE_ONLY, value); }

long CStateTlv::setMgmtTunSGHostName(const std::string& hostName)
{
    return addNonEmptyString(TYPE_MGMT_TUN_SG_HOST_NAME, hostName);
}
long CStateTlv::getMgmtTunSGHostName(std::string& hostName) const
{
    return getStringValue(TYPE_MGMT_TUN_SG_HOST_NAME, hostName);
}

long CStateTlv::setQVBrowserForCPRemediation(bool value)
{
    return addByteFlag(TYPE_QV_BROWSER_FOR_CP_REMEDIATION, value);
}
long CStateTlv::getQVBrowserForCPRemediation(bool& value) const
{
    return getByteFlag(TYPE_QV_BROWSER_FOR_CP_REMEDIATION, value);
}
