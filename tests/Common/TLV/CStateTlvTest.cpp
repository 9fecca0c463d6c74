/*
 * Compares state messages built through the setters with bytes written by hand, and reads received
 * frames back through the getters. Attributes go out in the order of the setter calls, so the
 * first test has to follow the order of kOneTunnel. Tunnel attributes carry no tunnel number: the
 * add methods append repeated attributes, and a getter's index counts the occurrences of one type
 * from 0. The last test feeds in values whose size or form differs from what the setters write.
 */
#include "Common/TLV/CStateTlv.h"

#include <gtest/gtest.h>

#include <string>

#include "support/IpcFrames.h"

using testsupport::Bytes;
using testsupport::Frame;
using testsupport::ipcFrame;

namespace {

// A state message with one tunnel, in the order the agent stand-in writes it.
const Bytes kOneTunnel = {
    0x4F, 0x4B, 0x56, 0x54, 0x26, 0x00,
    0x75, 0x00,                                      // data length 117
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no routing
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding
    0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x04, 0x0F,                                      // MESSAGE_TYPE_STATE, MESSAGE_ID_STATE
    0x00, 0x01, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,  // 1: session STATE_CONNECTED
    0x00, 0x0E, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00,  // 14: VCSS_SESSION_EXPIRING
    0x00, 0x08, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,  // 8: aggregate STATE_CONNECTED
    0x00, 0x02, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,  // 2: one tunnel
    0x00, 0x09, 0x00, 0x04, 0x20, 0x00, 0x00, 0x00,  // 9: NES_NETWORK_ACCESSIBLE
    0x00, 0x0A, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00,  // 10: NCS_UNRESTRICTED
    0x00, 0x0B, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,  // 11: NT_UNTRUSTED
    0x00, 0x0C, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00,  // 12: QMU_STATUS_DISABLED
    0x00, 0x0D, 0x00, 0x09, '1', '0', '.', '0', '.', '0', '.', '1', 0x00,  // 13: "10.0.0.1"
    0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,  // 3: active tunnel 0
    0x00, 0x04, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,  // 4: tunnel STATE_CONNECTED
    0x00, 0x05, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00,  // 5: PROTO_VERSION_TLS12
    0x00, 0x06, 0x00, 0x04, 0x32, 0x00, 0x00, 0x00,  // 6: ECDHE_RSA_AES256_GCM_SHA384 (50)
    0x00, 0x07, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,  // 7: COMPR_NONE
};

// The data length follows from the attributes: thirteen four-byte values take 4 + 4 = 8 bytes each
// and the address takes 4 + 9 with its NUL, so 104 + 13 = 117 = 0x75. Adding or dropping an
// attribute changes that header field as well.
TEST(CStateTlvTest, StateWithOneTunnelMatchesHandWrittenBytesAndReadsBack)
{
    long rc = -1;
    CStateTlv built(rc);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(0, built.setSessionState(STATE_CONNECTED));
    EXPECT_EQ(0, built.setSessionSubState(VCSS_SESSION_EXPIRING));
    EXPECT_EQ(0, built.setAggregateTunnelState(STATE_CONNECTED));
    EXPECT_EQ(0, built.setTunnelCount(1));
    EXPECT_EQ(0, built.setNetEnvState(NES_NETWORK_ACCESSIBLE));
    EXPECT_EQ(0, built.setNetCtrlState(NCS_UNRESTRICTED));
    EXPECT_EQ(0, built.setNetType(NT_UNTRUSTED));
    EXPECT_EQ(0, built.SetQMUStatus(QMU_STATUS_DISABLED));
    EXPECT_EQ(0, built.SetQMUHostAddr("10.0.0.1"));
    EXPECT_EQ(0, built.setActiveTunnelIndex(0));
    EXPECT_EQ(0, built.addTunnelState(STATE_CONNECTED));
    EXPECT_EQ(0, built.addTunnelProtocolVersion(PROTO_VERSION_TLS12));
    EXPECT_EQ(0, built.addTunnelProtocolCipher(PROTO_CIPHER_ECDHE_RSA_AES256_GCM_SHA384));
    EXPECT_EQ(0, built.addTunnelComprAlgorithm(COMPR_NONE));
    Frame frame = testsupport::encode(built);
    ASSERT_TRUE(frame);
    EXPECT_EQ(kOneTunnel, testsupport::frameBytes(*frame));

    // Parses the hand-written bytes and not the frame just built, so a mistake shared by setter
    // and getter cannot cancel itself out.
    Frame received = testsupport::received(kOneTunnel);
    CStateTlv state(rc, *received);
    ASSERT_EQ(0, rc);
    // The start values differ from the expected ones, so a getter that returned 0 without writing
    // its output would be caught.
    STATE session = STATE_UNDEFINED, aggregate = STATE_UNDEFINED, tunnel = STATE_UNDEFINED;
    VPNCON_SUBSTATE sub = VCSS_NORMAL;
    unsigned int count = 0, active = 9;
    NETENV_STATE env = NES_NO_NETWORK_INTERFACE;
    NETCTRL_STATE ctrl = NCS_RESTRICTED;
    NETWORK_TYPE type = NT_UNDEFINED;
    QMU_STATUS qmu = QMU_STATUS_UNKNOWN;
    std::string host;
    ProtocolVersion version = PROTO_VERSION_UNKNOWN;
    ProtocolCipher cipher = PROTO_CIPHER_UNKNOWN;
    COMPR_ALGORITHM compr = COMPR_LZS;
    EXPECT_EQ(0, state.getSessionState(session));
    EXPECT_EQ(0, state.getSessionSubState(sub));
    EXPECT_EQ(0, state.getAggregateTunnelState(aggregate));
    EXPECT_EQ(0, state.getTunnelCount(count));
    EXPECT_EQ(0, state.getNetEnvState(env));
    EXPECT_EQ(0, state.getNetCtrlState(ctrl));
    EXPECT_EQ(0, state.getNetType(type));
    EXPECT_EQ(0, state.GetQMUStatus(qmu));
    EXPECT_EQ(0, state.GetQMUHostAddr(host));
    EXPECT_EQ(0, state.getActiveTunnelIndex(active));
    EXPECT_EQ(0, state.getTunnelState(0, tunnel));
    EXPECT_EQ(0, state.getTunnelProtocolVersion(0, version));
    EXPECT_EQ(0, state.getTunnelProtocolCipher(0, cipher));
    EXPECT_EQ(0, state.getTunnelComprAlgorithm(0, compr));
    EXPECT_EQ(STATE_CONNECTED, session);
    EXPECT_EQ(VCSS_SESSION_EXPIRING, sub);
    EXPECT_EQ(STATE_CONNECTED, aggregate);
    EXPECT_EQ(1u, count);
    EXPECT_EQ(NES_NETWORK_ACCESSIBLE, env);
    EXPECT_EQ(NCS_UNRESTRICTED, ctrl);
    EXPECT_EQ(NT_UNTRUSTED, type);
    EXPECT_EQ(QMU_STATUS_DISABLED, qmu);
    EXPECT_EQ("10.0.0.1", host);
    EXPECT_EQ(0u, active);
    EXPECT_EQ(STATE_CONNECTED, tunnel);
    EXPECT_EQ(PROTO_VERSION_TLS12, version);
    EXPECT_EQ(PROTO_CIPHER_ECDHE_RSA_AES256_GCM_SHA384, cipher);
    EXPECT_EQ(COMPR_NONE, compr);

    // Everything this message lacks reads as absent, outputs unchanged.
    STATE mgmt = STATE_PAUSED;
    bool flag = true;
    std::string name = "x";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, state.getMgmtTunSessionState(mgmt));
    EXPECT_EQ(STATE_PAUSED, mgmt);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, state.getUserTunnelStateOnly(flag));
    EXPECT_TRUE(flag);
    // The string is the exception to the unchanged outputs: a missing host name clears "x",
    // whereas the enum and the bool above keep what they held.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, state.getMgmtTunSGHostName(name));
    EXPECT_EQ("", name);
    // The message has a single type 4 attribute, at index 0, so index 1 finds none.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, state.getTunnelState(1, tunnel));
}

TEST(CStateTlvTest, RequestIsABareHeaderAndTheAnswerMayCarryTheResponseBit)
{
    long rc = -1;
    CStateTlv request(rc, IpcResponseToReceiveCB());
    ASSERT_EQ(0, rc);
    Frame frame = testsupport::encode(request);
    // Without any setter call the data part is empty, and the receive-callback marker fills the
    // eight routing bytes with ones.
    EXPECT_EQ(ipcFrame(0x0F, 0x04, {}, ~0ull), testsupport::frameBytes(*frame));

    // The cast picks the constructor that takes response info. It marks the message as an answer,
    // so type 0x04 goes out as 0x04 | 0x80 = 0x84, and the parser below has to accept that type as
    // well as the plain one.
    CStateTlv answer(rc, static_cast<CIpcResponseInfo&>(request));
    ASSERT_EQ(0, answer.setSessionState(STATE_DISCONNECTED));
    Frame answerFrame = testsupport::encode(answer);
    EXPECT_EQ(0x84, answerFrame->m_uiMessageType);
    CStateTlv parsed(rc, *answerFrame);
    EXPECT_EQ(0, rc);

    IIpcResponseCB* none = nullptr;
    CStateTlv noCallback(rc, none);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // This frame and the next each differ from a state message in one header field, first the type
    // (8 instead of 4), then the id (0x10 instead of 0x0F), so each check is proved on its own.
    Frame otherType = testsupport::received(ipcFrame(0x0F, 0x08, {}));
    CStateTlv wrongType(rc, *otherType);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    Frame otherId = testsupport::received(ipcFrame(0x10, 0x04, {}));
    CStateTlv wrongId(rc, *otherId);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(CStateTlvTest, ManagementTunnelAndFlagsRoundTrip)
{
    long rc = -1;
    CStateTlv built(rc);
    ASSERT_EQ(0, rc);
    // An empty host name is refused here, not sent as a lone NUL. The long one needs 65535 + 1
    // bytes with its NUL, one more than the length field can hold. The count of 0 shows that a
    // refused call leaves no attribute behind.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, built.setMgmtTunSGHostName(""));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, built.SetQMUHostAddr(""));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, built.SetQMUHostAddr(std::string(65535, 'h')));
    EXPECT_EQ(0u, built.GetAttributeCount());
    EXPECT_EQ(0, built.setMgmtTunSessionState(STATE_RECONNECTING));
    // Substates are bit flags that can be combined. The OR gives an integer, hence the cast back
    // to the enum, and the 0x208 read back below has both bits set.
    EXPECT_EQ(0, built.setMgmtTunSessionSubState(static_cast<VPNCON_SUBSTATE>(VCSS_MT_DISCONNECTED_TRUSTED_NW |
                                                                              VCSS_MTU_ADJUSTMENT_PENDING)));
    EXPECT_EQ(0, built.setMgmtTunSGHostName("mgmt.example"));
    EXPECT_EQ(0, built.setUserTunnelStateOnly(true));
    EXPECT_EQ(0, built.setQVBrowserForCPRemediation(false));
    EXPECT_EQ(0, built.setTunnelCount(2));
    // Both states are added before the versions, which works because each type is counted
    // separately: index 1 finds the second state, PAUSED, and the second version, DTLS12.
    EXPECT_EQ(0, built.addTunnelState(STATE_CONNECTED));
    EXPECT_EQ(0, built.addTunnelState(STATE_PAUSED));
    EXPECT_EQ(0, built.addTunnelProtocolVersion(PROTO_VERSION_TLS13));
    EXPECT_EQ(0, built.addTunnelProtocolVersion(PROTO_VERSION_DTLS12));
    Frame frame = testsupport::encode(built);

    CStateTlv got(rc, *frame);
    ASSERT_EQ(0, rc);
    STATE mgmt = STATE_UNDEFINED, second = STATE_UNDEFINED;
    VPNCON_SUBSTATE sub = VCSS_NORMAL;
    std::string host;
    bool userOnly = false, browser = true;
    ProtocolVersion version = PROTO_VERSION_UNKNOWN;
    EXPECT_EQ(0, got.getMgmtTunSessionState(mgmt));
    EXPECT_EQ(STATE_RECONNECTING, mgmt);
    EXPECT_EQ(0, got.getMgmtTunSessionSubState(sub));
    EXPECT_EQ(0x208u, static_cast<unsigned int>(sub));
    EXPECT_EQ(0, got.getMgmtTunSGHostName(host));
    EXPECT_EQ("mgmt.example", host);
    EXPECT_EQ(0, got.getUserTunnelStateOnly(userOnly));
    EXPECT_TRUE(userOnly);
    EXPECT_EQ(0, got.getQVBrowserForCPRemediation(browser));
    EXPECT_FALSE(browser);
    EXPECT_EQ(0, got.getTunnelState(1, second));
    EXPECT_EQ(STATE_PAUSED, second);
    EXPECT_EQ(0, got.getTunnelProtocolVersion(1, version));
    EXPECT_EQ(PROTO_VERSION_DTLS12, version);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getTunnelState(2, second));

    // The flag travels as one byte.
    std::vector<unsigned char> raw;
    // Reads the value without the conversion to bool, which would hide its length.
    EXPECT_EQ(0, got.getVectorValue(CStateTlv::TYPE_USER_TUNNEL_STATE_ONLY, raw));
    EXPECT_EQ(std::vector<unsigned char>({0x01}), raw);
}

TEST(CStateTlvTest, ShortOrMalformedValuesFromTheAgent)
{
    const Bytes payload = {
        0x00, 0x01, 0x00, 0x02, 0x01, 0x00,        // 1: state in two bytes
        0x00, 0x02, 0x00, 0x08, 1, 0, 0, 0, 0, 0, 0, 0,  // 2: count in eight bytes
        0x00, 0x11, 0x00, 0x01, 0x02,              // 17: flag byte 2
        0x00, 0x12, 0x00, 0x03, 'a', 'b', 'c',     // 18: host without NUL
        0x80, 0x09, 0x00, 0x20,                    // 9: basic value
    };
    Frame frame = testsupport::received(ipcFrame(0x0F, 0x04, payload));
    long rc = -1;
    CStateTlv state(rc, *frame);
    ASSERT_EQ(0, rc);
    // A state in two bytes fills the low two bytes of the field.
    STATE session = static_cast<STATE>(0x00AA0000);
    // The bytes 01 00 replace the low half while the preset 0x00AA stays in the upper half. With a
    // short value the result depends on what the caller's variable held before, so it should be
    // initialised.
    EXPECT_EQ(0, state.getSessionState(session));
    EXPECT_EQ(static_cast<STATE>(0x00AA0001), session);
    unsigned int count = 5;
    // Eight bytes do not fit the four-byte count. The value is refused and not cut down, so count
    // keeps its 5 although the first four bytes would read as 1.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, state.getTunnelCount(count));
    EXPECT_EQ(5u, count);
    bool flag = false;
    // Flag byte 2 reads as true: the getter tests for nonzero, not for 1.
    EXPECT_EQ(0, state.getUserTunnelStateOnly(flag));
    EXPECT_TRUE(flag);
    std::string host = "x";
    // The last byte is taken as the place of the NUL whatever it holds, so three bytes "abc" give
    // "ab".
    EXPECT_EQ(0, state.getMgmtTunSGHostName(host));
    EXPECT_EQ("ab", host);
    NETENV_STATE env = NES_NO_DNS_CONNECTIVITY;
    // In 0x8009 the top bit is set, so 0x0020 is the value itself and not a length. The number
    // would match NES_NETWORK_ACCESSIBLE, but this getter wants the form with a length and leaves
    // env alone.
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, state.getNetEnvState(env));
    EXPECT_EQ(NES_NO_DNS_CONNECTIVITY, env);
}

}  // namespace
