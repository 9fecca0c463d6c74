// The statistics model's intake from the agent's statistics and state
// messages: counters and times, the state text, network and web-security
// status, one protocol record per tunnel, the operating-mode labels, and the
// resets when a tunnel comes and goes.
#include "Api/VPNStatsBase.h"

#include "Api/AgentStateConversion.h"
#include "Api/StateTexts.h"
#include "Api/VPNStats.h"
#include "Common/Logging/CAppLog.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/MsgWithArg.h"
#include "Common/i18n/UITranslator.h"
#include "errors/TLVErrors.h"

namespace {

const unsigned int kFipsBit = 0x1;
const unsigned int kTrustedNetworkDetectionBit = 0x8;
const unsigned int kAlwaysOnVpnBit = 0x10;

// The traffic counters: each is the agent's aggregate over all tunnels.
struct CounterSource {
    VpnApiStringEnums::VPNStatsTag tag;
    StatType type;
};
// setIndividualStats walks this table, and the reset goes through the same method, so a new row is
// both filled and cleared without further code. The encrypted labels draw on the types without a
// qualifier, such as STAT_BYTES_SENT.
const CounterSource kCounters[] = {
    {VpnApiStringEnums::BytesSent, STAT_DATA_BYTES_SENT},
    {VpnApiStringEnums::BytesReceived, STAT_DATA_BYTES_RECEIVED},
    {VpnApiStringEnums::PacketsSent, STAT_DATA_PACKETS_SENT},
    {VpnApiStringEnums::PacketsReceived, STAT_DATA_PACKETS_RECEIVED},
    {VpnApiStringEnums::ControlBytesSent, STAT_CONTROL_BYTES_SENT},
    {VpnApiStringEnums::ControlBytesReceived, STAT_CONTROL_BYTES_RECEIVED},
    {VpnApiStringEnums::ControlPacketsSent, STAT_CONTROL_PACKETS_SENT},
    {VpnApiStringEnums::ControlPacketsReceived, STAT_CONTROL_PACKETS_RECEIVED},
    {VpnApiStringEnums::EncryptedBytesSent, STAT_BYTES_SENT},
    {VpnApiStringEnums::EncryptedBytesReceived, STAT_BYTES_RECEIVED},
    {VpnApiStringEnums::EncryptedPacketsSent, STAT_PACKETS_SENT},
    {VpnApiStringEnums::EncryptedPacketsReceived, STAT_PACKETS_RECEIVED},
    {VpnApiStringEnums::CompressedBytesSent, STAT_COMPRESSED_BYTES_SENT},
    {VpnApiStringEnums::CompressedBytesReceived, STAT_COMPRESSED_BYTES_RECEIVED},
    {VpnApiStringEnums::CompressedPacketsSent, STAT_COMPRESSED_PACKETS_SENT},
    {VpnApiStringEnums::CompressedPacketsReceived, STAT_COMPRESSED_PACKETS_RECEIVED},
    {VpnApiStringEnums::InboundDiscarded, STAT_INBOUND_DISCARDED},
    {VpnApiStringEnums::OutboundDiscarded, STAT_OUTBOUND_DISCARDED},
    {VpnApiStringEnums::InboundBypassed, STAT_INBOUND_BYPASSED},
    {VpnApiStringEnums::OutboundBypassed, STAT_OUTBOUND_BYPASSED},
};

// The labels the session reset sets back to the not-available text.
const VpnApiStringEnums::VPNStatsTag kSessionResetLabels[] = {
    VpnApiStringEnums::TunnelingMode,          VpnApiStringEnums::TunnelingModeV6,
    VpnApiStringEnums::DynamicTunnelExclusion, VpnApiStringEnums::DynamicTunnelInclusion,
    VpnApiStringEnums::ClientAddress,          VpnApiStringEnums::ClientAddressV6,
    VpnApiStringEnums::ServerAddress,          VpnApiStringEnums::ProxyAddress,
    VpnApiStringEnums::ProxyHostName,          VpnApiStringEnums::ProxyPort,
    VpnApiStringEnums::AdministrativeDomain,   VpnApiStringEnums::ProfileName,
    VpnApiStringEnums::QMUStatus,              VpnApiStringEnums::QMUHost,
};

const std::string& label(VpnApiStringEnums::VPNStatsTag tag) { return VPNStatsBase::getLabel(tag); }

// Gives the translated value text. Map keys stay in English, so lookups do not depend on the
// language, while values are stored already translated.
std::string enabledText(bool enabled)
{
    return VPNStatsBase::getTranslatedLabel(label(enabled ? VpnApiStringEnums::Enabled : VpnApiStringEnums::Disabled));
}

// Writes n in place of the first "%u" (or "%d", "%i") of a catalogue text;
// "%%" is a percent sign and any other conversion gives nothing, so a
// translation can never be taken as a printf format.
std::string substituteCount(const std::string& text, unsigned int n)
{
    std::string out;
    // Lets only the first count conversion through; a later one is dropped, so "%u of %u" with 3
    // gives "3 of ".
    bool used = false;
    for (size_t i = 0; i < text.size(); ++i) {
        // A percent sign at the very end has nothing after it and is copied as it stands, which
        // also keeps the read below inside the text.
        if (text[i] != '%' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // Consumes the character after the percent sign, so "%%u" yields a literal "%u" and no
        // count. Just these two characters are removed for an unknown conversion: "%5u" leaves
        // "u".
        const char conversion = text[++i];
        if (conversion == '%') {
            out += '%';
        } else if (!used && (conversion == 'u' || conversion == 'd' || conversion == 'i')) {
            out += std::to_string(n);
            used = true;
        }
    }
    return out;
}

// The remaining session time in its largest two units, never seconds once a
// minute remains and never minutes once a day remains.
std::string sessionDisconnectText(const CExtensibleStats& stats)
{
    // A missing statistic and a value of zero differ: missing gives the text for no disconnect
    // time, zero gives "Session Expiring" below.
    if (!stats.ContainsStat(STATCAT_USERVISIBLE, SUBCATEGORY_ALL_TUNNELS, STAT_SESSION_TIMEOUT_REMAINING)) {
        return UITranslator().translate(UITranslator::SessionDisconnectNone);
    }
    const uint64_t remaining =
        stats.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_ALL_TUNNELS, STAT_SESSION_TIMEOUT_REMAINING);
    // For 100000 seconds this gives 1 day, 3 hours, 46 minutes and 40 seconds, and the text uses
    // just the day and the hours.
    const unsigned int days = static_cast<unsigned int>(remaining / 86400);
    const unsigned int hours = static_cast<unsigned int>((remaining % 86400) / 3600);
    const unsigned int minutes = static_cast<unsigned int>((remaining % 3600) / 60);
    const unsigned int seconds = static_cast<unsigned int>(remaining % 60);

    std::string first;
    std::string second;
    if (days != 0) {
        first = formatSessionDisconnectFragment(days, "%u Day", "%u Days");
        // Only the next smaller unit is considered. 86520 seconds are 1 day, 0 hours and 2
        // minutes, so the text names the day alone and the minutes are not moved up.
        if (hours != 0) {
            second = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
        }
    } else if (hours != 0) {
        first = formatSessionDisconnectFragment(hours, "%u Hour", "%u Hours");
        if (minutes != 0) {
            second = formatSessionDisconnectFragment(minutes, "%u Minute", "%u Minutes");
        }
    } else if (minutes != 0) {
        first = formatSessionDisconnectFragment(minutes, "%u Minute", "%u Minutes");
    } else if (seconds != 0) {
        // Goes on to the "%s Remaining" message like the other units, so 45 seconds reads as less
        // than 1 minute remaining.
        first = VPNStatsBase::getTranslatedLabel("Less Than 1 Minute");
    } else {
        // This is already a complete text, so it skips the "Remaining" message.
        return VPNStatsBase::getTranslatedLabel("Session Expiring");
    }
    // The number of placeholders must match the arguments added below, so both depend on the same
    // test of the second part.
    MsgWithArg message(second.empty() ? "%s Remaining" : "%s %s Remaining");
    message.addArgument(first);
    if (!second.empty()) {
        message.addArgument(second);
    }
    std::string text;
    MsgCatalog::getMessage(message, text, true);
    return text;
}

}  // namespace

std::string formatSessionDisconnectFragment(unsigned int count, const char* singular, const char* plural)
{
    std::string form;
    // The catalogue picks the form for the count, but the number is still a placeholder in it;
    // substituteCount then fills it in.
    MsgCatalog::getMessage(singular, plural, count, form);
    std::string fragment = substituteCount(form, count);
    // A fragment fits 19 bytes; a cut never splits a UTF-8 character.
    const size_t kMaxFragment = 19;
    if (fragment.size() > kMaxFragment) {
        size_t end = kMaxFragment;
        // The byte at end is the first one to be cut off. If it is a UTF-8 continuation byte, the
        // cut lies inside a character and moves back to its lead byte. A two-byte character at
        // positions 18 and 19 therefore goes entirely, leaving 18 bytes.
        while (end > 0 && (static_cast<unsigned char>(fragment[end]) & 0xC0) == 0x80) {
            --end;
        }
        fragment.resize(end);
    }
    return fragment;
}

void VPNStatsBase::setConnectionStatistics(CStatisticsTlv* pStatisticsTlv)
{
    if (pStatisticsTlv == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL input parameter");
        return;
    }
    // Held across the whole intake, so a reader that takes the lock sees the times and counters of
    // one message together.
    CAutoLock guard(sm_statsLock);
    long status = 0;
    // The constructor reports failure through its status argument, so the object must not be used
    // until that has been checked.
    CExtensibleStats stats(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExtensibleStats stats", status);
        return;
    }
    status = pStatisticsTlv->GetStatisticsInfo(stats);
    // On failure the previous values stay in the maps, since nothing has been stored yet.
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStatisticsTLV::GetStatisticsInfo", status);
        return;
    }
    setIndividualStats(&stats);
}

// Locks only inside each setStatValue. A caller that needs the whole set to change at once holds
// the lock around the call, as setConnectionStatistics does.
void VPNStatsBase::setIndividualStats(const CExtensibleStats* pStats)
{
    if (pStats == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL input parameter");
        return;
    }
    const uint64_t connected = pStats->getStat(STATCAT_USERVISIBLE, SUBCATEGORY_ALL_TUNNELS, STAT_TIME_CONNECTED);
    const unsigned int hours = static_cast<unsigned int>(connected / 3600);
    const unsigned int minutes = static_cast<unsigned int>((connected % 3600) / 60);
    const unsigned int seconds = static_cast<unsigned int>(connected % 60);
    // The days field appears only from 24 hours on: 3725 seconds give "01:02:05", and 90000
    // seconds, which are 25 hours, give "01:01:00:00".
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::TimeConnected),
                 hours < 24 ? ApiUtil::format("%02u:%02u:%02u", hours, minutes, seconds)
                            : ApiUtil::format("%02u:%02u:%02u:%02u", hours / 24, hours % 24, minutes, seconds));
    setStatValue(mo_StatNameValue, label(VpnApiStringEnums::SessionDisconnect), sessionDisconnectText(*pStats));
    for (const CounterSource& counter : kCounters) {
        // The type matches "%llu" on every platform, whereas uint64_t may be a plain unsigned
        // long. The counters come from the aggregated category, unlike the times above.
        const unsigned long long value = pStats->getStat(STATCAT_AGGREGATED, SUBCATEGORY_ALL_TUNNELS, counter.type);
        setStatValue(mo_StatNameValue, label(counter.tag), ApiUtil::format("%llu", value));
    }
}

bool VPNStatsBase::ClearConnectionStatistics()
{
    long status = 0;
    CExtensibleStats empty(status);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CExtensibleStats", status);
        return false;
    }
    // Sending empty statistics through the normal intake keeps the labels and formats of a reset
    // the same as those of live values.
    setIndividualStats(&empty);
    return true;
}

bool VPNStatsBase::ClearVPNSessionStats()
{
    // Runs first because it is the step that can report failure; when it does, nothing has been
    // changed yet, neither counters nor session labels nor lists.
    if (!ClearConnectionStatistics()) {
        CAPPLOG_DEBUG(DBG_Warning, "Failed to clear VPN session statistics");
        return false;
    }
    CAutoLock guard(sm_statsLock);
    for (VpnApiStringEnums::VPNStatsTag tag : kSessionResetLabels) {
        // Overwrites the entries instead of erasing them, so code that reads the session map
        // directly still finds these labels.
        setStatValue(mo_SessionStats, label(tag), NotAvailable);
    }
    clearProtocolInfo();
    // Leaves one disconnected record, flagged active like the record of the active tunnel in
    // setStateInfo, so the report still has a protocol entry after a reset. The list owns it.
    mlop_ProtocolInfo.push_back(
        new ProtocolInfo(STATE_DISCONNECTED, PROTO_VERSION_UNKNOWN, PROTO_CIPHER_UNKNOWN, COMPR_NONE, true));
    clearSecureRoutes();
    clearNonSecureRoutes();
    clearFirewallInfo();
    return true;
}

bool VPNStatsBase::setStateInfo(CStateTlv* pStateTlv, STATE& rState, VPNCON_SUBSTATE& rSubState, STATE& rMgmtState,
                                VPNCON_SUBSTATE& rMgmtSubState, NETENV_STATE& rNetEnv, NETCTRL_STATE& rNetCtrl,
                                NETWORK_TYPE& rNetType)
{
    if (pStateTlv == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL input parameter");
        return false;
    }
    CAutoLock guard(sm_statsLock);
    // The outputs get defined values before the first read, so a caller sees a disconnected,
    // normal state when the session state cannot be read.
    rState = STATE_DISCONNECTED;
    rSubState = VCSS_NORMAL;
    rMgmtState = STATE_DISCONNECTED;
    rMgmtSubState = VCSS_NORMAL;
    NETENV_STATE netEnv = NES_NETWORK_ACCESSIBLE;
    NETCTRL_STATE netCtrl = NCS_UNRESTRICTED;
    NETWORK_TYPE netType = NT_UNDEFINED;
    unsigned int tunnelCount = 0;
    STATE state = STATE_DISCONNECTED;
    VPNCON_SUBSTATE subState = VCSS_NORMAL;

    long status = pStateTlv->getSessionState(state);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStateTlv::getSessionState", status);
        // Drops whatever the failed call may have written. The tunnel count also stays 0 on this
        // path, so no protocol records are made, but the network part below is still processed.
        state = STATE_DISCONNECTED;
    } else {
        // A new tunnel starts from an empty session: its labels come back
        // with the next session information.
        if (state == STATE_CONNECTING) {
            // The operating-mode labels live in this map too, so they read as not available until
            // they are set again. State and network status are stored again further down.
            mo_SessionStats.clear();
        }
        status = pStateTlv->getSessionSubState(subState);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CStateTlv::getSessionSubState", status);
            subState = VCSS_NORMAL;
        }
        // While the session is up, a tunnel that is still settling (or
        // reconnecting) is what the user sees.
        STATE aggregate = STATE_DISCONNECTED;
        // A session that is STATE_CONNECTED with an aggregate of STATE_CONNECTING is reported as
        // connecting. An aggregate of STATE_DISCONNECTED is ignored. As this comes after the
        // clearing above, a state taken from the aggregate does not empty the session labels.
        if (pStateTlv->getAggregateTunnelState(aggregate) == 0 && state == STATE_CONNECTED &&
            aggregate != STATE_CONNECTED && aggregate != STATE_DISCONNECTED) {
            state = aggregate;
            // The substate was read for the session state, so it does not carry over to the
            // aggregate that replaces it.
            subState = VCSS_NORMAL;
        }
        rState = state;
        rSubState = subState;
        status = pStateTlv->getTunnelCount(tunnelCount);
        if (status != 0) {
            CAPPLOG_ERROR_RC("CStateTlv::getTunnelCount", status);
            // Without a count the tunnels cannot be walked, so the protocol list ends up empty.
            tunnelCount = 0;
        }
    }

    // The output takes the default first and the local is used for the read. On failure the local
    // goes back to that default, because the texts below are built from it.
    rNetEnv = netEnv;
    status = pStateTlv->getNetEnvState(netEnv);
    if (status == 0) {
        rNetEnv = netEnv;
    } else {
        CAPPLOG_ERROR_RC("CStateTlv::getNetEnvState", status);
        netEnv = rNetEnv;
    }
    rNetCtrl = netCtrl;
    status = pStateTlv->getNetCtrlState(netCtrl);
    if (status == 0) {
        rNetCtrl = netCtrl;
    } else {
        CAPPLOG_ERROR_RC("CStateTlv::getNetCtrlState", status);
        netCtrl = rNetCtrl;
    }
    rNetType = netType;
    status = pStateTlv->getNetType(netType);
    if (status == 0) {
        rNetType = netType;
    } else {
        // Nothing below uses the local network type, so it needs no restoring here.
        CAPPLOG_ERROR_RC("CStateTlv::getNetType", status);
    }

    // Uses the state after the aggregate has been applied, so the text agrees with what the caller
    // gets in rState.
    ms_CurrentState = StateTexts::getStateText(AgentStateConversion::convertState(state),
                                               AgentStateConversion::convertSubState(subState), netEnv, std::string());
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::State), ms_CurrentState);

    // The quarantine text of the session information stays while the
    // session is connected.
    const std::string quarantined = StateTexts::getQuarantinedStatusText();
    // The stored text itself is the only mark of quarantine, so it is compared with the quarantine
    // text in the current translation. As rState may come from the aggregate, a tunnel that is
    // reconnecting lets the ordinary network text replace it.
    if (!(getStatValue(label(VpnApiStringEnums::NetworkStatus)) == quarantined && rState == STATE_CONNECTED)) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::NetworkStatus),
                     StateTexts::getNetworkStatusSimpleText(netEnv, netCtrl));
    }

    QMU_STATUS qmuStatus = QMU_STATUS_UNKNOWN;
    (void)pStateTlv->GetQMUStatus(qmuStatus);
    // Any status other than enabled or disabled shows as "Unconfirmed", including the initial
    // value when the read, whose result is ignored, supplies nothing.
    const VpnApiStringEnums::VPNStatsTag qmuText = qmuStatus == QMU_STATUS_ENABLED    ? VpnApiStringEnums::Enabled
                                                   : qmuStatus == QMU_STATUS_DISABLED ? VpnApiStringEnums::Disabled
                                                                                       : VpnApiStringEnums::Unconfirmed;
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::QMUStatus), getTranslatedLabel(label(qmuText)));
    std::string qmuHost;
    status = pStateTlv->GetQMUHostAddr(qmuHost);
    // A failed host read is logged only when the status is enabled; in the other cases it passes
    // silently and the label below falls back to the not-available text if the host is empty.
    if (status != 0 && qmuStatus == QMU_STATUS_ENABLED) {
        CAPPLOG_RC(DBG_Warning, "CStateTlv::GetQMUHostAddr", status, nullptr);
    }
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::QMUHost), qmuHost.empty() ? NotAvailable : qmuHost);

    // Runs before the tunnel count is tested, so records of earlier tunnels also go when the
    // message has none.
    clearProtocolInfo();
    if (tunnelCount == 0) {
        return true;
    }
    unsigned int activeIndex = 0;
    status = pStateTlv->getActiveTunnelIndex(activeIndex);
    if (status != 0) {
        CAPPLOG_ERROR_RC("CStateTlv::getActiveTunnelIndex", status);
        // The first tunnel is then marked active. An index at or beyond the count would mark none.
        activeIndex = 0;
    }
    // Holds the outcome of the last tunnel tried, not of all. If the second of three fails for
    // another reason than a missing attribute, the result is still true, with two records.
    bool lastRead = false;
    for (unsigned int i = 0; i < tunnelCount; ++i) {
        STATE tunnelState = STATE_DISCONNECTED;
        ProtocolVersion version = PROTO_VERSION_UNKNOWN;
        ProtocolCipher cipher = PROTO_CIPHER_UNKNOWN;
        COMPR_ALGORITHM compression = COMPR_NONE;
        const char* failed = nullptr;
        // The reads stop at the first failure, whose name goes to the log, so a record is made
        // only when all four values of the tunnel were read.
        if ((status = pStateTlv->getTunnelState(i, tunnelState)) != 0) {
            failed = "CStateTlv::getTunnelState";
        } else if ((status = pStateTlv->getTunnelProtocolVersion(i, version)) != 0) {
            failed = "CStateTlv::getTunnelProtocolVersion";
        } else if ((status = pStateTlv->getTunnelProtocolCipher(i, cipher)) != 0) {
            failed = "CStateTlv::getTunnelProtocolCipher";
        } else if ((status = pStateTlv->getTunnelComprAlgorithm(i, compression)) != 0) {
            failed = "CStateTlv::getTunnelComprAlgorithm";
        }
        if (failed != nullptr) {
            CAPPLOG_ERROR_RC(failed, status);
            lastRead = false;
            // Tunnels are described by occurrence: without occurrence i no
            // later tunnel is described either, so a count far beyond the
            // message ends here, with the same records and result.
            if (status == TLV_ERROR_NO_ATTRIBUTE) {
                // With a count of 1000 and two tunnels described, the loop ends at index 2, keeps
                // two records and returns false.
                break;
            }
            continue;
        }
        mlop_ProtocolInfo.push_back(new ProtocolInfo(tunnelState, version, cipher, compression, i == activeIndex));
        lastRead = true;
    }
    return lastRead;
}

// The bits are independent and all three labels are written on each call. A mode of 0x9 enables
// FIPS and trusted network detection and sets always-on to disabled.
void VPNStatsBase::setClientOperatingMode(unsigned int uiOperatingMode)
{
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::FipsMode), enabledText((uiOperatingMode & kFipsBit) != 0));
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::TrustedNetworkDetectionMode),
                 enabledText((uiOperatingMode & kTrustedNetworkDetectionBit) != 0));
    setStatValue(mo_SessionStats, label(VpnApiStringEnums::AlwaysOnMode),
                 enabledText((uiOperatingMode & kAlwaysOnVpnBit) != 0));
}

void VPNStatsBase::setTNDInfo(CSessionInfoTlv& rSessionInfoTlv)
{
    unsigned int mode = 0;
    // A value that cannot be read leaves its label as it was, so an earlier setting survives a
    // message without it.
    if (rSessionInfoTlv.GetClientOperatingMode(mode) == 0) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::TrustedNetworkDetectionMode),
                     enabledText((mode & kTrustedNetworkDetectionBit) != 0));
    }
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_UNKNOWN;
    // Always-on comes from its own field here and not from the mode bit that
    // setClientOperatingMode uses. Both write the same label, so the later call wins. Any value
    // read other than ALWAYS_ON_VPN_ENABLED shows as disabled.
    if (rSessionInfoTlv.GetAlwaysOnVPN(alwaysOn) == 0) {
        setStatValue(mo_SessionStats, label(VpnApiStringEnums::AlwaysOnMode),
                     enabledText(alwaysOn == ALWAYS_ON_VPN_ENABLED));
    }
}
