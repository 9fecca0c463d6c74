#pragma once
// The agent's view of the session and the network as its state messages carry
// it. Every value travels as 32 bits.
#include <cstdint>

// Sub-state flags of a session.
enum VPNCON_SUBSTATE : uint32_t {
    VCSS_NORMAL = 0,
    VCSS_INDEFINITE_DELAY = 0x1,
    VCSS_SESSION_EXPIRING = 0x2,
    VCSS_MT_DISCONNECTED_DISABLED = 0x4,
    VCSS_MT_DISCONNECTED_TRUSTED_NW = 0x8,
    VCSS_MT_DISCONNECTED_USER_TUNNEL_ACTIVE = 0x10,
    VCSS_MT_DISCONNECTED_LAUNCH_FAILED = 0x20,
    VCSS_MT_DISCONNECTED_CONNECT_FAILED = 0x40,
    VCSS_MT_DISCONNECTED_BAD_VPN_CONFIG = 0x80,
    VCSS_MT_DISCONNECTED_SW_UP_PENDING = 0x100,
    VCSS_MTU_ADJUSTMENT_PENDING = 0x200,
};

// Network environment as the agent sees it.
enum NETENV_STATE : uint32_t {
    NES_NO_NETWORK_INTERFACE = 0x1,
    NES_NO_PUBLIC_INTERFACE = 0x2,
    NES_NO_DNS_CONNECTIVITY = 0x4,
    NES_CAPTIVE_PORTAL_DETECTED = 0x8,
    NES_AUTH_PROXY_DETECTED = 0x10,
    NES_NETWORK_ACCESSIBLE = 0x20,
    NES_SECURE_GATEWAY_ACCESSIBLE = 0x40,
};

// How far the agent restricts network access.
enum NETCTRL_STATE : uint32_t {
    NCS_RESTRICTED = 0,
    NCS_PARTIAL_RESTRICTED_CAPTIVE_PORTAL = 1,
    NCS_UNRESTRICTED = 2,
};

enum NETWORK_TYPE : uint32_t {
    NT_TRUSTED = 0,
    NT_UNTRUSTED = 1,
    NT_UNDEFINED = 2,
};

// State of the web-security service.
enum QMU_STATUS : uint32_t {
    QMU_STATUS_UNKNOWN = 0,
    QMU_STATUS_ENABLED = 1,
    QMU_STATUS_DISABLED = 2,
    QMU_STATUS_UNCONFIRMED = 3,
};
