// The statistics model's intake from the agent's state, session-information
// and statistics messages: the values the IPC thread and the facade rely on.
#include "Api/VPNStatsBase.h"

#include "Api/ClientIfcBase.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"

namespace {

const std::string& label(VpnApiStringEnums::VPNStatsTag tag)
{
    static std::string labels[VpnApiStringEnums::InvalidVPNStatsTag];
    static bool filled = [] {
        for (int i = 0; i < VpnApiStringEnums::InvalidVPNStatsTag; ++i) {
            labels[i] = VPNStatsBase::sm_pVpnStatsStringTable[i];
        }
        return true;
    }();
    (void)filled;
    return labels[tag];
}

VPNState publicState(STATE state)
{
    return (state >= STATE_CONNECTING && state <= STATE_PAUSED) ? static_cast<VPNState>(state)
           : state == STATE_AUTHENTICATING                        ? DISCONNECTED
                                                                  : UNKNOWN;
}

}  // namespace

bool VPNStatsBase::setStateInfo(CStateTlv* pStateTlv, STATE& rState, VPNCON_SUBSTATE& rSubState, STATE& rMgmtState,
                                VPNCON_SUBSTATE& rMgmtSubState, NETENV_STATE& rNetEnv, NETCTRL_STATE& rNetCtrl,
                                NETWORK_TYPE& rNetType)
{
    if (pStateTlv == nullptr) {
        return false;
    }
    CAutoLock guard(sm_statsLock);
    rState = STATE_DISCONNECTED;
    rSubState = VCSS_NORMAL;
    rMgmtState = STATE_DISCONNECTED;
    rMgmtSubState = VCSS_NORMAL;
    STATE state = STATE_DISCONNECTED;
    long status = pStateTlv->getSessionState(state);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStateTlv::getSessionState", status);
    } else {
        if (state == STATE_CONNECTING) {
            mo_SessionStats.clear();
        }
        VPNCON_SUBSTATE subState = VCSS_NORMAL;
        if (pStateTlv->getSessionSubState(subState) != 0) {
            subState = VCSS_NORMAL;
        }
        rState = state;
        rSubState = subState;
    }
    rNetEnv = NES_NETWORK_ACCESSIBLE;
    NETENV_STATE netEnv = NES_NETWORK_ACCESSIBLE;
    if (pStateTlv->getNetEnvState(netEnv) == 0) {
        rNetEnv = netEnv;
    }
    rNetCtrl = NCS_UNRESTRICTED;
    NETCTRL_STATE netCtrl = NCS_UNRESTRICTED;
    if (pStateTlv->getNetCtrlState(netCtrl) == 0) {
        rNetCtrl = netCtrl;
    }
    rNetType = NT_UNDEFINED;
    NETWORK_TYPE netType = NT_UNDEFINED;
    if (pStateTlv->getNetType(netType) == 0) {
        rNetType = netType;
    }
    ms_CurrentState = ClientIfcBase::getStateText(publicState(rState), VPNSS_NORMAL, rNetEnv, std::string());
    setStatValue(label(VpnApiStringEnums::State), ms_CurrentState);
    return true;
}

void VPNStatsBase::setSessionInfo(CSessionInfoTlv* pSessionInfoTlv)
{
    if (pSessionInfoTlv == nullptr) {
        return;
    }
    CAutoLock guard(sm_statsLock);
    std::string text;
    if (pSessionInfoTlv->getSGHostName(text) == 0) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::ServerHostName), text);
    }
    if (pSessionInfoTlv->getClientIPv4Addr(text) == 0) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::ClientAddress), text);
    }
    if (pSessionInfoTlv->getSGAddr(text) == 0) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::ServerAddress), text);
    }
    mb_GotSessionInfo = true;
}

void VPNStatsBase::setTNDInfo(CSessionInfoTlv& rSessionInfoTlv)
{
    unsigned int mode = 0;
    if (rSessionInfoTlv.GetClientOperatingMode(mode) == 0) {
        setClientOperatingMode(mode);
    }
}

void VPNStatsBase::setConnectionStatistics(CStatisticsTlv* pStatisticsTlv)
{
    if (pStatisticsTlv == nullptr) {
        return;
    }
    CAutoLock guard(sm_statsLock);
    long status = 0;
    CExtensibleStats stats(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExtensibleStats stats", status);
        return;
    }
    status = pStatisticsTlv->GetStatisticsInfo(stats);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStatisticsTLV::GetStatisticsInfo", status);
        return;
    }
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::BytesSent),
                 std::to_string(stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT)));
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::BytesReceived),
                 std::to_string(stats.getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_RECEIVED)));
}

void VPNStatsBase::setClientOperatingMode(unsigned int uiOperatingMode)
{
    CAutoLock guard(sm_statsLock);
    const std::string& enabled = label(VpnApiStringEnums::Enabled);
    const std::string& disabled = label(VpnApiStringEnums::Disabled);
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::FipsMode), (uiOperatingMode & 0x1) ? enabled : disabled);
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::TrustedNetworkDetectionMode),
                 (uiOperatingMode & 0x8) ? enabled : disabled);
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::AlwaysOnMode),
                 (uiOperatingMode & 0x10) ? enabled : disabled);
}

bool VPNStatsBase::ClearVPNSessionStats()
{
    CAutoLock guard(sm_statsLock);
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::BytesSent), "0");
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::BytesReceived), "0");
    for (VpnApiStringEnums::VPNStatsTag tag : {VpnApiStringEnums::ClientAddress, VpnApiStringEnums::ServerAddress}) {
        setStatValue(mo_SessionStats, label(tag), NotAvailable);
    }
    return true;
}
