/*
 * Gives each label a position in its text table, counting from 0 without gaps. The closing Invalid
 * entry therefore equals the number of valid labels: 47 for the statistics and 4 for the protocol
 * records.
 */
#pragma once
// Numbers of the statistics labels and of the protocol-record labels, in the
// order of their text tables.

namespace VpnApiStringEnums {

// Inserting or moving an entry shifts the numbers after it, so the text table has to change in
// step.
enum VPNStatsTag : int {
    State = 0,
    TimeConnected,
    BytesSent,
    BytesReceived,
    PacketsSent,
    PacketsReceived,
    ControlBytesSent,
    ControlBytesReceived,
    ControlPacketsSent,
    ControlPacketsReceived,
    EncryptedBytesSent,
    EncryptedBytesReceived,
    EncryptedPacketsSent,
    EncryptedPacketsReceived,
    CompressedBytesSent,
    CompressedBytesReceived,
    CompressedPacketsSent,
    CompressedPacketsReceived,
    InboundDiscarded,
    OutboundDiscarded,
    InboundBypassed,
    OutboundBypassed,
    ClientAddress,
    ServerAddress,
    ClientAddressV6,
    ServerHostName,
    ProxyAddress,
    ProxyHostName,
    ProxyPort,
    TunnelingMode,
    TunnelingModeV6,
    DynamicTunnelExclusion,
    DynamicTunnelInclusion,
    Enabled,
    Disabled,
    Unconfirmed,
    FipsMode,
    TrustedNetworkDetectionMode,
    AlwaysOnMode,
    NetworkStatus,
    KPXMessage,
    QMUHost,
    QMUStatus,
    AdministrativeDomain,
    ProfileName,
    SessionDisconnect,
    MgmtTunState,
    InvalidVPNStatsTag,
};
// Stops the build when an entry is added or removed ahead of MgmtTunState; swapping two earlier
// entries leaves 46 unchanged and passes.
static_assert(MgmtTunState == 46, "label numbers are shared with applications");

enum ProtocolInfoTag : int {
    ProtocolState = 0,
    Protocol,
    Cipher,
    Compression,
    InvalidProtocolInfoTag,
};

}  // namespace VpnApiStringEnums
