#pragma once
// GLib and GIO, loaded when NetworkManager is first asked, never linked:
// they cost every command about 3 MiB of memory and their start-up work,
// and only the commands that ask NetworkManager for a network's DNS
// configuration or DHCP server need them. The libraries are looked for in
// the system's library directories only, and once loaded stay for the life
// of the process.
//
//   const GioApi* gio = GioApi::Get();
//   if (gio == nullptr) return DBUSCLIENT_ERROR_NULL_POINTER;   // not installed
//   GVariant* v = gio->g_variant_new("(s)", "eth0");
//
// Only types, enumerations and constant casts (G_VARIANT_TYPE_STRING) of the
// headers are used directly; every function goes through the table.
#include <gio/gio.h>

#define VPN_GIO_FUNCTIONS(X)                                                                                           \
    X(g_bus_get_sync)                                                                                                  \
    X(g_dbus_address_get_for_bus_sync)                                                                                 \
    X(g_dbus_connection_is_closed)                                                                                     \
    X(g_dbus_connection_new_for_address_sync)                                                                          \
    X(g_dbus_connection_set_exit_on_close)                                                                             \
    X(g_dbus_error_strip_remote_error)                                                                                 \
    X(g_dbus_proxy_call_sync)                                                                                          \
    X(g_dbus_proxy_new_sync)                                                                                           \
    X(g_error_free)                                                                                                    \
    X(g_free)                                                                                                          \
    X(g_object_ref)                                                                                                    \
    X(g_object_unref)                                                                                                  \
    X(g_utf8_validate)                                                                                                 \
    X(g_variant_get)                                                                                                   \
    X(g_variant_get_child_value)                                                                                       \
    X(g_variant_get_fixed_array)                                                                                       \
    X(g_variant_get_string)                                                                                            \
    X(g_variant_get_uint32)                                                                                            \
    X(g_variant_is_of_type)                                                                                            \
    X(g_variant_iter_free)                                                                                             \
    X(g_variant_iter_next)                                                                                             \
    X(g_variant_lookup)                                                                                                \
    X(g_variant_n_children)                                                                                            \
    X(g_variant_new)                                                                                                   \
    X(g_variant_ref_sink)                                                                                              \
    X(g_variant_unref)

struct GioApi {
#define VPN_GIO_MEMBER(name) decltype(&::name) name = nullptr;
    VPN_GIO_FUNCTIONS(VPN_GIO_MEMBER)
#undef VPN_GIO_MEMBER

    // The loaded table, or null when GIO is not on the machine or lacks an
    // entry point (logged once). Any thread; the first call loads.
    static const GioApi* Get();

    // A type string as a GVariantType, without the checking call the
    // G_VARIANT_TYPE macro makes.
    static const GVariantType* Type(const char* pTypeString)
    {
        return reinterpret_cast<const GVariantType*>(pTypeString);
    }
};
