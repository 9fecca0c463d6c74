#pragma once
// Certificate-store bits (CertStoreType): a 32-bit set naming certificate
// stores. The local policy's exclusion masks are made of them, and
// certificate verification is limited to a set of them.
#include <cstdint>

enum : uint32_t {
    CERT_STORE_MS_USER = 0x1,
    CERT_STORE_MS_MACHINE = 0x2,
    CERT_STORE_MAC_USER = 0x4,
    CERT_STORE_FIREFOX = 0x8,
    CERT_STORE_OPENSSL = 0x10,
    CERT_STORE_OPENSSL_P12 = 0x20,
    CERT_STORE_MS_SMARTCARD_USER = 0x40,
    CERT_STORE_MS_SMARTCARD_MACHINE = 0x80,
    CERT_STORE_MAC_SMARTCARD = 0x100,
    CERT_STORE_MAC_NONSTANDARD = 0x200,
    CERT_STORE_PEM_USER = 0x400,
    CERT_STORE_PEM_MACHINE = 0x800,
    CERT_STORE_THIRD_PARTY = 0x1000,
    CERT_STORE_MAC_SYSTEM = 0x2000,
    CERT_STORE_WINDOWS_PHONE = 0x4000,
    CERT_STORE_OTHER = 0x8000,
    CERT_STORE_ALL = 0xFFFFFFFF,
};

// The machine stores.
inline constexpr uint32_t CERT_STORE_MACHINE_MASK =
    CERT_STORE_MS_MACHINE | CERT_STORE_MS_SMARTCARD_MACHINE | CERT_STORE_PEM_MACHINE | CERT_STORE_MAC_SYSTEM;
static_assert(CERT_STORE_MACHINE_MASK == 0x2882, "machine stores");
