#pragma once
// Which tunnel a request or a path belongs to: the user's own tunnel or the
// machine's management tunnel.

enum VPN_TUNNEL_SCOPE : int {
    VPN_TUNNEL_SCOPE_USER = 0,
    VPN_TUNNEL_SCOPE_MACHINE = 1,
    VPN_TUNNEL_SCOPE_UNDEFINED = 2,
};
