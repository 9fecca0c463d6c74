/*
 * Checks the route, firewall and protocol records by building them from known values and comparing
 * their texts, copies and hashes with literals written out here. Routes and firewall rules are
 * also streamed through one shared helper, which pins column widths and separators to the
 * character. Protocol records are read through their map of labelled values instead. The tests
 * share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "Api/FirewallInfo.h"
#include "Api/ProtocolInfo.h"
#include "Api/RouteInfo.h"

namespace {

template <class T>
std::string text(T& record)
{
    std::ostringstream out;
    out << record;
    return out.str();
}

}  // namespace

TEST(RouteInfoTest, TextForm)
{
    struct Row {
        std::string network, subnet, hostNames, expected;
    };
    const std::string network40(40, '1');
    const Row rows[] = {
        {"10.0.0.0", "8", "", "10.0.0.0" + std::string(32, ' ') + "8"},
        {"10.0.0.0", "8", "intranet", "10.0.0.0" + std::string(32, ' ') + "8   (intranet)"},
        {"FD00:0:0:0:0:0:0:0", "128", "a b", "FD00:0:0:0:0:0:0:0" + std::string(22, ' ') + "128 (a b)"},
        {network40.substr(1), "16", "", network40.substr(1) + " 16"},
        {"10.0.0.0", "1234", "", ""},  // a subnet of 4 characters does not fit its column
        {network40, "8", "", ""},      // nor a network of 40
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.network + "/" + row.subnet);
        RouteInfo route(row.network, row.subnet, row.hostNames);
        EXPECT_EQ(text(route), row.expected);
    }
    RouteInfo noHosts(std::string("192.168.1.0"), std::string("24"));
    EXPECT_EQ(noHosts.getHostNames(), "");
    EXPECT_EQ(text(noHosts), "192.168.1.0" + std::string(29, ' ') + "24");
}

TEST(RouteInfoTest, TextsStopAtTheirFirstNulAndCopiesAreIndependent)
{
    // The explicit lengths 13 and 9 carry the NUL and the characters behind it into the strings;
    // without them the literals would already end at the NUL and the test would prove nothing.
    RouteInfo route(std::string("10.1.0.0\0junk", 13), std::string("16"), std::string("host\0tail", 9));
    EXPECT_EQ(route.getNetwork(), "10.1.0.0");
    EXPECT_EQ(route.getHostNames(), "host");

    RouteInfo copy(&route);
    EXPECT_EQ(copy.getNetwork(), "10.1.0.0");
    EXPECT_EQ(copy.getSubnet(), "16");
    EXPECT_EQ(copy.getHostNames(), "host");
    EXPECT_NE(copy.getNetwork().data(), route.getNetwork().data());

    // A null source gives a record whose three texts are empty, and the joined string checks them
    // all at once.
    RouteInfo none(nullptr);
    EXPECT_EQ(none.getNetwork() + none.getSubnet() + none.getHostNames(), "");
}

TEST(RouteInfoTest, HashesMatchTheSpecifiedCombiningSteps)
{
    // Expected values worked out independently from the combining step
    // (multiply, shift 47, multiply, xor, multiply, add 0xE6546B64).
    RouteInfo empty(nullptr);
    EXPECT_EQ(empty.getHashCode(), 0xf7f700b40aaacbdcULL);  // 0 combined three times into 0

    RouteInfo v4(std::string("10.0.0.0"), std::string("8"));
    // Bytes above 0x7F count as negative (signed) characters.
    RouteInfo v6(std::string("fd00::"), std::string("64"), std::string("intranet.example \xc3\xa9"));
    EXPECT_EQ(v4.getHashCode(), 0x7bb1fd47418cd5d2ULL);
    EXPECT_EQ(v6.getHashCode(), 0xed5dcf7642901f99ULL);
    EXPECT_EQ(RouteInfo::HashCombine({&v4, nullptr, &v6}), 0x90abc3269278443fULL);
    // With no records no combining step runs, so the seed 0 comes back. The empty record above
    // differs: its three empty texts still go through the steps, and the added constant makes its
    // hash nonzero.
    EXPECT_EQ(RouteInfo::HashCombine({}), 0u);
}

TEST(FirewallInfoTest, TextsAndTextForm)
{
    // The source ports differ and print as "0-65535", while the equal destination ports 443 and
    // 443 print as the single "443". The text ends with a space.
    FirewallInfo rule(FW_INTERFACE_PUBLIC, FW_PERMISSION_PERMIT, FW_PROTOCOL_TCP, 0, 65535, 443, 443, "10.1.0.0", 16);
    EXPECT_EQ(text(rule), "Public Allow TCP 0-65535 10.1.0.0/16 443 ");

    FirewallInfo copy(rule);
    EXPECT_EQ(text(copy), "Public Allow TCP 0-65535 10.1.0.0/16 443 ");

    struct Row {
        int value;
        const char *interfaceText, *permissionText, *protocolText;
    };
    // Each number is cast to all three enums, so one row covers three lookups. 1 and 2 are known
    // to all of them, 3 and 4 only to the protocol, and 0 and 5 to none, which gives the fallback
    // text.
    const Row rows[] = {
        {0, "Uknown", "Uknown", "UKNOWN"}, {1, "Public", "Allow", "TCP"}, {2, "Private", "Deny", "UDP"},
        {3, "Uknown", "Uknown", "ICMP"},   {4, "Uknown", "Uknown", "ANY"}, {5, "Uknown", "Uknown", "UKNOWN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        FirewallInfo r(static_cast<FW_Interface>(row.value), static_cast<FW_Permission>(row.value),
                       static_cast<FW_Protocol>(row.value), 1, 2, 3, 3, "::", 0);
        EXPECT_EQ(r.getInterface(), row.interfaceText);
        EXPECT_EQ(r.getPermission(), row.permissionText);
        EXPECT_EQ(r.getProtocol(), row.protocolText);
        EXPECT_EQ(r.getSrcPortRange(), "1-2");
        EXPECT_EQ(r.getDstPortRange(), "3");
        EXPECT_EQ(r.getDstAddr(), "::/0");
    }
    // The prefix suffix has room for seven characters.
    FirewallInfo wide(FW_INTERFACE_PRIVATE, FW_PERMISSION_DENY, FW_PROTOCOL_ANY, 65535, 65534, 0, 0, "a", 4294967295u);
    // "/4294967295" is cut after seven characters to "/429496", with the slash counted.
    EXPECT_EQ(wide.getDstAddr(), "a/429496");
    // A range whose start lies above its end is printed as given, neither swapped nor rejected.
    EXPECT_EQ(wide.getSrcPortRange(), "65535-65534");
}

TEST(ProtocolInfoTest, BuiltRecordHoldsTheFourTexts)
{
    ProtocolInfo tls(STATE_CONNECTED, PROTO_VERSION_TLS12, PROTO_CIPHER_AES_256_GCM, COMPR_DEFLATE, true);
    EXPECT_TRUE(tls.isActive());
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::State), "Connected");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Protocol), "TLSv1.2");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Cipher), "AEAD_AES_256_GCM");
    EXPECT_EQ(tls.getProtocolValue(ProtocolInfo::Compression), "Deflate");
    // The key must match exactly: the label in the string table ends with a space, and without it
    // the lookup gives an empty text.
    EXPECT_EQ(tls.getProtocolValue("Protocol State:"), "");
    // Still four entries, so the failed lookup above did not add one.
    EXPECT_EQ(tls.getProtocolMap().size(), 4u);

    ProtocolInfo down(STATE_DISCONNECTED, PROTO_VERSION_UNKNOWN, PROTO_CIPHER_UNKNOWN, COMPR_NONE, false);
    EXPECT_FALSE(down.isActive());
    EXPECT_EQ(down.getProtocolValue(ProtocolInfo::State), "Disconnected");
    EXPECT_EQ(down.getProtocolValue(ProtocolInfo::Protocol), "Unknown");
    EXPECT_EQ(down.getProtocolValue(ProtocolInfo::Cipher), "Unknown");
    EXPECT_EQ(down.getProtocolValue(ProtocolInfo::Compression), "None");

    ProtocolInfo copy(&tls);
    EXPECT_TRUE(copy.isActive());
    EXPECT_EQ(copy.getProtocolMap(), tls.getProtocolMap());
    // Emptying the source's map must leave the copy's values in place, which a shared map would
    // not.
    tls.getProtocolMap().clear();
    EXPECT_EQ(copy.getProtocolValue(ProtocolInfo::Cipher), "AEAD_AES_256_GCM");

    ProtocolInfo none(nullptr);
    EXPECT_FALSE(none.isActive());
    EXPECT_TRUE(none.getProtocolMap().empty());
}

TEST(ProtocolInfoTest, StateTexts)
{
    // Not every state has a text of its own: authenticating reads as "Disconnected", and the last
    // two fall back to "Unknown".
    const std::pair<STATE, const char*> rows[] = {
        {STATE_CONNECTING, "Connecting"},     {STATE_CONNECTED, "Connected"},
        {STATE_RECONNECTING, "Reconnecting"}, {STATE_DISCONNECTING, "Disconnecting"},
        {STATE_DISCONNECTED, "Disconnected"}, {STATE_PAUSING, "Pausing"},
        {STATE_PAUSED, "Paused"},             {STATE_AUTHENTICATING, "Disconnected"},
        {STATE_SSOPOLLING, "Unknown"},        {STATE_UNDEFINED, "Unknown"},
    };
    for (const auto& row : rows) {
        ProtocolInfo record(row.first, PROTO_VERSION_IPSEC, PROTO_CIPHER_UNKNOWN, COMPR_LZS, false);
        EXPECT_EQ(record.getProtocolValue(ProtocolInfo::State), row.second) << row.first;
    }
    const char* const* table = ProtocolInfo::getProtocolInfoStringTable();
    EXPECT_STREQ(table[VpnApiStringEnums::ProtocolState], "Protocol State: ");
    EXPECT_STREQ(table[VpnApiStringEnums::Protocol], "Protocol: ");
    EXPECT_STREQ(table[VpnApiStringEnums::Cipher], "Protocol Cipher: ");
    EXPECT_STREQ(table[VpnApiStringEnums::Compression], "Protocol Compression: ");
}
