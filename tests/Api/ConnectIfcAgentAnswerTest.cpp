// The agent's answer to a connect notice applied to the connection record:
// keys, proxy decision and addresses when it goes on; the response type and
// user message of each stop reason, and which reasons a proxied SSL
// connection passes over.
#include "Api/ConnectIfc.h"

#include <gtest/gtest.h>
#include <memory>

#include "Common/Proxy/ProxyIfc.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/RecordingConnectIfcCB.h"

namespace {

typedef CNotifyAgentPreTunnelTlv T;

// The stop reasons with the response type and user message they must leave,
// written from the table of the agent's stop reasons.
struct StopCase {
    T::CONNECT_STOP_REASON reason;
    ConnectIfcData::ResponseType type;
    const char* message;  // null: the callback's captive-portal text
    bool actedOnThroughProxy;
};

const StopCase kStopCases[] = {
    {T::CONNECT_STOP_REASON_INTERNAL_ERROR, ConnectIfcData::Response_InternalError,
     "The VPN connection failed due to an unexpected internal error encountered by the VPN client.", true},
    {T::CONNECT_STOP_REASON_DNS_FAILURE, ConnectIfcData::Response_DnsFailed,
     "The VPN connection failed due to unsuccessful domain name resolution.", false},
    {T::CONNECT_STOP_REASON_PROFILE_NEED_V4, ConnectIfcData::Response_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv4 connection, but the "
     "secure gateway could only be resolved to an IPv6 address.",
     false},
    {T::CONNECT_STOP_REASON_PROFILE_NEED_V6, ConnectIfcData::Response_NotSupportedByProfile,
     "The IPProtocolSupport profile setting for the specified secure gateway requires an IPv6 connection, but the "
     "secure gateway could only be resolved to an IPv4 address.",
     false},
    {T::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V4, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 physical adapter address. Please "
     "move to an IPv4 network and retry the connection or select a different secure gateway.",
     false},
    {T::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V6, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv6 physical adapter address. Please "
     "move to an IPv6 network and retry the connection or select a different secure gateway.",
     false},
    {T::CONNECT_STOP_REASON_NO_SRC_ADDR_NEED_V46, ConnectIfcData::Response_NoSrcAddress,
     "The VPN connection to the selected secure gateway requires a routable IPv4 or IPv6 physical adapter address.",
     false},
    {T::CONNECT_STOP_REASON_IPV6_NOT_SUPPORTED, ConnectIfcData::Response_IPv6NotSupported,
     "The IPProtocolSupport profile setting for the selected secure gateway requires an IPv6 connection, which is "
     "not supported on this operating system.",
     false},
    {T::CONNECT_STOP_REASON_NO_CONNECTIVITY, ConnectIfcData::Response_NoNetworkConnectivity,
     "Could not connect to server.  Please verify Internet connectivity and server address.", true},
    {T::CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED, ConnectIfcData::Response_CaptivePortalDetected, nullptr, true},
    {T::CONNECT_STOP_REASON_LOCAL_PROXY_NOT_ALLOWED, ConnectIfcData::Response_LocalProxyNotAllowed,
     "The VPN connection is not allowed via a local proxy. This can be changed through Tavik Quillon profile "
     "settings.",
     false},
    {T::CONNECT_STOP_REASON_ALREADY_PENDING, ConnectIfcData::Response_ConnectAlreadyPending,
     "Another connection is already pending, the VPN connection is not possible at this time.", false},
};

// How the record reaches a proxy before the answer arrives.
enum class Route { Direct, NoProxyObject, HttpProxy, CachedProxyString };

const char* routeName(Route route)
{
    switch (route) {
    case Route::Direct: return "direct";
    case Route::NoProxyObject: return "NoProxy object";
    case Route::HttpProxy: return "HTTP proxy";
    case Route::CachedProxyString: return "cached proxy string";
    }
    return "?";
}

class AgentAnswerTest : public ::testing::Test {
protected:
    void SetUp() override { cb.captivePortalMessage = "Log on at the hotel's page first."; }

    // An SSL connection's record on the given route, with sentinels that an
    // answer passed over leaves alone.
    static std::unique_ptr<ConnectIfcData> record(Route r)
    {
        auto data = std::make_unique<ConnectIfcData>();
        data->setProtocolType(PROTOCOL_TYPE_SSL);
        data->setResponseType(ConnectIfcData::Response_Connected);
        data->setLastError("earlier", 7);
        if (r == Route::NoProxyObject) {
            data->setProxy(new ProxyIfc(NoProxy, false));
        } else if (r == Route::HttpProxy) {
            ProxyIfc* pProxy = new ProxyIfc(BasicProxy, false);
            pProxy->setProxyHostData("127.0.0.1", "3128");
            data->setProxy(pProxy);
        } else if (r == Route::CachedProxyString) {
            data->setCachedProxyString("127.0.0.1:3128");
        }
        return data;
    }

    // A stopping answer that leaves the proxy decision alone.
    static STATUSCODE stop(ConnectIfc& exchange, T::CONNECT_STOP_REASON reason, ConnectIfcData& data)
    {
        return exchange.processNotifyAgentConnectResponse(false, reason, "", "", "", "pub", "dhpub", false, false,
                                                          false, data);
    }

    testsupport::CapturedLog log;
    testsupport::RecordingConnectIfcCB cb;
    long status = -1;
    ConnectIfc exchange{status, PROTOCOL_TYPE_SSL, &cb};
};

TEST_F(AgentAnswerTest, EveryStopReasonWithoutAProxySetsItsResponseAndMessage)
{
    for (Route r : {Route::Direct, Route::NoProxyObject}) {
        for (const StopCase& c : kStopCases) {
            SCOPED_TRACE(std::string(routeName(r)) + ", reason " + std::to_string(c.reason));
            auto data = record(r);
            EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, stop(exchange, c.reason, *data));
            EXPECT_EQ(c.type, data->getResponseType());
            EXPECT_EQ(c.message != nullptr ? c.message : cb.captivePortalMessage, data->getLastError());
            EXPECT_EQ(GLOBAL_ERROR_UNKNOWN, data->getLastErrorCode());
            EXPECT_EQ(ConnectIfcData::GetResponseTypeString(c.type), data->getResponseString());
        }
    }
}

TEST_F(AgentAnswerTest, ThroughAProxyAnSslConnectionStopsOnlyForInternalErrorConnectivityAndCaptivePortal)
{
    for (Route r : {Route::HttpProxy, Route::CachedProxyString}) {
        for (const StopCase& c : kStopCases) {
            SCOPED_TRACE(std::string(routeName(r)) + ", reason " + std::to_string(c.reason));
            auto data = record(r);
            const STATUSCODE rc = stop(exchange, c.reason, *data);
            if (c.actedOnThroughProxy) {
                EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, rc);
                EXPECT_EQ(c.type, data->getResponseType());
                EXPECT_EQ(c.message != nullptr ? c.message : cb.captivePortalMessage, data->getLastError());
            } else {
                EXPECT_EQ(0, rc);
                EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
                EXPECT_EQ("earlier", data->getLastError());
                EXPECT_EQ(7, data->getLastErrorCode());
            }
        }
    }
}

TEST_F(AgentAnswerTest, AProxiedIpsecConnectionIsStoppedForEveryReason)
{
    auto data = record(Route::HttpProxy);
    data->setProtocolType(PROTOCOL_TYPE_IPSEC);
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, stop(exchange, T::CONNECT_STOP_REASON_DNS_FAILURE, *data));
    EXPECT_EQ(ConnectIfcData::Response_DnsFailed, data->getResponseType());
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, stop(exchange, T::CONNECT_STOP_REASON_UNKNOWN, *data));
}

TEST_F(AgentAnswerTest, ReasonsOutsideTheTable)
{
    // Unknown: refused and logged without a proxy, passed over through one.
    auto data = record(Route::Direct);
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, stop(exchange, T::CONNECT_STOP_REASON_UNKNOWN, *data));
    EXPECT_TRUE(log.has("Invalid connect stop reason"));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());

    // Beyond the last reason: refused, the record untouched.
    const auto beyond = static_cast<T::CONNECT_STOP_REASON>(14);
    EXPECT_EQ(CONNECTIFC_ERROR_BAD_PARAMETER, stop(exchange, beyond, *data));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
    EXPECT_EQ("earlier", data->getLastError());

    // The management tunnel ending: denied, the record left as it is.
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT,
              stop(exchange, T::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING, *data));
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());
    EXPECT_EQ("earlier", data->getLastError());

    data = record(Route::HttpProxy);
    EXPECT_EQ(0, stop(exchange, T::CONNECT_STOP_REASON_UNKNOWN, *data));
}

TEST_F(AgentAnswerTest, WithoutACallbackObjectTheCaptivePortalMessageIsTheBuiltInOne)
{
    auto data = record(Route::Direct);
    long rc = -1;
    ConnectIfc bare(rc, PROTOCOL_TYPE_SSL, nullptr);
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT, stop(bare, T::CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED, *data));
    EXPECT_EQ("You need to log on with the service provider before you can establish a VPN session. You can try "
              "this by visiting any website with your browser.",
              data->getLastError());
}

TEST_F(AgentAnswerTest, AContinuingAnswerStoresKeysAndAddresses)
{
    auto data = record(Route::Direct);
    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.7", "",
                                                            "", "pub-key", "dh-key", false, false, false, *data));
    EXPECT_EQ("pub-key", data->GetPlintPubKey());
    EXPECT_EQ("dh-key", data->GetPlintDHPubKey());
    EXPECT_TRUE(data->hasPrimaryHostAddr());
    EXPECT_FALSE(data->hasSecondaryHostAddr());
    EXPECT_FALSE(data->hasProxy());  // no proxy decision asked for
    EXPECT_EQ(ConnectIfcData::Response_Connected, data->getResponseType());

    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.7",
                                                            "2001:db8::7", "", "", "", false, false, false, *data));
    EXPECT_TRUE(data->hasSecondaryHostAddr());

    // Addresses the record refuses fail the call; the keys are in anyway.
    EXPECT_NE(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.300", "",
                                                            "", "later-key", "later-dh", false, false, false, *data));
    EXPECT_EQ("later-key", data->GetPlintPubKey());
    EXPECT_NE(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "", "", "", "", "",
                                                            false, false, false, *data));
}

TEST_F(AgentAnswerTest, TheProxyDecision)
{
    // An empty proxy string replaces whatever proxy the record had by a
    // no-proxy object, so the following requests go direct.
    auto data = record(Route::HttpProxy);
    data->setCachedProxyString("old.proxy:8080");
    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.7", "",
                                                            "", "", "", true, true, true, *data));
    ASSERT_TRUE(data->hasProxy());
    EXPECT_EQ(NoProxy, data->getProxy()->getProxyType());
    EXPECT_TRUE(data->getProxy()->getProxyHost().empty());
    EXPECT_FALSE(data->hasCachedProxyString());
    EXPECT_TRUE(data->connectRequiresProxyWithAlwaysOn());
    EXPECT_TRUE(data->connectMightRequireProxyWithAlwaysOn());

    // A proxy string is kept; the proxy object is not touched.
    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.7", "",
                                                            "PROXY 127.0.0.1:3128", "", "", false, true, true, *data));
    EXPECT_EQ("PROXY 127.0.0.1:3128", data->getCachedProxyString());
    EXPECT_EQ(NoProxy, data->getProxy()->getProxyType());
    EXPECT_FALSE(data->connectRequiresProxyWithAlwaysOn());
    EXPECT_TRUE(data->connectMightRequireProxyWithAlwaysOn());

    // The agent's proxy applies before its verdict: a name-resolution stop
    // of a connection that now goes through the proxy is passed over, and
    // one that now goes direct is acted on.
    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(false, T::CONNECT_STOP_REASON_DNS_FAILURE, "", "",
                                                            "PROXY 127.0.0.1:3128", "", "", false, false, true, *data));
    EXPECT_EQ(CONNECTIFC_ERROR_CONNECT_DENIED_BY_AGENT,
              exchange.processNotifyAgentConnectResponse(false, T::CONNECT_STOP_REASON_DNS_FAILURE, "", "", "", "",
                                                         "", false, false, true, *data));
    EXPECT_EQ(ConnectIfcData::Response_DnsFailed, data->getResponseType());

    // Without the proxy decision asked for, neither string nor flags change.
    EXPECT_EQ(0, exchange.processNotifyAgentConnectResponse(true, T::CONNECT_STOP_REASON_UNKNOWN, "192.0.2.7", "",
                                                            "PROXY 10.0.0.1:80", "", "", true, false, false, *data));
    EXPECT_FALSE(data->hasCachedProxyString());
    EXPECT_FALSE(data->connectRequiresProxyWithAlwaysOn());
}

}  // namespace
