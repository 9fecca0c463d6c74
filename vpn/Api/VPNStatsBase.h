#pragma once
// Everything the library knows about the running VPN session, kept for
// display: label/value pairs in two maps, and lists of routes, protocol
// records and firewall rules. One lock guards every statistics object of the
// process; other threads only ever see deep copies.
#include <cstdint>
#include <list>
#include <ostream>
#include <string>

#include "Api/Prompt/ApiUtil.h"
#include "Api/FirewallInfo.h"
#include "Api/ProtocolInfo.h"
#include "Api/RouteInfo.h"
#include "Api/VpnApiStringEnums.h"
#include "Common/Base/CManualLock.h"
#include "AgentStateTypes.h"
#include "VpnSessionState.h"

class CExtensibleStats;
class CSessionInfoTlv;
class CStateTlv;
class CStatisticsTlv;

// One part of the remaining-time text: the count in the catalogue's singular
// or plural form ("%u Day" / "%u Days"), at most 19 bytes.
std::string formatSessionDisconnectFragment(unsigned int count, const char* singular, const char* plural);

class VPNStatsBase {
public:
    VPNStatsBase();
    VPNStatsBase(const VPNStatsBase& other);
    // Deep copy under the statistics lock.
    VPNStatsBase& operator=(const VPNStatsBase& other);
    virtual ~VPNStatsBase();

    void init();

    // Intake from the agent's messages, on the IPC thread. setStateInfo
    // gives the message's session and network states; false when the
    // message cannot be read.
    bool setStateInfo(CStateTlv* pStateTlv, STATE& rState, VPNCON_SUBSTATE& rSubState, STATE& rMgmtState,
                      VPNCON_SUBSTATE& rMgmtSubState, NETENV_STATE& rNetEnv, NETCTRL_STATE& rNetCtrl,
                      NETWORK_TYPE& rNetType);
    // Fills the session labels and marks session information as received.
    void setSessionInfo(CSessionInfoTlv* pSessionInfoTlv);
    // Only the trusted-network-detection and always-on labels.
    void setTNDInfo(CSessionInfoTlv& rSessionInfoTlv);
    void setConnectionStatistics(CStatisticsTlv* pStatisticsTlv);
    // Time connected, remaining session time and the twenty counters.
    void setIndividualStats(const CExtensibleStats* pStats);
    // Every counter "0", time connected "00:00:00"; false when no empty
    // statistics could be made.
    bool ClearConnectionStatistics();
    // FIPS, trusted-network-detection and always-on labels from the bits 0x1, 0x8, 0x10.
    void setClientOperatingMode(unsigned int uiOperatingMode);
    // Counters, session labels and lists back to their empty values; the
    // state, host, network status and operating modes stay.
    bool ClearVPNSessionStats();

    static const char* const* getVpnStatsStringTable() { return sm_pVpnStatsStringTable; }
    bool hasSessionInfo() const { return mb_GotSessionInfo; }
    void setDisconnected() { mb_GotSessionInfo = false; }

    // The raw maps; the caller holds the statistics lock.
    ApiStringMap& getStatsMap() { return mo_StatNameValue; }
    ApiStringMap& getSessionStatsMap() { return mo_SessionStats; }

    // The value of a label: the connection map's entry even when empty, else
    // a non-empty session entry, else the not-available text. The reference
    // stays valid only while nothing modifies this object.
    const std::string& getStatValue(const std::string& label) const;
    // Stores the value, replacing any entry of that label.
    void setStatValue(ApiStringMap& map, const std::string& label, std::string value);
    void setStatValue(const std::string& label, std::string value);

    // The live lists; valid only while nothing modifies this object.
    std::list<RouteInfo*>& getSecureRoutes();
    std::list<RouteInfo*>& getNonsecureRoutes();
    std::list<ProtocolInfo*>& getProtocolInfo();
    std::list<FirewallInfo*>& getFirewallInfo();

    // The caller holds the statistics lock.
    void clearProtocolInfo();
    void clearSecureRoutes();
    void clearNonSecureRoutes();
    void clearFirewallInfo();

    // Replaces the four lists with copies of the source's records.
    void synchronizeLists(const VPNStatsBase& source);
    bool IsFirewallInfoEqual(VPNStatsBase& other);

    // The short text for the log: header and connection counters.
    void StreamStats(std::ostream& out);
    // The full statistics report.
    friend std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats);

    // The translation of a label or value text of the statistics.
    static std::string getTranslatedLabel(const std::string& text);
    // The English label text of a tag, kept for the life of the process.
    static const std::string& getLabel(VpnApiStringEnums::VPNStatsTag tag);

    static const char* const sm_pVpnStatsStringTable[VpnApiStringEnums::InvalidVPNStatsTag];
    static CManualLock sm_statsLock;
    static const std::string EmptyString;
    static std::string NotAvailable;

private:
    static void streamHeader(std::ostream& out);
    void streamRoutes(std::ostream& out, const char* heading, const std::list<RouteInfo*>& routes,
                      unsigned int appliedCount);

protected:
    ApiStringMap mo_StatNameValue;
    ApiStringMap mo_SessionStats;
    std::string ms_CurrentState;
    std::string ms_CurrentMgmtTunState;
    bool mb_GotSessionInfo;
    std::list<RouteInfo*> mlop_SecureRoutes;
    uint16_t m_uiAppliedSecureRouteCountV4;
    uint16_t m_uiAppliedSecureRouteCountV6;
    std::list<RouteInfo*> mlop_NonsecureRoutes;
    uint16_t m_uiAppliedNonsecureRouteCountV4;
    uint16_t m_uiAppliedNonsecureRouteCountV6;
    std::list<ProtocolInfo*> mlop_ProtocolInfo;
    std::list<FirewallInfo*> mlop_FirewallInfo;
};
