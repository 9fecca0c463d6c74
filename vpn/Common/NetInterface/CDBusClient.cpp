#include "Common/NetInterface/CDBusClient.h"

#include <mutex>

namespace {

// Only reached once CallMethod found GIO loaded.
// (Some GLib functions are also macros: calls such as (gio().g_object_ref)(p)
// keep the macro out.)
const GioApi& gio() { return *GioApi::Get(); }

// GIO hands out one connection per bus type but keeps only a weak reference
// to it: once the last proxy is gone the connection closes, and the next
// call would open (and greet) a new one. One reference held here keeps the
// process on one connection. A connection found closed (the bus went away)
// is dropped for a new one; should GIO still hand out the closed one, a new
// connection to the same address replaces it.
std::mutex g_connectionLock;
GDBusConnection* g_connections[3] = {};  // indexed by GBusType (starter, system, session)

GDBusConnection* openConnection(GBusType busType, GError** ppError)
{
    GDBusConnection* pConnection = gio().g_bus_get_sync(busType, nullptr, ppError);
    if (pConnection != nullptr && gio().g_dbus_connection_is_closed(pConnection)) {
        gio().g_object_unref(pConnection);
        pConnection = nullptr;
        gchar* pAddress = gio().g_dbus_address_get_for_bus_sync(busType, nullptr, ppError);
        if (pAddress != nullptr) {
            pConnection = gio().g_dbus_connection_new_for_address_sync(
                pAddress,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, ppError);
            gio().g_free(pAddress);
        }
    }
    if (pConnection != nullptr) {
        // By default GIO ends the whole process when the bus connection
        // closes; a lost bus must only fail the calls that needed it.
        gio().g_dbus_connection_set_exit_on_close(pConnection, FALSE);
    }
    return pConnection;
}

// A new reference to the process's connection to the bus, or null.
GDBusConnection* sharedConnection(GBusType busType, GError** ppError)
{
    const int slot = static_cast<int>(busType);
    if (slot < 0 || slot >= 3) {
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(g_connectionLock);
    GDBusConnection*& rHeld = g_connections[slot];
    if (rHeld != nullptr && gio().g_dbus_connection_is_closed(rHeld)) {
        gio().g_object_unref(rHeld);
        rHeld = nullptr;
    }
    if (rHeld == nullptr) {
        rHeld = openConnection(busType, ppError);
    }
    return rHeld != nullptr ? static_cast<GDBusConnection*>((gio().g_object_ref)(rHeld)) : nullptr;
}

}  // namespace

CDBusClient::CDBusClient(const std::string& strBusName, const GBusType& busType, const GDBusProxyFlags& proxyFlags)
    : m_strBusName(strBusName), m_busType(busType), m_proxyFlags(proxyFlags)
{
}

CDBusClient::~CDBusClient() = default;

long CDBusClient::CallMethod(const std::string& strObjectPath, const std::string& strInterfaceName,
                             const std::string& strMethodName, GVariant* pParameters, GVariant*& rpReturnValues) const
{
    rpReturnValues = nullptr;
    if (GioApi::Get() == nullptr) {
        // Without GIO no parameters were made either.
        return DBUSCLIENT_ERROR_NULL_POINTER;
    }
    // The call owns the parameters whatever happens: sink a floating value now
    // so every path below releases it exactly once.
    if (pParameters != nullptr) {
        gio().g_variant_ref_sink(pParameters);
    }
    if (strObjectPath.empty() || strInterfaceName.empty() || strMethodName.empty()) {
        if (pParameters != nullptr) {
            gio().g_variant_unref(pParameters);
        }
        return DBUSCLIENT_ERROR_BAD_PARAMETER;
    }

    GError* pError = nullptr;
    GVariant* pReply = nullptr;
    GDBusConnection* pConnection = sharedConnection(m_busType, &pError);
    if (pConnection != nullptr) {
        GDBusProxy* pProxy = gio().g_dbus_proxy_new_sync(pConnection, m_proxyFlags, nullptr, m_strBusName.c_str(),
                                                   strObjectPath.c_str(), strInterfaceName.c_str(), nullptr, &pError);
        if (pProxy != nullptr) {
            pReply = gio().g_dbus_proxy_call_sync(pProxy, strMethodName.c_str(), pParameters, G_DBUS_CALL_FLAGS_NONE, -1,
                                            nullptr, &pError);
            gio().g_object_unref(pProxy);
        }
    }
    if (pConnection != nullptr) {
        gio().g_object_unref(pConnection);
    }
    if (pParameters != nullptr) {
        gio().g_variant_unref(pParameters);
    }
    if (pReply == nullptr) {
        if (pError != nullptr) {
            gio().g_dbus_error_strip_remote_error(pError);
            gio().g_error_free(pError);
        }
        return DBUSCLIENT_ERROR_NULL_POINTER;
    }
    rpReturnValues = pReply;
    return gio().g_variant_is_of_type(pReply, G_VARIANT_TYPE_TUPLE) ? 0L : static_cast<long>(DBUSCLIENT_ERROR_UNEXPECTED);
}

long CDBusClient::GetProperty(const std::string& strObjectPath, const std::string& strInterfaceName,
                              const std::string& strPropertyName, GVariant*& rpPropertyValue,
                              const std::string& strPropertiesInterfaceName) const
{
    rpPropertyValue = nullptr;
    if (strObjectPath.empty() || strInterfaceName.empty() || strPropertyName.empty() ||
        strPropertiesInterfaceName.empty()) {
        return DBUSCLIENT_ERROR_BAD_PARAMETER;
    }
    if (GioApi::Get() == nullptr) {
        return DBUSCLIENT_ERROR_NULL_POINTER;
    }
    GVariant* pReply = nullptr;
    const long rc = CallMethod(strObjectPath, strPropertiesInterfaceName, "Get",
                               gio().g_variant_new("(ss)", strInterfaceName.c_str(), strPropertyName.c_str()), pReply);
    if (rc != 0) {
        if (pReply != nullptr) {
            gio().g_variant_unref(pReply);
        }
        return rc;
    }
    // A Properties.Get reply is "(v)"; anything else carries no value.
    if (gio().g_variant_is_of_type(pReply, GioApi::Type("(v)"))) {
        gio().g_variant_get(pReply, "(v)", &rpPropertyValue);
    }
    gio().g_variant_unref(pReply);
    return rpPropertyValue == nullptr ? static_cast<long>(DBUSCLIENT_ERROR_NULL_POINTER) : 0L;
}
