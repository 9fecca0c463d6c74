#pragma once
// A minimal synchronous D-Bus client over GIO: one method call or one
// property read at a time on one destination, each through a proxy made and
// released for that call. The bus connection it uses never ends the process
// when the bus goes away: the call fails with a status instead. GIO is
// loaded by the first call (GioApi); without it every call fails as without
// a bus.
#include "Common/NetInterface/GioApi.h"

#include <string>

#include "errors/DBUSCLIENTErrors.h"

class CDBusClient {
public:
    CDBusClient(const std::string& strBusName, const GBusType& busType, const GDBusProxyFlags& proxyFlags);
    virtual ~CDBusClient();

    // Takes over pParameters (a floating value or null). On success the
    // caller owns rpReturnValues (a tuple) and releases it with
    // GioApi's g_variant_unref; a reply that is no tuple is handed over too, with
    // DBUSCLIENT_ERROR_UNEXPECTED. No bus, no service or a failed call:
    // DBUSCLIENT_ERROR_NULL_POINTER.
    long CallMethod(const std::string& strObjectPath, const std::string& strInterfaceName,
                    const std::string& strMethodName, GVariant* pParameters, GVariant*& rpReturnValues) const;
    // The property's value (unwrapped from its variant); the caller owns it.
    long GetProperty(const std::string& strObjectPath, const std::string& strInterfaceName,
                     const std::string& strPropertyName, GVariant*& rpPropertyValue,
                     const std::string& strPropertiesInterfaceName) const;

private:
    std::string m_strBusName;
    GBusType m_busType;
    GDBusProxyFlags m_proxyFlags;
};
