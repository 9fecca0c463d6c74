// Pre-tunnel notices, the agent's connect failure and redirect, and the
// enrollment notice.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Common/TLV/CConnectFailureTlv.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CRedirectTlv.h"
#include "Common/TLV/NotifyAgentTlv.h"
#include "support/CapturedLog.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

using Notice = CNotifyAgentPreTunnelTlv;
// The all-ones value the expected frames carry when a notice was built with
// IpcResponseToReceiveCB(); the tests that leave it out of ipcFrame build their messages without
// that callback.
const uint64_t TO_RECEIVE = ~0ull;

// Pins the exact bytes of a request. Attributes appear in the order of the setter calls, not by
// type number, so reordering the calls below means reordering the payload as well.
TEST(ConnectFlowMessagesTest, ConnectHostNoticeOnTheWire)
{
    long rc = -1;
    Notice notice(rc, MESSAGE_ID_NAPT_CONNECT_HOST, IpcResponseToReceiveCB());
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, notice.SetProxySettingType("PST_NO_PROXY"));
    ASSERT_EQ(0, notice.SetHostAddress("vpn.example"));
    ASSERT_EQ(0, notice.SetProfileName("Corp"));
    ASSERT_EQ(0, notice.SetHostProtocol("SSL"));
    ASSERT_EQ(0, notice.SetUIProcessPID(4242));
    ASSERT_EQ(0, notice.SetDetermineProxy(false));
    ASSERT_EQ(0, notice.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER));
    // Each entry is a two-byte type and a two-byte length, high byte first, then the value. Text
    // counts its closing NUL: "PST_NO_PROXY" has 12 characters, so its length is 0x0D. Integers
    // inside a value go low byte first: 4242 is 0x1092 and is written 92 10 00 00.
    const Bytes payload = {
        0x00, 0x0C, 0x00, 0x0D, 'P', 'S', 'T', '_', 'N', 'O', '_', 'P', 'R', 'O', 'X', 'Y', 0x00,
        0x00, 0x01, 0x00, 0x0C, 'v', 'p', 'n', '.', 'e', 'x', 'a', 'm', 'p', 'l', 'e', 0x00,
        0x00, 0x05, 0x00, 0x05, 'C', 'o', 'r', 'p', 0x00,
        0x00, 0x02, 0x00, 0x04, 'S', 'S', 'L', 0x00,
        0x00, 0x03, 0x00, 0x04, 0x92, 0x10, 0x00, 0x00,  // 4242
        0x00, 0x09, 0x00, 0x01, 0x00,
        0x00, 0x16, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,
    };
    EXPECT_EQ(ipcFrame(23, 1, payload, TO_RECEIVE), wireOf(notice));
}

TEST(ConnectFlowMessagesTest, AgentAnswerToTheConnectHostNotice)
{
    // The type byte is 1 with bit 7 set, and the constructor still takes the frame as a notice,
    // while a plain type 12 is refused further down. The attributes stand out of numeric order (8
    // after 7, but 4 after 15), because the getters find them by type and not by position.
    Frame frame = received(ipcFrame(
        23, 0x80 | 1,
        join({tlvText(1, "vpn.example"), tlvText(13, "proxy.example:3128"), tlv(14, {1}), tlv(15, {0}),
              tlv(4, {1}), tlvText(17, "6.1"), tlvText(19, "00:11:22:33:44:55$true$66:77:88:99:AA:BB$false$"),
              tlvText(6, "192.0.2.10"), tlvText(7, "2001:db8::10"), tlv(8, le(10, 4)), tlv(22, le(1, 4))}),
        TO_RECEIVE, 12, 0));
    long rc = -1;
    Notice answer(rc, *frame, MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(0, rc);
    std::string text;
    // The three flags are expected as true, false, true, so each read has to change the variable;
    // a getter that returned 0 without writing would fail its check.
    bool flag = false;
    EXPECT_EQ(0, answer.GetHostAddress(text));
    EXPECT_EQ("vpn.example", text);
    EXPECT_EQ(0, answer.GetProxyString(text));
    EXPECT_EQ("proxy.example:3128", text);
    EXPECT_EQ(0, answer.GetHostRequiresProxyWithAlwaysOn(flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(0, answer.GetHostMightRequireProxyWithAlwaysOn(flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(0, answer.GetConnectContinue(flag));
    EXPECT_TRUE(flag);
    EXPECT_EQ(0, answer.GetPlatformVersion(text));
    EXPECT_EQ("6.1", text);
    // The frame carries no device type, and a missing attribute is reported as an error of its
    // own, not as an empty text.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, answer.GetDeviceType(text));
    std::map<std::string, bool> macs;
    EXPECT_EQ(0, answer.GetMacAddresses(macs));
    EXPECT_EQ((std::map<std::string, bool>{{"00:11:22:33:44:55", true}, {"66:77:88:99:AA:BB", false}}), macs);
    EXPECT_EQ(0, answer.GetPrimaryHostIPAddress(text));
    EXPECT_EQ("192.0.2.10", text);
    EXPECT_EQ(0, answer.GetSecondaryHostIPAddress(text));
    EXPECT_EQ("2001:db8::10", text);
    // Starts at a value other than the expected one, so the check below passes only if the getter
    // really stores the decoded reason.
    Notice::CONNECT_STOP_REASON reason = Notice::CONNECT_STOP_REASON_UNKNOWN;
    EXPECT_EQ(0, answer.GetConnectStopReason(reason));
    EXPECT_EQ(Notice::CONNECT_STOP_REASON_CAPTIVE_PORTAL_DETECTED, reason);
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
    EXPECT_EQ(0, answer.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MACHINE, scope);

    // The same frame is not the answer to a token request.
    Notice other(rc, *frame, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    // Both ids are acceptable to this class, so the refusal comes from comparing the id in the
    // frame, 23, with the expected one. The constructor can report this only through rc, which has
    // to be checked before the object is used.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(ConnectFlowMessagesTest, NoticesTakeOnlyTheirIds)
{
    // The order matters: the ids that a notice accepts come first, and the loop tells them from
    // the refused ones by index alone.
    const IPC_MESSAGE_ID ids[] = {MESSAGE_ID_NAPT_CONNECT_FAILURE, MESSAGE_ID_NAPT_CONNECT_HOST,
                                  MESSAGE_ID_NAPT_CONNECT_CANCELED, MESSAGE_ID_NAPT_LOCAL_POLICY_UPDATE,
                                  MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN, MESSAGE_ID_NAPT_SERVER_CERT_ACCEPTABLE,
                                  MESSAGE_ID_API_CMD_HOST_SELECTION, MESSAGE_ID_EVENT_NOTIFICATION,
                                  MESSAGE_ID_MESSAGE_TYPE_BITMAP, MESSAGE_ID_NAAT_SCEP_INITIATE};
    // Has to match the number of acceptable ids at the front of the table. A newly accepted id
    // belongs before this boundary, with the count raised by one.
    const size_t accepted = 6;
    // Runs every id through four ways of building a notice: plain, as a request with a callback,
    // as an answer with routing data, and parsed from a frame. All of them have to apply the same
    // id rule.
    for (size_t i = 0; i < sizeof ids / sizeof ids[0]; ++i) {
        const long expected = i < accepted ? 0L : static_cast<long>(TLV_ERROR_BAD_PARAMETER);
        SCOPED_TRACE(ids[i]);
        long rc = -1;
        Notice plain(rc, ids[i]);
        EXPECT_EQ(expected, rc);
        Notice request(rc, ids[i], IpcResponseToReceiveCB());
        EXPECT_EQ(expected, rc);
        CIpcResponseInfo routing(IpcResponseToReceiveCB(), 3, 4);
        Notice answer(rc, ids[i], routing);
        EXPECT_EQ(expected, rc);
        // The frame carries the same id that is passed as the expected one, so a refusal here
        // means the id itself is not acceptable, not that the two differ.
        Frame frame = received(ipcFrame(static_cast<uint8_t>(ids[i]), 1, Bytes()));
        Notice parsed(rc, *frame, ids[i]);
        EXPECT_EQ(expected, rc);
    }
    // A notice id with another type.
    Frame frame = received(ipcFrame(23, 12, Bytes()));
    long rc = -1;
    Notice parsed(rc, *frame, MESSAGE_ID_NAPT_CONNECT_HOST);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(ConnectFlowMessagesTest, MacAddressListKeepsWhatPairsUp)
{
    struct Case {
        std::string text;
        std::map<std::string, bool> expected;
    };
    // The results follow from taking the fields between separators two at a time, as address and
    // flag. "a$$b$true$" gives (a, empty), which is dropped, then (b, true). A last address
    // without a flag is dropped too. Only the exact text "true" counts as true, so "TRUE" gives
    // false, and for a repeated address the first entry stays.
    const Case cases[] = {
        {"a$true$b$false$", {{"a", true}, {"b", false}}},
        {"a$true$b", {{"a", true}}},
        {"a$TRUE$", {{"a", false}}},
        {"$$a$true$", {{"a", true}}},
        {"a$true$a$false$", {{"a", true}}},
        {"a$$b$true$", {{"b", true}}},
        {"", {}},
        {"$$$", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Frame frame = received(ipcFrame(23, 1, tlvText(19, c.text)));
        long rc = -1;
        Notice got(rc, *frame, MESSAGE_ID_NAPT_CONNECT_HOST);
        ASSERT_EQ(0, rc);
        // The entry put in beforehand shows that the getter replaces the map's content and does
        // not merge into it.
        std::map<std::string, bool> macs = {{"stale", true}};
        EXPECT_EQ(0, got.GetMacAddresses(macs));
        EXPECT_EQ(c.expected, macs);
    }
    // No attribute at all, unlike the empty text in the table: that one succeeds with an empty
    // map, this one fails. The map is emptied in both cases, so a caller never keeps old addresses
    // after a failed read.
    Frame frame = received(ipcFrame(23, 1, Bytes()));
    long rc = -1;
    Notice none(rc, *frame, MESSAGE_ID_NAPT_CONNECT_HOST);
    std::map<std::string, bool> macs = {{"stale", true}};
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, none.GetMacAddresses(macs));
    EXPECT_TRUE(macs.empty());
}

TEST(ConnectFlowMessagesTest, MacAddressListIsWrittenInKeyOrder)
{
    long rc = -1;
    Notice notice(rc, MESSAGE_ID_NAPT_CONNECT_HOST);
    // Given in reverse on purpose: std::map sorts its keys, so the address starting with 00 is
    // written first whatever the order here.
    ASSERT_EQ(0, notice.SetMacAddresses({{"66:77:88:99:AA:BB", false}, {"00:11:22:33:44:55", true}}));
    ASSERT_EQ(0, notice.SetMacAddresses({}));
    // A key holding the separator would shift every later pair.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, notice.SetMacAddresses({{"a$b", true}}));
    // Two attributes of type 19 are expected: the second call added another one and did not
    // replace the first, and an empty map is written as a lone NUL. The refused call left nothing
    // behind.
    EXPECT_EQ(ipcFrame(23, 1,
                       join({tlvText(19, "00:11:22:33:44:55$true$66:77:88:99:AA:BB$false$"), tlv(19, {0x00})})),
              wireOf(notice));
}

TEST(ConnectFlowMessagesTest, NoticeValuesRoundTrip)
{
    using Setter = long (Notice::*)(const std::string&);
    using Getter = long (Notice::*)(std::string&) const;
    // Pairs each text setter with its getter. The index becomes part of the text, so a setter and
    // getter that use different types, or two pairs that share one, show up as a wrong number in
    // the value read back.
    const std::pair<Setter, Getter> texts[] = {
        {&Notice::SetHostAddress, &Notice::GetHostAddress},
        {&Notice::SetHostProtocol, &Notice::GetHostProtocol},
        {&Notice::SetProfileName, &Notice::GetProfileName},
        {&Notice::SetPrimaryHostIPAddress, &Notice::GetPrimaryHostIPAddress},
        {&Notice::SetSecondaryHostIPAddress, &Notice::GetSecondaryHostIPAddress},
        {&Notice::SetProxyServersList, &Notice::GetProxyServersList},
        {&Notice::SetProxyBypass, &Notice::GetProxyBypass},
        {&Notice::SetProxySettingType, &Notice::GetProxySettingType},
        {&Notice::SetProxyString, &Notice::GetProxyString},
        {&Notice::SetDeviceUniqueID, &Notice::GetDeviceUniqueID},
        {&Notice::SetPlatformVersion, &Notice::GetPlatformVersion},
        {&Notice::SetDeviceType, &Notice::GetDeviceType},
        {&Notice::SetDeviceName, &Notice::GetDeviceName},
        {&Notice::SetDeviceGlobalUniqueID, &Notice::GetDeviceGlobalUniqueID},
        {&Notice::SetPlintPublicKey, &Notice::GetPlintPublicKey},
        {&Notice::SetPlintDHPublicKey, &Notice::GetPlintDHPublicKey},
        {&Notice::SetEncodedSSOToken, &Notice::GetEncodedSSOToken},
        {&Notice::SetDecodedSSOToken, &Notice::GetDecodedSSOToken},
    };
    long rc = -1;
    // One id serves for all the fields, since the setters used here do not depend on which notice
    // is being built.
    Notice sent(rc, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        ASSERT_EQ(0, (sent.*texts[i].first)("text-" + std::to_string(i)));
    }
    ASSERT_EQ(0, sent.SetConnectContinue(true));
    ASSERT_EQ(0, sent.SetDetermineProxy(true));
    ASSERT_EQ(0, sent.SetConnectStopReason(Notice::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING));
    // A negative number checks that the sign survives the trip through the four-byte value.
    ASSERT_EQ(0, sent.SetUIProcessPID(-1));
    Frame frame = encode(sent);
    Notice got(rc, *frame, MESSAGE_ID_NAPT_EXTERNAL_SSO_TOKEN);
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        std::string value;
        EXPECT_EQ(0, (got.*texts[i].second)(value)) << i;
        EXPECT_EQ("text-" + std::to_string(i), value);
    }
    bool flag = false;
    EXPECT_EQ(0, got.GetConnectContinue(flag));
    EXPECT_TRUE(flag);
    // Reset because the read before left it true, which would hide a getter that writes nothing.
    flag = false;
    EXPECT_EQ(0, got.GetDetermineProxy(flag));
    EXPECT_TRUE(flag);
    Notice::CONNECT_STOP_REASON reason = Notice::CONNECT_STOP_REASON_UNKNOWN;
    EXPECT_EQ(0, got.GetConnectStopReason(reason));
    EXPECT_EQ(Notice::CONNECT_STOP_REASON_MGMT_TUNNEL_TERMINATING, reason);
    int pid = 0;
    EXPECT_EQ(0, got.GetUIProcessPID(pid));
    EXPECT_EQ(-1, pid);
    // Absent: unchanged.
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MACHINE;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_MACHINE, scope);
}

// The constructor takes no expected id, and a frame with id 5 and type 12 is accepted although the
// class itself sends id 30 and type 3. The redirect message below is strict about its type.
TEST(ConnectFlowMessagesTest, ConnectFailureIsReadWhateverItsHeader)
{
    long rc = -1;
    CConnectFailureTlv sent(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.SetFailureReason(CFR_HOST_UNREACHABLE));
    EXPECT_EQ(ipcFrame(30, 3, {0x00, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}), wireOf(sent));

    Frame frame = received(ipcFrame(5, 12, tlv(1, le(1, 4))));
    CConnectFailureTlv got(rc, *frame);
    ASSERT_EQ(0, rc);
    CONNECT_FAILURE_REASON reason = CFR_NONE;
    EXPECT_EQ(0, got.GetFailureReason(reason));
    EXPECT_EQ(CFR_HOST_UNREACHABLE, reason);

    // A value of another width is refused and changes nothing.
    Frame wide = received(ipcFrame(30, 3, tlv(1, le(1, 8))));
    CConnectFailureTlv odd(rc, *wide);
    // Reset, since the earlier read left the very value that the first four of these eight bytes
    // would decode to. Only a check of the width keeps CFR_NONE in place.
    reason = CFR_NONE;
    EXPECT_NE(0, odd.GetFailureReason(reason));
    EXPECT_EQ(CFR_NONE, reason);
}

TEST(ConnectFlowMessagesTest, RedirectOnlyFromItsOwnFrame)
{
    long rc = -1;
    CRedirectTlv sent(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.SetRedirectAddress("other.example"));
    ASSERT_EQ(0, sent.SetPrimaryIPAddress("192.0.2.20"));
    // An empty address is still sent, as a value of one NUL, so the receiver reads an empty text
    // with result 0 and not a missing attribute.
    ASSERT_EQ(0, sent.SetSecondaryIPAddress(""));
    const Bytes frameBytes =
        ipcFrame(28, 12, join({tlvText(1, "other.example"), tlvText(2, "192.0.2.20"), tlv(3, {0x00})}));
    EXPECT_EQ(frameBytes, wireOf(sent));

    Frame frame = received(frameBytes);
    CRedirectTlv got(rc, *frame);
    ASSERT_EQ(0, rc);
    std::string text;
    EXPECT_EQ(0, got.GetRedirectAddress(text));
    EXPECT_EQ("other.example", text);
    EXPECT_EQ(0, got.GetPrimaryIPAddress(text));
    EXPECT_EQ("192.0.2.20", text);
    EXPECT_EQ(0, got.GetSecondaryIPAddress(text));
    EXPECT_EQ("", text);

    // The id is right and only the type is wrong, so this refusal rests on the type check alone.
    Frame wrongType = received(ipcFrame(28, 3, Bytes()));
    CRedirectTlv refused(rc, *wrongType);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(ConnectFlowMessagesTest, EnrollmentNoticeOnlyForItsId)
{
    CapturedLog log;
    long rc = -1;
    NotifyAgentTlv sent(rc, MESSAGE_ID_NAAT_SCEP_INITIATE);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.SetSCEPHostUrl("vpn.example"));
    const Bytes frameBytes = ipcFrame(31, 7, tlvText(2, "vpn.example"));
    EXPECT_EQ(frameBytes, wireOf(sent));

    Frame frame = received(frameBytes);
    NotifyAgentTlv got(rc, *frame, MESSAGE_ID_NAAT_SCEP_INITIATE);
    ASSERT_EQ(0, rc);
    std::string url;
    EXPECT_EQ(0, got.GetSCEPHostUrl(url));
    EXPECT_EQ("vpn.example", url);

    // Checked before the wrong id is tried, so the entry found afterwards can only come from that
    // constructor.
    EXPECT_FALSE(log.has("NotifyAgentTlv::validateMessageId"));
    NotifyAgentTlv wrongId(rc, MESSAGE_ID_CONNECT_FAILURE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(log.has("NotifyAgentTlv::validateMessageId"));
    NotifyAgentTlv wrongExpectation(rc, *frame, MESSAGE_ID_SCEP);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // Here the id matches and the type does not; the case before had a good frame and a wrong
    // expected id.
    Frame wrongType = received(ipcFrame(31, 12, Bytes()));
    NotifyAgentTlv refused(rc, *wrongType, MESSAGE_ID_NAAT_SCEP_INITIATE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    CIpcResponseInfo routing(IpcResponseToReceiveCB(), 1, 1);
    NotifyAgentTlv answer(rc, MESSAGE_ID_NAAT_SCEP_INITIATE, routing);
    EXPECT_EQ(0, rc);
    // The cast names the callback overload for a null pointer. The id is acceptable, as the answer
    // above shows, so the error is due to the missing callback.
    NotifyAgentTlv noCallback(rc, MESSAGE_ID_NAAT_SCEP_INITIATE, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_TRUE(log.has("CIPCTLV"));
}

}  // namespace
