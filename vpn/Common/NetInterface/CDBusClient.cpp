#include "Common/NetInterface/CDBusClient.h"

namespace {

// The process-wide connection GIO shares for the bus type, made on first use.
// By default GIO ends the whole process when that connection closes (the bus
// daemon went away); a lost bus must only fail the call that needed it.
GDBusConnection* sharedConnection(GBusType busType, GError** ppError)
{
    GDBusConnection* connection = g_bus_get_sync(busType, nullptr, ppError);
    if (connection != nullptr) {
        g_dbus_connection_set_exit_on_close(connection, FALSE);
    }
    return connection;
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
    // The call owns the parameters whatever happens: sink a floating value now
    // so every path below releases it exactly once.
    if (pParameters != nullptr) {
        g_variant_ref_sink(pParameters);
    }
    if (strObjectPath.empty() || strInterfaceName.empty() || strMethodName.empty()) {
        if (pParameters != nullptr) {
            g_variant_unref(pParameters);
        }
        return DBUSCLIENT_ERROR_BAD_PARAMETER;
    }

    GError* pError = nullptr;
    GVariant* pReply = nullptr;
    GDBusConnection* pConnection = sharedConnection(m_busType, &pError);
    if (pConnection != nullptr && !g_dbus_connection_is_closed(pConnection)) {
        GDBusProxy* pProxy = g_dbus_proxy_new_sync(pConnection, m_proxyFlags, nullptr, m_strBusName.c_str(),
                                                   strObjectPath.c_str(), strInterfaceName.c_str(), nullptr, &pError);
        if (pProxy != nullptr) {
            pReply = g_dbus_proxy_call_sync(pProxy, strMethodName.c_str(), pParameters, G_DBUS_CALL_FLAGS_NONE, -1,
                                            nullptr, &pError);
            g_object_unref(pProxy);
        }
    }
    if (pConnection != nullptr) {
        g_object_unref(pConnection);
    }
    if (pParameters != nullptr) {
        g_variant_unref(pParameters);
    }
    if (pReply == nullptr) {
        if (pError != nullptr) {
            g_dbus_error_strip_remote_error(pError);
            g_error_free(pError);
        }
        return DBUSCLIENT_ERROR_NULL_POINTER;
    }
    rpReturnValues = pReply;
    return g_variant_is_of_type(pReply, G_VARIANT_TYPE_TUPLE) ? 0L : static_cast<long>(DBUSCLIENT_ERROR_UNEXPECTED);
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
    GVariant* pReply = nullptr;
    const long rc = CallMethod(strObjectPath, strPropertiesInterfaceName, "Get",
                               g_variant_new("(ss)", strInterfaceName.c_str(), strPropertyName.c_str()), pReply);
    if (rc != 0) {
        if (pReply != nullptr) {
            g_variant_unref(pReply);
        }
        return rc;
    }
    // A Properties.Get reply is "(v)"; anything else carries no value.
    if (g_variant_is_of_type(pReply, G_VARIANT_TYPE("(v)"))) {
        g_variant_get(pReply, "(v)", &rpPropertyValue);
    }
    g_variant_unref(pReply);
    return rpPropertyValue == nullptr ? static_cast<long>(DBUSCLIENT_ERROR_NULL_POINTER) : 0L;
}
