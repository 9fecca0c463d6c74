#include "Common/NetInterface/CDBusClient.h"

CDBusClient::CDBusClient(const std::string& strBusName, const GBusType& busType, const GDBusProxyFlags& proxyFlags)
    : m_strBusName(strBusName), m_busType(busType), m_proxyFlags(proxyFlags)
{
}

CDBusClient::~CDBusClient() = default;

long CDBusClient::CallMethod(const std::string&, const std::string&, const std::string&, GVariant* pParameters,
                             GVariant*& rpReturnValues) const
{
    rpReturnValues = nullptr;
    if (pParameters != nullptr) {
        g_variant_unref(g_variant_ref_sink(pParameters));
    }
    return DBUSCLIENT_ERROR_NOT_IMPLEMENTED;
}

long CDBusClient::GetProperty(const std::string&, const std::string&, const std::string&, GVariant*& rpPropertyValue,
                              const std::string&) const
{
    rpPropertyValue = nullptr;
    return DBUSCLIENT_ERROR_NOT_IMPLEMENTED;
}
