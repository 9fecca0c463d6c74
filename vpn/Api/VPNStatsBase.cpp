/*
 * Keeps the statistics of a VPN session, hands them out by label and prints them as a report. A
 * lookup tries the connection map first and the session map second, and ends at the shared
 * not-available text. The four lists own heap records, so copying, clearing and destroying an
 * object go through the same small helpers. One static lock serves all objects and is taken again
 * by methods called while it is held, so it has to let the same thread in more than once.
 * StreamStats writes the connection counters, while operator<< adds the state, protocols, routes
 * and firewall rules.
 */
#include "Api/VPNStatsBase.h"

#include <vector>

#include "Common/i18n/MsgCatalog.h"
#include "Common/i18n/UITranslator.h"
#include "ProductVersion.h"

// Indexed by tag value, so the order must follow VPNStatsTag. Each entry needs a text, because
// getLabel builds a std::string from every slot and a null pointer is not allowed there. The texts
// also serve as map keys and as catalogue keys, so changing one affects lookups and translations.
const char* const VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::InvalidVPNStatsTag] = {
    "Connection State: ",
    "Time Connected: ",
    "Bytes Sent: ",
    "Bytes Received: ",
    "Packets Sent: ",
    "Packets Received: ",
    "Control Bytes Sent: ",
    "Control Bytes Received: ",
    "Control Packets Sent: ",
    "Control Packets Received: ",
    "Encrypted Bytes Sent: ",
    "Encrypted Bytes Received: ",
    "Encrypted Packets Sent: ",
    "Encrypted Packets Received: ",
    "Compressed Bytes Sent: ",
    "Compressed Bytes Received: ",
    "Compressed Packets Sent: ",
    "Compressed Packets Received: ",
    "Inbound Discarded Packets: ",
    "Outbound Discarded Packets: ",
    "Inbound Bypassed Packets: ",
    "Outbound Bypassed Packets: ",
    "Client Address (IPv4): ",
    "Server Address: ",
    "Client Address (IPv6): ",
    "Connected To: ",
    "Proxy Address: ",
    "Proxy Host Name: ",
    "Proxy Port: ",
    "Connection Mode (IPv4):",
    "Connection Mode (IPv6):",
    "Dynamic Tunnel Exclusion:",
    "Dynamic Tunnel Inclusion:",
    "Enabled",
    "Disabled",
    "Unconfirmed",
    "FIPS Mode:",
    "Trusted Network Detection:",
    "Always On:",
    "Network Status:",
    "KPX Message:",
    "Appliance:",
    "VQR Status:",
    "Administrative Domain:",
    "Profile Name:",
    "Session Disconnect: ",
    "Management Connection State: ",
};

CManualLock VPNStatsBase::sm_statsLock(500);
const std::string VPNStatsBase::EmptyString;
// Empty until the first object is constructed and init fills it.
std::string VPNStatsBase::NotAvailable;

namespace {

const char* const kIndent = "    ";

// The overloads let copyRecords pick the right copy by record type. The caller owns the new
// record.
RouteInfo* copyRecord(const RouteInfo* record) { return new RouteInfo(record); }
ProtocolInfo* copyRecord(const ProtocolInfo* record) { return new ProtocolInfo(record); }
FirewallInfo* copyRecord(const FirewallInfo* record) { return new FirewallInfo(*record); }

template <class T>
void deleteRecords(std::list<T*>& records)
{
    for (T* record : records) {
        delete record;
    }
    // Clearing right after the deletes keeps freed pointers out of the list. Null entries need no
    // test, since deleting null does nothing.
    records.clear();
}

template <class T>
void copyRecords(const std::list<T*>& source, std::list<T*>& destination)
{
    // The destination is emptied before the source is read, so the two must be different lists;
    // synchronizeLists checks this. Null entries are dropped, so a source of three entries with
    // one null gives a copy of two.
    deleteRecords(destination);
    for (const T* record : source) {
        if (record != nullptr) {
            destination.push_back(copyRecord(record));
        }
    }
}

}  // namespace

VPNStatsBase::VPNStatsBase()
    : mb_GotSessionInfo(false),
      m_uiAppliedSecureRouteCountV4(0),
      m_uiAppliedSecureRouteCountV6(0),
      m_uiAppliedNonsecureRouteCountV4(0),
      m_uiAppliedNonsecureRouteCountV6(0)
{
    init();
}

// Delegating first gives the object valid members and empty lists, which operator= then
// overwrites. It also means the destructor runs if the assignment throws, so records copied up to
// then are freed.
VPNStatsBase::VPNStatsBase(const VPNStatsBase& other) : VPNStatsBase() { *this = other; }

VPNStatsBase::~VPNStatsBase()
{
    // Keeps the records from being freed while another thread works on this object's lists under
    // the lock.
    CAutoLock lock(sm_statsLock);
    deleteRecords(mlop_ProtocolInfo);
    deleteRecords(mlop_SecureRoutes);
    deleteRecords(mlop_NonsecureRoutes);
    deleteRecords(mlop_FirewallInfo);
}

// Resets the route counts and the session flag and refreshes the shared text. The maps, the lists
// and the state texts are left as they are, so this is not a full reset.
void VPNStatsBase::init()
{
    CAutoLock lock(sm_statsLock);
    // References to the not-available text are handed out and read without
    // the lock, so the text is only written when it actually changes.
    std::string notAvailable = UITranslator().translate(UITranslator::NotAvailable);
    if (NotAvailable != notAvailable) {
        NotAvailable = notAvailable;
    }
    m_uiAppliedSecureRouteCountV4 = 0;
    m_uiAppliedSecureRouteCountV6 = 0;
    m_uiAppliedNonsecureRouteCountV4 = 0;
    m_uiAppliedNonsecureRouteCountV6 = 0;
    mb_GotSessionInfo = false;
}

VPNStatsBase& VPNStatsBase::operator=(const VPNStatsBase& other)
{
    // The lock is shared by both objects, so taking it once covers source and destination, and no
    // locking order between two objects has to be kept.
    CAutoLock lock(sm_statsLock);
    if (&other == this) {
        return *this;
    }
    ApiUtil::ApiStringMapCopy(other.mo_StatNameValue, mo_StatNameValue);
    ApiUtil::ApiStringMapCopy(other.mo_SessionStats, mo_SessionStats);
    mb_GotSessionInfo = other.mb_GotSessionInfo;
    ms_CurrentState = other.ms_CurrentState;
    ms_CurrentMgmtTunState = other.ms_CurrentMgmtTunState;
    m_uiAppliedSecureRouteCountV4 = other.m_uiAppliedSecureRouteCountV4;
    m_uiAppliedSecureRouteCountV6 = other.m_uiAppliedSecureRouteCountV6;
    m_uiAppliedNonsecureRouteCountV4 = other.m_uiAppliedNonsecureRouteCountV4;
    m_uiAppliedNonsecureRouteCountV6 = other.m_uiAppliedNonsecureRouteCountV6;
    // Takes the lock a second time on this thread and replaces the records with copies, so neither
    // object deletes the other's.
    synchronizeLists(other);
    return *this;
}

const std::string& VPNStatsBase::getStatValue(const std::string& label) const
{
    CAutoLock lock(sm_statsLock);
    auto connection = mo_StatNameValue.find(label);
    // An empty value counts as found here, unlike in the session map below, where an empty entry
    // falls through to the not-available text.
    if (connection != mo_StatNameValue.end()) {
        return connection->second;
    }
    auto session = mo_SessionStats.find(label);
    if (session != mo_SessionStats.end() && !session->second.empty()) {
        return session->second;
    }
    return NotAvailable;
}

void VPNStatsBase::setStatValue(ApiStringMap& map, const std::string& label, std::string value)
{
    CAutoLock lock(sm_statsLock);
    map[label] = std::move(value);
}

// Writes to the connection map, which getStatValue searches first, so a value stored here hides a
// session entry with the same label.
void VPNStatsBase::setStatValue(const std::string& label, std::string value)
{
    setStatValue(mo_StatNameValue, label, std::move(value));
}

std::list<RouteInfo*>& VPNStatsBase::getSecureRoutes()
{
    // The lock covers only the fetch of the reference. Code that walks the list must itself keep
    // changes out, for instance by holding the lock throughout; the same holds for the three
    // getters below.
    CAutoLock lock(sm_statsLock);
    return mlop_SecureRoutes;
}

std::list<RouteInfo*>& VPNStatsBase::getNonsecureRoutes()
{
    CAutoLock lock(sm_statsLock);
    return mlop_NonsecureRoutes;
}

std::list<ProtocolInfo*>& VPNStatsBase::getProtocolInfo()
{
    CAutoLock lock(sm_statsLock);
    return mlop_ProtocolInfo;
}

std::list<FirewallInfo*>& VPNStatsBase::getFirewallInfo()
{
    CAutoLock lock(sm_statsLock);
    return mlop_FirewallInfo;
}

// These free the records too, so pointers taken from the lists earlier must not be used
// afterwards.
void VPNStatsBase::clearProtocolInfo() { deleteRecords(mlop_ProtocolInfo); }
void VPNStatsBase::clearSecureRoutes() { deleteRecords(mlop_SecureRoutes); }
void VPNStatsBase::clearNonSecureRoutes() { deleteRecords(mlop_NonsecureRoutes); }
void VPNStatsBase::clearFirewallInfo() { deleteRecords(mlop_FirewallInfo); }

void VPNStatsBase::synchronizeLists(const VPNStatsBase& source)
{
    CAutoLock lock(sm_statsLock);
    // Without this test copyRecords would delete the object's own records before copying them. The
    // applied route counts are not part of this method; operator= copies them separately.
    if (&source == this) {
        return;
    }
    copyRecords(source.mlop_ProtocolInfo, mlop_ProtocolInfo);
    copyRecords(source.mlop_SecureRoutes, mlop_SecureRoutes);
    copyRecords(source.mlop_NonsecureRoutes, mlop_NonsecureRoutes);
    copyRecords(source.mlop_FirewallInfo, mlop_FirewallInfo);
}

bool VPNStatsBase::IsFirewallInfoEqual(VPNStatsBase& other)
{
    CAutoLock lock(sm_statsLock);
    // Equal sizes are what make it valid to advance the second iterator without an end test in the
    // loop.
    if (mlop_FirewallInfo.size() != other.mlop_FirewallInfo.size()) {
        return false;
    }
    auto theirs = other.mlop_FirewallInfo.begin();
    for (const FirewallInfo* mine : mlop_FirewallInfo) {
        // Advances before the null tests, so that the continue below keeps both lists in step.
        // Rules are compared by position: the same rules in another order count as different.
        const FirewallInfo* their = *theirs++;
        if (mine == nullptr && their == nullptr) {
            continue;
        }
        if (mine == nullptr || their == nullptr || mine->getDstAddr() != their->getDstAddr() ||
            mine->getDstPortRange() != their->getDstPortRange() || mine->getInterface() != their->getInterface() ||
            mine->getPermission() != their->getPermission() || mine->getProtocol() != their->getProtocol() ||
            mine->getSrcPortRange() != their->getSrcPortRange()) {
            return false;
        }
    }
    return true;
}

const std::string& VPNStatsBase::getLabel(VpnApiStringEnums::VPNStatsTag tag)
{
    // Built on first use, so that intake never depends on the order in
    // which the program's static texts are made.
    static const std::vector<std::string> labels(sm_pVpnStatsStringTable,
                                                 sm_pVpnStatsStringTable + VpnApiStringEnums::InvalidVPNStatsTag);
    // The index is not checked, so the tag must be below InvalidVPNStatsTag.
    return labels[tag];
}

std::string VPNStatsBase::getTranslatedLabel(const std::string& text)
{
    std::string translated;
    MsgCatalog::getMessage(text.c_str(), translated);
    return translated;
}

// Reads no statistics, which is why both writers can call it before they take the lock.
void VPNStatsBase::streamHeader(std::ostream& out)
{
    out << UITranslator().translate(UITranslator::ClientNameVersion) << VPN_CLIENT_VERSION << std::endl;
    out << std::endl;
    out << getTranslatedLabel("VPN Stats") << std::endl;
}

void VPNStatsBase::StreamStats(std::ostream& out)
{
    streamHeader(out);
    CAutoLock lock(sm_statsLock);
    for (const auto& entry : mo_StatNameValue) {
        // A label that ends in a space is followed by two, as in "Bytes Sent:  0"; labels ending
        // in the colon get one.
        out << kIndent << entry.first << " " << entry.second << std::endl;
    }
    out << std::endl;
}

void VPNStatsBase::streamRoutes(std::ostream& out, const char* heading, const std::list<RouteInfo*>& routes,
                                unsigned int appliedCount)
{
    // An empty list prints nothing, not even the note, whatever the applied count is.
    if (routes.empty()) {
        return;
    }
    out << kIndent << heading << std::endl;
    unsigned int shown = 0;
    for (RouteInfo* route : routes) {
        if (route != nullptr) {
            out << kIndent << kIndent << *route << std::endl;
            ++shown;
        }
    }
    // The agent may apply more routes than it lists.
    if (appliedCount > shown) {
        out << kIndent << "Note: " << shown << " of " << appliedCount << " routes shown" << std::endl;
    }
    out << std::endl;
}

std::ostream& operator<<(std::ostream& out, VPNStatsBase& stats)
{
    VPNStatsBase::streamHeader(out);
    CAutoLock lock(VPNStatsBase::sm_statsLock);
    // setStateInfo stores the state in the session map, which the loop below does not walk, so it
    // is looked up and printed on its own.
    const std::string& stateLabel = VPNStatsBase::getLabel(VpnApiStringEnums::State);
    out << kIndent << stateLabel << " " << stats.getStatValue(stateLabel) << std::endl;
    for (const auto& entry : stats.mo_StatNameValue) {
        out << kIndent << entry.first << " " << entry.second << std::endl;
    }

    out << std::endl << VPNStatsBase::getTranslatedLabel("Protocol Info") << std::endl;
    for (ProtocolInfo* protocol : stats.mlop_ProtocolInfo) {
        if (protocol == nullptr) {
            continue;
        }
        out << kIndent << (protocol->isActive() ? "Active Protocol" : "Inactive Protocol") << std::endl;
        for (const auto& entry : protocol->getProtocolMap()) {
            out << kIndent << kIndent << entry.first << " " << entry.second << std::endl;
        }
    }

    out << std::endl;
    out << "Tunnel Mode (IPv4): " << stats.getStatValue(VPNStatsBase::getLabel(VpnApiStringEnums::TunnelingMode))
        << std::endl;
    out << "Tunnel Mode (IPv6): " << stats.getStatValue(VPNStatsBase::getLabel(VpnApiStringEnums::TunnelingModeV6))
        << std::endl;
    out << std::endl;

    out << "Routes" << std::endl;
    // The note compares the list with the sum of both counts. Two 16-bit counts add up to at most
    // 131070, so the sum cannot overflow.
    stats.streamRoutes(out, "Secure Routes", stats.mlop_SecureRoutes,
                       static_cast<unsigned int>(stats.m_uiAppliedSecureRouteCountV4) +
                           stats.m_uiAppliedSecureRouteCountV6);
    stats.streamRoutes(out, "Non-tunneled Routes", stats.mlop_NonsecureRoutes,
                       static_cast<unsigned int>(stats.m_uiAppliedNonsecureRouteCountV4) +
                           stats.m_uiAppliedNonsecureRouteCountV6);

    // The outer title is printed even without rules; the indented one appears only when the list
    // has entries.
    out << "Firewall Rules" << std::endl;
    if (!stats.mlop_FirewallInfo.empty()) {
        out << kIndent << "Firewall Rules" << std::endl;
        for (FirewallInfo* rule : stats.mlop_FirewallInfo) {
            if (rule != nullptr) {
                out << kIndent << kIndent << *rule << std::endl;
            }
        }
        out << std::endl;
    }
    return out;
}
