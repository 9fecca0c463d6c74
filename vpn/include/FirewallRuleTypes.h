#pragma once
// Values of a firewall rule as the agent reports them in the session
// information and the statistics show them. All travel as 32-bit values.

enum FW_Interface : int {
    FW_INTERFACE_UNKNOWN = 0,
    FW_INTERFACE_PUBLIC = 1,
    FW_INTERFACE_PRIVATE = 2,
};

enum FW_Permission : int {
    FW_PERMISSION_UNKNOWN = 0,
    FW_PERMISSION_PERMIT = 1,
    FW_PERMISSION_DENY = 2,
};

enum FW_Protocol : int {
    FW_PROTOCOL_UNKNOWN = 0,
    FW_PROTOCOL_TCP = 1,
    FW_PROTOCOL_UDP = 2,
    FW_PROTOCOL_ICMP = 3,
    FW_PROTOCOL_ANY = 4,
};
