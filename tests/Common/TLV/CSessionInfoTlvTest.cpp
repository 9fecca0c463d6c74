#include "Common/TLV/CSessionInfoTlv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/IpcFrames.h"
#include "support/TlvBytes.h"

using namespace testsupport;

namespace {

ROUTE route(const char* text, uint8_t prefix)
{
    ROUTE r{};
    if (inet_pton(AF_INET, text, &r.binaryAddr.IPv4) != 1) {
        EXPECT_EQ(1, inet_pton(AF_INET6, text, &r.binaryAddr.IPv6));
        r.isIPv6 = 1;
    }
    r.prefixLength = prefix;
    return r;
}

// A session with routes of both kinds, a firewall rule and a few values.
const Bytes SESSION_PAYLOAD = join({
    tlvText(1, "10.10.0.5"),
    tlvText(4, "vpn.example"),
    tlvBasic(7, 8080),
    tlvBasic(8, 1),
    tlv(10, routeBytes(NET_10, 0, 8)),
    tlv(10, routeBytes(NET_192, 0, 24)),
    tlv(13, dynRouteBytes(routeBytes(NET_2001, 1, 32), "a.example")),
    tlv(29, fwRuleBytes(1, 1, 1, 0, 65535, 443, 443, "10.1.0.0", 16)),
    tlv(24, le(9, 4)),
    tlvBasic(35, 0),
});

class CSessionInfoTlvTest : public ::testing::Test {
protected:
    // The session above as received from the agent.
    std::unique_ptr<CSessionInfoTlv> receivedSession(const Bytes& payload)
    {
        m_frame = received(ipcFrame(16, 8, payload));
        long rc = -1;
        std::unique_ptr<CSessionInfoTlv> got(new CSessionInfoTlv(rc, *m_frame));
        EXPECT_EQ(0, rc);
        return got;
    }

    Frame m_frame;
};

TEST_F(CSessionInfoTlvTest, WritersProduceTheRecordsByteForByte)
{
    long rc = -1;
    CSessionInfoTlv sent(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.setClientIPv4Addr("10.10.0.5"));
    ASSERT_EQ(0, sent.setSGHostName(std::string("vpn.example")));
    ASSERT_EQ(0, sent.setProxyPort(8080));
    ASSERT_EQ(0, sent.SetTunnelingMode(AF_IPV4, TM_SPLIT_INCLUDE));
    // Stale bytes the caller left in unused parts of a record never travel.
    ROUTE stale = route("10.0.0.0", 8);
    memset(reinterpret_cast<unsigned char*>(&stale.binaryAddr) + 4, 0xAA, 12);
    ASSERT_EQ(0, sent.AddSecureRoute(AF_IPV4, stale, false));
    ASSERT_EQ(0, sent.AddSecureRoute(AF_ANY, route("192.168.1.0", 24), true));
    DYN_ROUTE dynamic;
    memset(&dynamic, 0xAA, sizeof dynamic);
    dynamic.route = route("2001:db8::", 32);
    strcpy(dynamic.hostNames, "a.example");
    ASSERT_EQ(0, sent.AddDynamicSecureRoute(AF_IPV6, dynamic, false));
    FW_RULE rule;
    memset(&rule, 0xAA, sizeof rule);
    rule.fwInterface = FW_INTERFACE_PUBLIC;
    rule.fwPermission = FW_PERMISSION_PERMIT;
    rule.fwProtocol = FW_PROTOCOL_TCP;
    rule.fwSrcPortLowerBound = 0;
    rule.fwSrcPortUpperBound = 65535;
    rule.fwDstPortLowerBound = 443;
    rule.fwDstPortUpperBound = 443;
    strcpy(rule.fwDstAddress, "10.1.0.0");
    rule.fwDstAddressPrefixLength = 16;
    ASSERT_EQ(0, sent.AddFwRule(rule));
    ASSERT_EQ(0, sent.SetClientOperatingMode(9));
    ASSERT_EQ(0, sent.SetSessionInfoScope(CSessionInfoTlv::SESSION_INFO_SCOPE_ALL));

    EXPECT_EQ(ipcFrame(16, 8, SESSION_PAYLOAD), wireOf(sent));
}

TEST_F(CSessionInfoTlvTest, ReadersReturnTheRecordsOfAReceivedSession)
{
    std::unique_ptr<CSessionInfoTlv> got = receivedSession(SESSION_PAYLOAD);
    std::string text;
    EXPECT_EQ(0, got->getClientIPv4Addr(text));
    EXPECT_EQ("10.10.0.5", text);
    EXPECT_EQ(0, got->getSGHostName(text));
    EXPECT_EQ("vpn.example", text);
    unsigned short port = 0;
    EXPECT_EQ(0, got->getProxyPort(port));
    EXPECT_EQ(8080, port);
    TUNNELING_MODE mode = TM_NONE_DROP;
    EXPECT_EQ(0, got->GetTunnelingMode(AF_IPV4, mode));
    EXPECT_EQ(TM_SPLIT_INCLUDE, mode);
    unsigned int operatingMode = 0;
    EXPECT_EQ(0, got->GetClientOperatingMode(operatingMode));
    EXPECT_EQ(9u, operatingMode);

    unsigned int size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetSecureRoutes(AF_IPV4, nullptr, size));
    ASSERT_EQ(8u + 2 * 18, size);
    Bytes routes(size, 0xAA);
    EXPECT_EQ(0, got->GetSecureRoutes(AF_IPV4, reinterpret_cast<ROUTES_STATUS*>(routes.data()), size));
    EXPECT_EQ(join({le(2, 2), routeBytes(NET_10, 0, 8), routeBytes(NET_192, 0, 24), Bytes(6, 0)}), routes);

    size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetDynamicSecureRoutes(AF_IPV6, nullptr, size));
    ASSERT_EQ(8u + 118, size);
    Bytes dynamic(size, 0xAA);
    EXPECT_EQ(0, got->GetDynamicSecureRoutes(AF_IPV6, reinterpret_cast<DYN_ROUTES_STATUS*>(dynamic.data()), size));
    EXPECT_EQ(join({le(1, 2), dynRouteBytes(routeBytes(NET_2001, 1, 32), "a.example"), Bytes(6, 0)}), dynamic);
    const DYN_ROUTES_STATUS* view = reinterpret_cast<const DYN_ROUTES_STATUS*>(dynamic.data());
    EXPECT_STREQ("a.example", view->Routes[0].hostNames);
    EXPECT_EQ(32, view->Routes[0].route.prefixLength);

    size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetFwRules(nullptr, size));
    ASSERT_EQ(4u + 88, size);
    Bytes rules(size, 0xAA);
    EXPECT_EQ(0, got->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(rules.data()), size));
    EXPECT_EQ(join({le(1, 2), le(0, 2), fwRuleBytes(1, 1, 1, 0, 65535, 443, 443, "10.1.0.0", 16)}), rules);
    const FW_RULES_STATUS* ruleView = reinterpret_cast<const FW_RULES_STATUS*>(rules.data());
    EXPECT_EQ(FW_PROTOCOL_TCP, ruleView->fwRules[0].fwProtocol);
    EXPECT_EQ(443, ruleView->fwRules[0].fwDstPortUpperBound);
}

TEST_F(CSessionInfoTlvTest, RouteListSizesAndPlaces)
{
    const Bytes three = join({tlv(10, routeBytes(NET_10, 0, 8)), tlv(17, routeBytes(NET_172, 0, 12)),
                              tlv(10, routeBytes(NET_192, 0, 24)), tlv(10, routeBytes(NET_172, 0, 16))});
    std::unique_ptr<CSessionInfoTlv> got = receivedSession(three);
    unsigned int size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetSecureRoutes(AF_IPV4, nullptr, size));
    EXPECT_EQ(62u, size);
    // A short buffer still learns the size.
    Bytes routes(40, 0);
    size = 40;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER,
              got->GetSecureRoutes(AF_IPV4, reinterpret_cast<ROUTES_STATUS*>(routes.data()), size));
    EXPECT_EQ(62u, size);
    routes.assign(62, 0xAA);
    EXPECT_EQ(0, got->GetSecureRoutes(AF_IPV4, reinterpret_cast<ROUTES_STATUS*>(routes.data()), size));
    EXPECT_EQ(3, reinterpret_cast<ROUTES_STATUS*>(routes.data())->usNumRoutes);
    EXPECT_EQ(routeBytes(NET_10, 0, 8), Bytes(routes.begin() + 2, routes.begin() + 20));
    EXPECT_EQ(routeBytes(NET_192, 0, 24), Bytes(routes.begin() + 20, routes.begin() + 38));
    EXPECT_EQ(routeBytes(NET_172, 0, 16), Bytes(routes.begin() + 38, routes.begin() + 56));

    // Any family but IPv6 means IPv4.
    for (ADDR_FAMILY family : {AF_ANY, AF_NONE}) {
        size = 0;
        EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetSecureRoutes(family, nullptr, size));
        EXPECT_EQ(62u, size);
    }
    size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetNonsecureRoutes(AF_IPV4, nullptr, size));
    EXPECT_EQ(26u, size);

    // No route of the family: the header size, then a count of 0.
    size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got->GetSecureRoutes(AF_IPV6, nullptr, size));
    EXPECT_EQ(8u, size);
    Bytes none(8, 0xAA);
    EXPECT_EQ(0, got->GetSecureRoutes(AF_IPV6, reinterpret_cast<ROUTES_STATUS*>(none.data()), size));
    EXPECT_EQ(Bytes(8, 0), none);

    size = 100;
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, got->GetSecureRoutes(AF_IPV4, nullptr, size));
}

// A message without any attribute answers every list reader at once with 0
// and leaves the caller's size and buffer as they were; one that has
// attributes but no rule answers the header's size.
TEST_F(CSessionInfoTlvTest, AMessageWithoutAttributesAnswersNothing)
{
    std::unique_ptr<CSessionInfoTlv> got = receivedSession(Bytes());
    unsigned int size = 0;
    EXPECT_EQ(0, got->GetFwRules(nullptr, size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(0, got->GetSecureRoutes(AF_IPV4, nullptr, size));
    EXPECT_EQ(0, got->GetDynamicNonsecureRoutes(AF_IPV6, nullptr, size));
    EXPECT_EQ(0u, size);
    Bytes rules(4 + 88, 0xAA);
    size = static_cast<unsigned int>(rules.size());
    EXPECT_EQ(0, got->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(rules.data()), size));
    EXPECT_EQ(4u + 88u, size);
    EXPECT_EQ(Bytes(4 + 88, 0xAA), rules);

    std::unique_ptr<CSessionInfoTlv> noRules = receivedSession(tlvBasic(7, 8080));
    size = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, noRules->GetFwRules(nullptr, size));
    EXPECT_EQ(4u, size);
    // A caller's buffer always gets its count written, never a stale one.
    size = static_cast<unsigned int>(rules.size());
    EXPECT_EQ(0, noRules->GetFwRules(reinterpret_cast<FW_RULES_STATUS*>(rules.data()), size));
    EXPECT_EQ(4u, size);
    EXPECT_EQ(Bytes(4, 0), Bytes(rules.begin(), rules.begin() + 4));
}

TEST_F(CSessionInfoTlvTest, MalformedRecordsGiveAStatus)
{
    struct Case {
        const char* name;
        Bytes payload;
        long expected;
    };
    const Case cases[] = {
        {"route one byte short", tlv(10, Bytes(17, 1)), TLV_ERROR_INVALID_BUFFER},
        {"route one byte long", tlv(10, Bytes(19, 1)), TLV_ERROR_INVALID_BUFFER},
        {"empty route", tlv(10, Bytes()), TLV_ERROR_INVALID_BUFFER},
        {"route as a basic value", tlvBasic(10, 1), TLV_ERROR_NOT_TLV_FIELD},
        {"good route, then a cut one", join({tlv(10, routeBytes(NET_10, 0, 8)), tlv(10, Bytes(4, 0))}),
         TLV_ERROR_INVALID_BUFFER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<CSessionInfoTlv> got = receivedSession(c.payload);
        unsigned int size = 0;
        EXPECT_EQ(c.expected, got->GetSecureRoutes(AF_IPV4, nullptr, size));
        Bytes buffer(1024, 0);
        size = static_cast<unsigned int>(buffer.size());
        EXPECT_EQ(c.expected, got->GetSecureRoutes(AF_IPV4, reinterpret_cast<ROUTES_STATUS*>(buffer.data()), size));
    }
    std::unique_ptr<CSessionInfoTlv> got = receivedSession(join({tlv(12, Bytes(117, 0)), tlv(29, Bytes(89, 0))}));
    unsigned int size = 0;
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, got->GetDynamicSecureRoutes(AF_IPV4, nullptr, size));
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, got->GetFwRules(nullptr, size));
}

TEST_F(CSessionInfoTlvTest, AbsentValuesLeaveTheDocumentedOutputs)
{
    std::unique_ptr<CSessionInfoTlv> got = receivedSession(tlvText(36, "Friendly"));
    TUNNELING_MODE mode = TM_NONE_DROP;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetTunnelingMode(AF_IPV6, mode));
    EXPECT_EQ(TM_ALL_OR_NOTHING, mode);
    ConnectProtocolType protocol = PROTOCOL_TYPE_IPSEC;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetVpnProtocol(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, protocol);
    unsigned short count = 9;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetAppliedSecureRouteCount(AF_IPV4, count));
    EXPECT_EQ(0, count);
    count = 9;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetAppliedNonsecureRouteCount(AF_IPV6, count));
    EXPECT_EQ(0, count);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_ENABLED;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetQuarantineState(quarantine));
    EXPECT_EQ(QUARANTINE_STATE_UNKNOWN, quarantine);
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_ENABLED;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetAlwaysOnVPN(alwaysOn));
    EXPECT_EQ(ALWAYS_ON_VPN_UNKNOWN, alwaysOn);
    CSessionInfoTlv::SESSION_INFO_SCOPE scope = CSessionInfoTlv::SESSION_INFO_SCOPE_TND;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetSessionInfoScope(scope));
    EXPECT_EQ(CSessionInfoTlv::SESSION_INFO_SCOPE_ALL, scope);
    unsigned short port = 3128;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->getProxyPort(port));
    EXPECT_EQ(3128, port);
    unsigned int operatingMode = 7;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetClientOperatingMode(operatingMode));
    EXPECT_EQ(7u, operatingMode);
    std::string text = "stale";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got->GetProfileName(text));
    EXPECT_EQ("", text);
    EXPECT_EQ(0, got->GetSGFriendlyHostName(text));
    EXPECT_EQ("Friendly", text);
}

// Each value attribute: written, sent, read back.
TEST_F(CSessionInfoTlvTest, ValuesRoundTrip)
{
    using S = CSessionInfoTlv;
    struct TextCase {
        std::function<long(S&, const std::string&)> set;
        std::function<long(const S&, std::string&)> get;
    };
    const TextCase texts[] = {
        {[](S& m, const std::string& v) { return m.setClientIPv6Addr(v); },
         [](const S& m, std::string& v) { return m.getClientIPv6Addr(v); }},
        {[](S& m, const std::string& v) { return m.setSGAddr(v.c_str()); },
         [](const S& m, std::string& v) { return m.getSGAddr(v); }},
        {[](S& m, const std::string& v) { return m.setProxyIPAddr(v); },
         [](const S& m, std::string& v) { return m.getProxyIPAddr(v); }},
        {[](S& m, const std::string& v) { return m.setProxyHostName(v.c_str()); },
         [](const S& m, std::string& v) { return m.getProxyHostName(v); }},
        {[](S& m, const std::string& v) { return m.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXC, v); },
         [](const S& m, std::string& v) { return m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_EXC, v); }},
        {[](S& m, const std::string& v) { return m.SetDynamicSplitTunDomains(DYN_SPLIT_TUN_INC, v + "-in"); },
         [](const S& m, std::string& v) {
             const long rc = m.GetDynamicSplitTunDomains(DYN_SPLIT_TUN_INC, v);
             v.resize(v.size() - 3);
             return rc;
         }},
        {[](S& m, const std::string& v) { return m.SetInvokedByCode(v); },
         [](const S& m, std::string& v) { return m.GetInvokedByCode(v); }},
        {[](S& m, const std::string& v) { return m.SetKPXUserMessage(v); },
         [](const S& m, std::string& v) { return m.GetKPXUserMessage(v); }},
        {[](S& m, const std::string& v) { return m.SetAdministrativeDomain(v); },
         [](const S& m, std::string& v) { return m.GetAdministrativeDomain(v); }},
        {[](S& m, const std::string& v) { return m.SetProfileName(v); },
         [](const S& m, std::string& v) { return m.GetProfileName(v); }},
        {[](S& m, const std::string& v) { return m.SetOnConnectScriptName(v); },
         [](const S& m, std::string& v) { return m.GetOnConnectScriptName(v); }},
        {[](S& m, const std::string& v) { return m.SetOnDisconnectScriptName(v); },
         [](const S& m, std::string& v) { return m.GetOnDisconnectScriptName(v); }},
        {[](S& m, const std::string& v) { return m.SetExternalSSOLogoutUrl(v); },
         [](const S& m, std::string& v) { return m.GetExternalSSOLogoutUrl(v); }},
    };
    long rc = -1;
    S sent(rc);
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        ASSERT_EQ(0, texts[i].set(sent, "value-" + std::to_string(i))) << i;
    }
    ASSERT_EQ(0, sent.SetAppliedSecureRouteCount(AF_IPV6, 5));
    ASSERT_EQ(0, sent.SetAppliedNonsecureRouteCount(AF_IPV4, 6));
    ASSERT_EQ(0, sent.SetQuarantineState(QUARANTINE_STATE_ENABLED));
    ASSERT_EQ(0, sent.SetAlwaysOnVPN(ALWAYS_ON_VPN_DISABLED));
    ASSERT_EQ(0, sent.SetVpnProtocol(PROTOCOL_TYPE_IPSEC));
    ASSERT_EQ(0, sent.SetSessionInfoScope(S::SESSION_INFO_SCOPE_TND));
    ASSERT_EQ(0, sent.SetTunnelingMode(AF_IPV6, TM_NONE_NOT_APPLICABLE));

    Frame frame = encode(sent);
    ASSERT_TRUE(frame);
    std::unique_ptr<S> got(new S(rc, *frame));
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        std::string value;
        EXPECT_EQ(0, texts[i].get(*got, value)) << i;
        EXPECT_EQ("value-" + std::to_string(i), value) << i;
    }
    unsigned short count = 0;
    EXPECT_EQ(0, got->GetAppliedSecureRouteCount(AF_IPV6, count));
    EXPECT_EQ(5, count);
    EXPECT_EQ(0, got->GetAppliedNonsecureRouteCount(AF_IPV4, count));
    EXPECT_EQ(6, count);
    QUARANTINE_STATE quarantine = QUARANTINE_STATE_UNKNOWN;
    EXPECT_EQ(0, got->GetQuarantineState(quarantine));
    EXPECT_EQ(QUARANTINE_STATE_ENABLED, quarantine);
    ALWAYS_ON_VPN alwaysOn = ALWAYS_ON_VPN_UNKNOWN;
    EXPECT_EQ(0, got->GetAlwaysOnVPN(alwaysOn));
    EXPECT_EQ(ALWAYS_ON_VPN_DISABLED, alwaysOn);
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(0, got->GetVpnProtocol(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, protocol);
    S::SESSION_INFO_SCOPE scope = S::SESSION_INFO_SCOPE_ALL;
    EXPECT_EQ(0, got->GetSessionInfoScope(scope));
    EXPECT_EQ(S::SESSION_INFO_SCOPE_TND, scope);
    TUNNELING_MODE mode = TM_ALL_OR_NOTHING;
    EXPECT_EQ(0, got->GetTunnelingMode(AF_IPV6, mode));
    EXPECT_EQ(TM_NONE_NOT_APPLICABLE, mode);
}

TEST_F(CSessionInfoTlvTest, WritersCheckTheirTexts)
{
    long rc = -1;
    CSessionInfoTlv m(rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, m.SetProfileName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, m.SetKPXUserMessage(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, m.SetOnDisconnectScriptName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, m.setSGAddr(static_cast<const char*>(nullptr)));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, m.setSGHostName(std::string(65535, 'h')));
    EXPECT_EQ(0u, m.GetAttributeCount());
    EXPECT_EQ(0, m.SetSGFriendlyHostName(""));
    EXPECT_EQ(0, m.SetExternalSSOLogoutUrl(std::string("https://idp.example/out\0?secret", 31)));
    EXPECT_EQ(0, m.setClientIPv4Addr(std::string()));
    const Bytes wire = wireOf(m);
    EXPECT_EQ(join({tlv(36, {0}), tlvText(37, "https://idp.example/out"), tlv(1, {0})}),
              Bytes(wire.begin() + 38, wire.end()));
}

TEST_F(CSessionInfoTlvTest, ReceivedFramesMustBeSessionInformation)
{
    long rc = -1;
    CSessionInfoTlv request(rc, IpcResponseToReceiveCB());
    ASSERT_EQ(0, rc);
    EXPECT_EQ(ipcFrame(16, 8, Bytes(), ~0ull), wireOf(request));

    struct Case {
        uint8_t id;
        uint8_t typeByte;
        long expected;
    };
    const Case cases[] = {{16, 8, 0}, {16, 0x80 | 8, 0}, {16, 4, TLV_ERROR_BAD_PARAMETER},
                          {15, 8, TLV_ERROR_BAD_PARAMETER}};
    for (const Case& c : cases) {
        Frame frame = received(ipcFrame(c.id, c.typeByte, tlvBasic(35, 1)));
        CSessionInfoTlv got(rc, *frame);
        EXPECT_EQ(c.expected, rc) << int(c.id) << "/" << int(c.typeByte);
    }
}

}  // namespace
