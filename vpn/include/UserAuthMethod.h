#pragma once
// How the user or the machine authenticates a tunnel. Travels as 32 bits in
// start parameters and as a 16-bit basic value in the user-authentication
// message.
#include <cstdint>

enum USER_AUTH_METHOD : int32_t {
    USER_AUTH_UNKNOWN = 0,
    USER_AUTH_SSL_MACHINE_STORE_CERT = 1,
    USER_AUTH_IKE_PSK = 2,
    USER_AUTH_IKE_RSA = 3,
    USER_AUTH_IKE_ECDSA = 4,
    USER_AUTH_IKE_EAP_MD5 = 5,
    USER_AUTH_IKE_EAP_MSCHAPv2 = 6,
    USER_AUTH_IKE_EAP_GTC = 7,
    USER_AUTH_IKE_EAP_GLIMMERWAY = 8,
};
