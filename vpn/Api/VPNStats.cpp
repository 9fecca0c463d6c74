/*
 * Fills the class's shared text constants from the base class's string table at program start and
 * passes construction, copying and destruction on to the base. Each constant is its own
 * std::string copied once from the table, so changing a table entry later would not reach it. The
 * constants are set up in the order written here, but C++ sets no order against dynamically
 * initialized statics of other source files. Code that runs during another file's static
 * initialization, or after these strings are destroyed at exit, must therefore not read them.
 */
#include "Api/VPNStats.h"

// The table index is the enumerator, not the position in this list, so reordering these lines
// changes no text, while pairing a constant with another enumerator would give it the wrong one
// without a compile error. The enumerator needs its qualifier: after "VPNStats::State" names are
// looked up in the class first, so a plain State would mean the string being defined here, not the
// index.
const std::string VPNStats::State = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::State];
const std::string VPNStats::TimeConnected = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::TimeConnected];
const std::string VPNStats::BytesSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::BytesSent];
const std::string VPNStats::BytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::BytesReceived];
const std::string VPNStats::PacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::PacketsSent];
const std::string VPNStats::PacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::PacketsReceived];
const std::string VPNStats::ControlBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ControlBytesSent];
const std::string VPNStats::ControlBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ControlBytesReceived];
const std::string VPNStats::ControlPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ControlPacketsSent];
const std::string VPNStats::ControlPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ControlPacketsReceived];
const std::string VPNStats::EncryptedBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::EncryptedBytesSent];
const std::string VPNStats::EncryptedBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::EncryptedBytesReceived];
const std::string VPNStats::EncryptedPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::EncryptedPacketsSent];
const std::string VPNStats::EncryptedPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::EncryptedPacketsReceived];
const std::string VPNStats::CompressedBytesSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::CompressedBytesSent];
const std::string VPNStats::CompressedBytesReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::CompressedBytesReceived];
const std::string VPNStats::CompressedPacketsSent = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::CompressedPacketsSent];
const std::string VPNStats::CompressedPacketsReceived = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::CompressedPacketsReceived];
const std::string VPNStats::InboundDiscarded = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::InboundDiscarded];
const std::string VPNStats::OutboundDiscarded = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::OutboundDiscarded];
const std::string VPNStats::InboundBypassed = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::InboundBypassed];
const std::string VPNStats::OutboundBypassed = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::OutboundBypassed];
const std::string VPNStats::ClientAddress = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ClientAddress];
const std::string VPNStats::ServerAddress = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ServerAddress];
const std::string VPNStats::ClientAddressV6 = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ClientAddressV6];
const std::string VPNStats::ServerHostName = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ServerHostName];
const std::string VPNStats::ProxyAddress = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ProxyAddress];
const std::string VPNStats::ProxyHostName = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ProxyHostName];
const std::string VPNStats::ProxyPort = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ProxyPort];
const std::string VPNStats::TunnelingMode = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::TunnelingMode];
const std::string VPNStats::TunnelingModeV6 = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::TunnelingModeV6];
const std::string VPNStats::DynamicTunnelExclusion = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::DynamicTunnelExclusion];
const std::string VPNStats::DynamicTunnelInclusion = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::DynamicTunnelInclusion];
// Counting this list from State as 0, DynamicTunnelInclusion is 32 and Enabled, Disabled and
// Unconfirmed are 33, 34 and 35, the range the header sets apart as value texts.
const std::string VPNStats::Enabled = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::Enabled];
const std::string VPNStats::Disabled = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::Disabled];
const std::string VPNStats::Unconfirmed = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::Unconfirmed];
const std::string VPNStats::FipsMode = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::FipsMode];
const std::string VPNStats::TrustedNetworkDetectionMode = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::TrustedNetworkDetectionMode];
const std::string VPNStats::AlwaysOnMode = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::AlwaysOnMode];
const std::string VPNStats::NetworkStatus = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::NetworkStatus];
const std::string VPNStats::KPXMessage = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::KPXMessage];
const std::string VPNStats::QMUHost = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::QMUHost];
const std::string VPNStats::QMUStatus = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::QMUStatus];
const std::string VPNStats::AdministrativeDomain = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::AdministrativeDomain];
const std::string VPNStats::ProfileName = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::ProfileName];
const std::string VPNStats::SessionDisconnect = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::SessionDisconnect];
// A further text needs an enumerator with its table entry, a declaration in the class and a
// definition here; a declaration alone compiles, but using it fails at link time.
const std::string VPNStats::MgmtTunState = VPNStatsBase::sm_pVpnStatsStringTable[VpnApiStringEnums::MgmtTunState];

VPNStats::VPNStats() = default;

// The base must be named in the initializer list. Without it a hand-written copy constructor would
// default-construct the base part, and the copy would silently lose the source's statistics.
VPNStats::VPNStats(const VPNStats& other) : VPNStatsBase(other) {}

VPNStats& VPNStats::operator=(const VPNStats& other)
{
    // The qualified name selects the base operator; writing *this = other here would call this
    // same function without end. Assigning an object to itself is not checked here, so the base
    // operator has to cope with it.
    VPNStatsBase::operator=(other);
    return *this;
}

// As the class's only virtual function defined out of line, this one decides where GCC and Clang
// on Linux emit the vtable: in this object file.
VPNStats::~VPNStats() = default;
