/*
 * Lets callers create, copy and destroy a statistics object as a plain value and name its texts
 * through shared constants. Those constants exist once per program, not per object, and can be
 * read without an instance.
 */
#pragma once
// The public statistics object: all data and logic are in VPNStatsBase; this
// class adds the label constants (English texts that double as catalogue
// keys). Tags 33 to 35 are value texts, not labels.
#include <string>

#include "Api/VPNStatsBase.h"

// No per-object member is added, so copying the base part copies the whole object. A non-static
// member added here would also have to be handled in the copy constructor and the assignment
// operator, which name only the base.
class VPNStats : public VPNStatsBase {
public:
    VPNStats();
    // Declaring the copy operations and the destructor suppresses the implicit moves, so std::move
    // on an object of this class still copies.
    VPNStats(const VPNStats& other);
    VPNStats& operator=(const VPNStats& other);
    // The override compiles only because the base destructor is virtual, which also makes deleting
    // through a base pointer well defined.
    ~VPNStats() override;

    // These are run-time strings, not compile-time constants: compare them by content, and don't
    // use them as case labels.
    static const std::string State;
    static const std::string TimeConnected;
    static const std::string BytesSent;
    static const std::string BytesReceived;
    static const std::string PacketsSent;
    static const std::string PacketsReceived;
    static const std::string ControlBytesSent;
    static const std::string ControlBytesReceived;
    static const std::string ControlPacketsSent;
    static const std::string ControlPacketsReceived;
    static const std::string EncryptedBytesSent;
    static const std::string EncryptedBytesReceived;
    static const std::string EncryptedPacketsSent;
    static const std::string EncryptedPacketsReceived;
    static const std::string CompressedBytesSent;
    static const std::string CompressedBytesReceived;
    static const std::string CompressedPacketsSent;
    static const std::string CompressedPacketsReceived;
    static const std::string InboundDiscarded;
    static const std::string OutboundDiscarded;
    static const std::string InboundBypassed;
    static const std::string OutboundBypassed;
    static const std::string ClientAddress;
    static const std::string ServerAddress;
    static const std::string ClientAddressV6;
    static const std::string ServerHostName;
    static const std::string ProxyAddress;
    static const std::string ProxyHostName;
    static const std::string ProxyPort;
    static const std::string TunnelingMode;
    static const std::string TunnelingModeV6;
    static const std::string DynamicTunnelExclusion;
    static const std::string DynamicTunnelInclusion;
    static const std::string Enabled;
    static const std::string Disabled;
    static const std::string Unconfirmed;
    static const std::string FipsMode;
    static const std::string TrustedNetworkDetectionMode;
    static const std::string AlwaysOnMode;
    static const std::string NetworkStatus;
    static const std::string KPXMessage;
    static const std::string QMUHost;
    static const std::string QMUStatus;
    static const std::string AdministrativeDomain;
    static const std::string ProfileName;
    static const std::string SessionDisconnect;
    static const std::string MgmtTunState;
};
