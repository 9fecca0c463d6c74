// Registration, key exchange, acknowledgements, user messages, commands,
// terminate and closing notices, preference updates.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CApiCommandTlv.h"
#include "Common/TLV/CIpcClosingTlv.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CPreferenceUpdateTlv.h"
#include "Common/TLV/CSessionCommandTlv.h"
#include "Common/TLV/CTerminateTlv.h"
#include "Common/TLV/CUserMessageTlv.h"
#include "support/IpcFrames.h"

using testsupport::Bytes;
using testsupport::Frame;
using testsupport::ipcFrame;

namespace {

// Encodes a registration and compares it byte for byte with a literal frame, then parses that
// frame back and finally spoils one header byte. In the literal, attribute types and lengths are
// big-endian while header numbers and attribute values are little-endian, so bitmap 5405 (0x151D)
// travels as 1D 15 00 00 behind the length 00 04.
TEST(ControlMessagesTest, ClientRegistrationMatchesHandWrittenBytes)
{
    const int pid = getpid();
    // Constructors report their result through rc. Starting at -1 makes a constructor that never
    // writes rc fail the check, since success is 0.
    long rc = -1;
    CMessageTypeBitmapTlv registration(rc, 5405);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, registration.SetApplicationName("cli"));
    ASSERT_EQ(0, registration.SetPID(pid));
    ASSERT_EQ(0, registration.SetAppOperatingMode(0));
    Frame frame = testsupport::encode(registration);
    ASSERT_TRUE(frame);

    // The header length is 4+2+2+8+8+4+8+1+1 = 38. The data length 32 is four attributes of 4
    // header bytes plus 4 value bytes each; "cli" counts as 4 because its terminating zero is part
    // of the value. Attributes appear in the order they were set, so reordering the setters above
    // breaks the comparison.
    Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54,                          // tag
        0x26, 0x00,                                      // header length 38
        0x20, 0x00,                                      // data length 32
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // no response expected
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding
        0x00, 0x00, 0x00, 0x00,                          // request id
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // return index
        0x05,                                            // MESSAGE_TYPE_IPC_NEGOTIATION
        0x00,                                            // MESSAGE_ID_MESSAGE_TYPE_BITMAP
        0x00, 0x01, 0x00, 0x04, 0x1D, 0x15, 0x00, 0x00,  // 1: bitmap 5405 = 0x151D
        0x00, 0x02, 0x00, 0x04, 'c', 'l', 'i', 0x00,     // 2: "cli"
        0x00, 0x04, 0x00, 0x04,                          // 4: process id ...
    };
    // The process id is known only at run time, so the literal stops after the header of attribute
    // 4 and the value is appended here, low byte first.
    const Bytes pidBytes = testsupport::le(static_cast<uint32_t>(pid), 4);
    expected.insert(expected.end(), pidBytes.begin(), pidBytes.end());
    const Bytes mode = {0x00, 0x05, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};  // 5: operating mode 0
    expected.insert(expected.end(), mode.begin(), mode.end());
    EXPECT_EQ(expected, testsupport::frameBytes(*frame));

    CMessageTypeBitmapTlv parsed(rc, *frame);
    ASSERT_EQ(0, rc);
    unsigned int bitmap = 0;
    std::string name;
    int readPid = 0;
    // Preset to a value other than the expected 0, so the check below shows that the getter really
    // wrote it.
    unsigned int readMode = 9;
    EXPECT_EQ(0, parsed.GetMessageTypeBitmap(bitmap));
    EXPECT_EQ(5405u, bitmap);
    EXPECT_EQ(0, parsed.GetApplicationName(name));
    EXPECT_EQ("cli", name);
    EXPECT_EQ(0, parsed.GetPID(readPid));
    EXPECT_EQ(pid, readPid);
    EXPECT_EQ(0, parsed.GetAppOperatingMode(readMode));
    EXPECT_EQ(0u, readMode);

    // The same frame with type 4 is not a registration.
    expected[36] = 0x04;
    // Offset 36 is the message type byte (4+2+2+8+8+4+8 bytes come before it). The id at offset 37
    // and the payload stay valid, so the refusal can come only from the type.
    Frame wrongType = testsupport::received(expected);
    CMessageTypeBitmapTlv refused(rc, *wrongType);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

// Parses a registration answer that carries two of the possible attributes, to fix what each
// getter leaves in its output when its attribute is absent, and that refused setters leave the
// parsed message as it was.
TEST(ControlMessagesTest, AgentAnswerToRegistrationReadsAbsentAttributesAsTheTransportExpects)
{
    // Granted bitmap 1305 and the policy, no name, no flag, no count.
    const Bytes answer = ipcFrame(0x00, 0x05,
                                  {0x00, 0x01, 0x00, 0x04, 0x19, 0x05, 0x00, 0x00,    // 1: 1305
                                   0x00, 0x06, 0x00, 0x04, 0x06, 0x00, 0x00, 0x00});  // 6: FIPS + always-on
    // Parsing succeeds although most attributes are absent; absence shows up later, getter by
    // getter.
    Frame frame = testsupport::received(answer);
    long rc = -1;
    CMessageTypeBitmapTlv parsed(rc, *frame);
    ASSERT_EQ(0, rc);
    // The outputs are preset so that a write is visible. On a missing attribute the flag is reset
    // from true to false and the name from "old" to empty, but the registration count keeps its
    // 42. Code that ignores the return value therefore sees a default for the first two and its
    // own old value for the third.
    bool notification = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetNotificationFlag(notification));
    EXPECT_FALSE(notification);
    std::string name = "old";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetApplicationName(name));
    EXPECT_EQ("", name);
    unsigned int policy = 0;
    unsigned int count = 42;
    EXPECT_EQ(0, parsed.GetActiveClientPolicy(policy));
    EXPECT_EQ(6u, policy);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetNumSameAppRegistration(count));
    EXPECT_EQ(42u, count);

    // The cast is needed because these setters also take a std::string, and a bare nullptr would
    // not select one overload clearly.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, parsed.SetApplicationName(static_cast<const char*>(nullptr)));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, parsed.SetToken(static_cast<const char*>(nullptr)));
    // The limit applies to the stored value including its terminating zero: 65535 characters plus
    // one make 65536, one more than a 16-bit length field can hold.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, parsed.SetToken(std::string(65535, 't')));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, parsed.SetApplicationName(std::string(65535, 'n').c_str()));
    // Still the two attributes that came with the frame: none of the four refused setters added
    // anything.
    EXPECT_EQ(2u, parsed.GetAttributeCount());
}

// Plays the answering side of a key exchange: parse a request, build an answer from its routing
// details, and check that the answer returns them unchanged with only the type byte marked as a
// response.
TEST(ControlMessagesTest, KeyExchangeAnswerCarriesTheRequestRoutingAndTheResponseBit)
{
    // The arguments are id, then type, then payload, followed by routing value, request id 5 and
    // return index 2. The scope uses the short attribute form: the high bit of the type (0x80)
    // says that the two bytes after it are the value itself, not a length, so no value bytes
    // follow.
    const Bytes request = ipcFrame(0x1D, 0x0C,
                                   {0x00, 0x01, 0x00, 0x03, 0x30, 0x03, 0x01,  // 1: public key
                                    0x80, 0x03, 0x00, 0x00},                   // 3: user scope
                                   ~0ull, 5, 2);
    Frame requestFrame = testsupport::received(request);
    long rc = -1;
    CKeyExchangeTLV received(rc, *requestFrame);
    ASSERT_EQ(0, rc);
    unsigned char* buffer = nullptr;
    unsigned int length = 0;
    // The key is read in two steps. With no buffer and length 0 the call fails but sets length to
    // the 3 bytes needed; that length then serves as the capacity for the second call.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, received.GetPublicKey(buffer, length));
    EXPECT_EQ(3u, length);
    unsigned char key[3] = {};
    buffer = key;
    EXPECT_EQ(0, received.GetPublicKey(buffer, length));
    EXPECT_EQ(3u, length);
    EXPECT_EQ(Bytes({0x30, 0x03, 0x01}), Bytes(key, key + 3));
    // Preset to the other scope, so reading user scope proves that the getter wrote it.
    VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_MACHINE;
    EXPECT_EQ(0, received.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_USER, scope);

    // The cast passes the parsed request as plain response info, which selects the constructor for
    // an answer. Request id 5 and return index 2 reach the new message this way, and no payload
    // attribute of the request is copied, as the expected bytes below show.
    CKeyExchangeTLV answer(rc, static_cast<CIpcResponseInfo&>(received));
    ASSERT_EQ(0, rc);
    const unsigned char encrypted[] = {0xAA, 0xBB, 0xCC, 0xDD};
    // A key whose length does not fit 16 bits, or a missing one, adds nothing.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, answer.SetEncryptedKey(encrypted, 0x10000));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetEncryptedKey(nullptr, 4));
    ASSERT_EQ(0, answer.SetEncryptedKey(encrypted, sizeof encrypted));
    ASSERT_EQ(0, answer.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER));
    // Refused after a valid scope was set; the expected frame still ends with the single user
    // scope attribute, so the failed call neither replaces nor duplicates it.
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_UNDEFINED));
    Frame answerFrame = testsupport::encode(answer);
    // The data length 12 is 8 bytes for the encrypted key attribute (4 header, 4 value) plus 4 for
    // the short-form scope. The type byte 0x8C is 0x0C with the response bit 0x80 added.
    const Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54, 0x26, 0x00,
        0x0C, 0x00,                                      // data length 12
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // routing echoed
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding
        0x05, 0x00, 0x00, 0x00,                          // request id 5
        0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // return index 2
        0x8C,                                            // type 12 with the response bit
        0x1D,                                            // MESSAGE_ID_KEY_EXCHANGE
        0x00, 0x02, 0x00, 0x04, 0xAA, 0xBB, 0xCC, 0xDD,  // 2: encrypted key
        0x80, 0x03, 0x00, 0x00,                          // 3: user scope
    };
    EXPECT_EQ(expected, testsupport::frameBytes(*answerFrame));

    // A key exchange of any id parses: the caller routes by id.
    Frame otherId = testsupport::received(ipcFrame(0x07, 0x01, {}));
    CKeyExchangeTLV unchecked(rc, *otherId);
    EXPECT_EQ(0, rc);
    // With no scope attribute, the getter overwrites the preset user scope with UNDEFINED as well
    // as returning the error, so a stale scope cannot survive a failed read.
    scope = VPN_TUNNEL_SCOPE_USER;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, unchecked.GetVpnTunnelScope(scope));
    EXPECT_EQ(VPN_TUNNEL_SCOPE_UNDEFINED, scope);
}

// Covers both directions of an acknowledgement: the writing constructor accepts only certain ids,
// and the reading constructor takes the id the caller expects and refuses a frame with another id
// or type.
TEST(ControlMessagesTest, AcknowledgementMatchesHandWrittenBytesAndChecksItsId)
{
    // Stands in for a received request with id 0x11. The callback value produces the eight 0xFF
    // routing bytes in the expected frame.
    CIpcResponseInfo request(IpcResponseToReceiveCB(), 0x11, 0);
    long rc = -1;
    CAcknowledge ack(rc, MESSAGE_ID_ACK_DEPOT_INCAPABLE, request);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, ack.setAckValue(17));
    // A value with the top bit set, to show that all 32 bits survive: it is stored as FE FF FF FF
    // and read back unsigned.
    ASSERT_EQ(0, ack.setSystemErrorValue(0xFFFFFFFEu));
    Frame frame = testsupport::encode(ack);
    const Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54, 0x26, 0x00,
        0x10, 0x00,                                      // data length 16
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x11, 0x00, 0x00, 0x00,                          // request id 0x11
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x80,                                            // MESSAGE_TYPE_ACK, response
        0x0C,                                            // MESSAGE_ID_ACK_DEPOT_INCAPABLE
        0x00, 0x01, 0x00, 0x04, 0x11, 0x00, 0x00, 0x00,  // 1: 17
        0x00, 0x02, 0x00, 0x04, 0xFE, 0xFF, 0xFF, 0xFF,  // 2: system error
    };
    EXPECT_EQ(expected, testsupport::frameBytes(*frame));

    CAcknowledge parsed(rc, *frame, MESSAGE_ID_ACK_DEPOT_INCAPABLE);
    ASSERT_EQ(0, rc);
    int value = 0;
    unsigned int systemError = 0;
    EXPECT_EQ(0, parsed.getAckValue(value));
    EXPECT_EQ(17, value);
    EXPECT_EQ(0, parsed.getSystemErrorValue(systemError));
    EXPECT_EQ(0xFFFFFFFEu, systemError);

    // The same frame that parsed above is refused once the caller expects another id. rc is
    // reused, so each constructor overwrites the previous result and must be checked before the
    // next one runs.
    CAcknowledge unexpected(rc, *frame, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // This frame has the acknowledgement type but not the expected id, and the next one has a
    // different type. Each is refused.
    Frame prefAck = testsupport::received(ipcFrame(18, 0x00, {}));
    CAcknowledge wrongExpectation(rc, *prefAck, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    Frame wrongType = testsupport::received(ipcFrame(3, 0x03, {}));
    CAcknowledge notAnAck(rc, *wrongType, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);

    // When writing, the id is checked at construction too: a downloader result is a valid
    // acknowledgement id, a statistics id is not.
    CAcknowledge downloader(rc, MESSAGE_ID_ACK_DOWNLOADERRESULT, IpcResponseToReceiveCB());
    EXPECT_EQ(0, rc);
    CAcknowledge statistics(rc, MESSAGE_ID_STATISTICS, IpcResponseToReceiveCB());
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

// A closing notice is valid with no payload at all, and the exit status is an optional attribute
// that can be added to the same object later.
TEST(ControlMessagesTest, ClosingNoticeIsABareHeaderAndMayCarryAnExitStatus)
{
    long rc = -1;
    CIpcClosingTlv closing(rc);
    ASSERT_EQ(0, rc);
    Frame frame = testsupport::encode(closing);
    const Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54, 0x26, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x05, 0x0D,  // MESSAGE_TYPE_IPC_NEGOTIATION, MESSAGE_ID_IPC_CLOSING
    };
    EXPECT_EQ(expected, testsupport::frameBytes(*frame));
    CIpcClosingTlv parsed(rc, *frame);
    EXPECT_EQ(0, rc);
    // Absent status leaves the caller's 3 in place, so the return value is the only sign that
    // nothing was read.
    int exitStatus = 3;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, parsed.GetExitStatus(exitStatus));
    EXPECT_EQ(3, exitStatus);

    // Encoding does not use up the message: the object already encoded above takes another
    // attribute and is encoded again. -2 is stored as its two's complement, FE FF FF FF.
    ASSERT_EQ(0, closing.SetExitStatus(-2));
    Frame withStatus = testsupport::encode(closing);
    // Takes just the payload after the 38-byte header, using the data length recorded in the
    // frame.
    const Bytes payload(withStatus->GetData(), withStatus->GetData() + withStatus->m_uiDataLength);
    EXPECT_EQ(Bytes({0x00, 0x01, 0x00, 0x04, 0xFE, 0xFF, 0xFF, 0xFF}), payload);
}

// Each class reads back what it wrote, through a frame.
TEST(ControlMessagesTest, EveryClassReadsBackWhatItWrote)
{
    // The two halves share nothing but the encoded frame, so a value can reach read only by way of
    // the bytes. read returns void because ASSERT macros leave the enclosing function with a plain
    // return; write returns a frame and therefore has to use EXPECT.
    struct Case {
        const char* name;
        std::function<Frame()> write;
        std::function<void(const CIpcMessage&)> read;
    };
    const std::vector<Case> cases = {
        {"registration answer",
         [] {
             long rc = 0;
             CMessageTypeBitmapTlv m(rc, 7449);
             EXPECT_EQ(0, m.SetNotificationFlag(true));
             EXPECT_EQ(0, m.SetApplicationName(std::string("mgmt")));
             EXPECT_EQ(0, m.SetActiveClientPolicy(1));
             EXPECT_EQ(0, m.SetNumSameAppRegistration(2));
             EXPECT_EQ(0, m.SetToken("tok"));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             long rc = -1;
             CMessageTypeBitmapTlv m(rc, f);
             ASSERT_EQ(0, rc);
             unsigned int bitmap = 0, policy = 0, count = 0;
             bool flag = false;
             std::string name, token;
             EXPECT_EQ(0, m.GetMessageTypeBitmap(bitmap));
             EXPECT_EQ(0, m.GetNotificationFlag(flag));
             EXPECT_EQ(0, m.GetApplicationName(name));
             EXPECT_EQ(0, m.GetActiveClientPolicy(policy));
             EXPECT_EQ(0, m.GetNumSameAppRegistration(count));
             EXPECT_EQ(0, m.GetToken(token));
             EXPECT_EQ(7449u, bitmap);
             EXPECT_TRUE(flag);
             EXPECT_EQ("mgmt", name);
             EXPECT_EQ(1u, policy);
             EXPECT_EQ(2u, count);
             EXPECT_EQ("tok", token);
         }},
        {"key exchange request",
         [] {
             long rc = 0;
             CKeyExchangeTLV m(rc, IpcResponseToReceiveCB());
             const unsigned char key[] = {1, 2, 3, 4, 5};
             EXPECT_EQ(0, m.SetPublicKey(key, sizeof key));
             EXPECT_EQ(0, m.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_MACHINE));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             long rc = -1;
             CKeyExchangeTLV m(rc, f);
             ASSERT_EQ(0, rc);
             // The buffer is larger than the key. length goes in as the capacity 8 and comes out
             // as the real size 5, which bounds the comparison.
             unsigned char key[8] = {};
             unsigned char* buffer = key;
             unsigned int length = sizeof key;
             EXPECT_EQ(0, m.GetPublicKey(buffer, length));
             EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), Bytes(key, key + length));
             // A missing key is reported as missing even with no buffer and length 0; the
             // insufficient buffer result is kept for a key that exists.
             length = 0;
             buffer = nullptr;
             EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, m.GetEncryptedKey(buffer, length));
             VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
             EXPECT_EQ(0, m.GetVpnTunnelScope(scope));
             EXPECT_EQ(VPN_TUNNEL_SCOPE_MACHINE, scope);
         }},
        {"user message",
         [] {
             long rc = 0;
             CUserMessageTlv m(rc, UMT_WARNING);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, m.AddMessage("Connection ", false));
             EXPECT_EQ(0, m.AddMessage("lost", true));
             // The number of parts is an attribute of its own, supplied by the caller and read
             // back below through the generic getter.
             EXPECT_EQ(0, m.AddAttribute(CUserMessageTlv::TYPE_MESSAGE_MSG_COUNT, 2));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             long rc = -1;
             CUserMessageTlv m(rc, f);
             ASSERT_EQ(0, rc);
             unsigned short type = 0, count = 0;
             EXPECT_EQ(0, m.GetInfoByType(CUserMessageTlv::TYPE_MESSAGE_TYPE, type, 0));
             EXPECT_EQ(UMT_WARNING, type);
             EXPECT_EQ(0, m.GetInfoByType(CUserMessageTlv::TYPE_MESSAGE_MSG_COUNT, count, 0));
             EXPECT_EQ(2, count);
             std::string text;
             // Preset to the opposite of the first part's flag; the second part then has to turn
             // it back to true, so both reads must write it.
             bool translate = true;
             EXPECT_EQ(0, m.GetMessage(0, text, translate));
             EXPECT_EQ("Connection ", text);
             EXPECT_FALSE(translate);
             EXPECT_EQ(0, m.GetMessage(1, text, translate));
             EXPECT_EQ("lost", text);
             EXPECT_TRUE(translate);
         }},
        {"api command answer",
         [] {
             long rc = 0;
             // Request id 3 and return index 1 are distinct values, so the check in read would
             // notice if the two were swapped.
             CIpcResponseInfo request(IpcResponseToReceiveCB(), 3, 1);
             CApiCommandTlv m(rc, MESSAGE_ID_API_CMD_HOST_SELECTION, request);
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, m.SetStringParam("vpn.example.net"));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             EXPECT_TRUE(f.IsResponse());
             long rc = -1;
             CApiCommandTlv m(rc, f, MESSAGE_ID_API_CMD_HOST_SELECTION);
             ASSERT_EQ(0, rc);
             std::string host;
             EXPECT_EQ(0, m.GetStringParam(host));
             EXPECT_EQ("vpn.example.net", host);
             EXPECT_EQ(3u, m.m_uiRequestMsgId);
             EXPECT_EQ(1u, m.m_uiReturnIpcIndex);
         }},
        {"session command",
         [] {
             long rc = 0;
             CSessionCommandTlv m(rc, MESSAGE_ID_CMD_DISCONNECT);
             EXPECT_EQ(0, rc);
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             // The command is carried by the id alone: the frame is exactly one header long, with
             // no attributes.
             EXPECT_EQ(IPC_MESSAGE_HEADER_LENGTH, f.GetTotalLength());
             long rc = -1;
             CSessionCommandTlv m(rc, f, MESSAGE_ID_CMD_DISCONNECT);
             EXPECT_EQ(0, rc);
             CSessionCommandTlv other(rc, f, MESSAGE_ID_CMD_RESETSTATS);
             EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
         }},
        {"terminate",
         [] {
             long rc = 0;
             CTerminateTlv m(rc);
             EXPECT_EQ(0, m.SetReasonCode(CTerminateTlv::RC_SOFTWARE_UPDATE));
             EXPECT_EQ(0, m.SetDelayLimit(4000));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             const Bytes payload(f.GetData(), f.GetData() + f.m_uiDataLength);
             // The reason uses the short form, with 5 in place of a length. The delay is a full
             // attribute of 8 bytes, the width of unsigned long here: 4000 is 0x0FA0, stored as A0
             // 0F and six zeros.
             EXPECT_EQ(Bytes({0x80, 0x01, 0x00, 0x05,                                            // reason 5
                              0x00, 0x02, 0x00, 0x08, 0xA0, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}),  // 4000
                       payload);
             long rc = -1;
             CTerminateTlv m(rc, f);
             ASSERT_EQ(0, rc);
             CTerminateTlv::REASON_CODE reason = CTerminateTlv::RC_UNKNOWN;
             unsigned long delay = 0;
             EXPECT_EQ(0, m.GetReasonCode(reason));
             EXPECT_EQ(CTerminateTlv::RC_SOFTWARE_UPDATE, reason);
             EXPECT_EQ(0, m.GetDelayLimit(delay));
             EXPECT_EQ(4000ul, delay);
         }},
        {"preference update",
         [] {
             long rc = 0;
             CPreferenceUpdateTlv m(rc, IpcResponseToReceiveCB());
             EXPECT_EQ(0, rc);
             EXPECT_EQ(0, m.setPreferenceCount(3));
             EXPECT_EQ(0, m.SetProfileName("corp"));
             EXPECT_EQ(0, m.addPreferenceSetting(static_cast<PreferenceId>(39), "true"));
             EXPECT_EQ(0, m.addPreferenceSetting(static_cast<PreferenceId>(40), "false"));
             // An empty value still adds both its id and its value attribute, which keeps the
             // pairs aligned.
             EXPECT_EQ(0, m.addPreferenceSetting(static_cast<PreferenceId>(58), ""));
             EXPECT_EQ(0, m.setAutoPreferenceCount(1));
             EXPECT_EQ(0, m.addAutoPreferenceSetting(static_cast<AutoPreferenceId>(0), "<cache/>"));
             return testsupport::encode(m);
         },
         [](const CIpcMessage& f) {
             long rc = -1;
             CPreferenceUpdateTlv m(rc, f);
             ASSERT_EQ(0, rc);
             // Ids and values interleave in the order added.
             const unsigned short order[] = {1, 7, 2, 3, 2, 3, 2, 3, 4, 5, 6};
             ASSERT_EQ(11u, m.GetAttributeCount());
             for (unsigned int h = 0; h < 11; ++h) {
                 unsigned short type = 0;
                 EXPECT_EQ(0, m.GetType(h, type));
                 EXPECT_EQ(order[h], type);
             }
             unsigned int count = 0;
             EXPECT_EQ(0, m.getPreferenceCount(count));
             EXPECT_EQ(3u, count);
             PreferenceId id = static_cast<PreferenceId>(0);
             std::string value;
             // The index counts pairs from zero, not attributes, so 1 finds the second pair, 40
             // and "false". Index 3 at the end is one past the last pair and reports a missing
             // attribute.
             EXPECT_EQ(0, m.getPreferenceSetting(1, id, value));
             EXPECT_EQ(40, static_cast<int>(id));
             EXPECT_EQ("false", value);
             // Preset to 9 because the expected id is 0, which an untouched zero would match by
             // accident.
             AutoPreferenceId autoId = static_cast<AutoPreferenceId>(9);
             EXPECT_EQ(0, m.getAutoPreferenceSetting(0, autoId, value));
             EXPECT_EQ(0, static_cast<int>(autoId));
             EXPECT_EQ("<cache/>", value);
             std::string profile;
             EXPECT_EQ(0, m.GetProfileName(profile));
             EXPECT_EQ("corp", profile);
             EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, m.getPreferenceSetting(3, id, value));
         }},
    };
    for (const Case& c : cases) {
        // Names the failing case in each message. An ASSERT that fails inside read ends just that
        // lambda, so the remaining cases still run, while a null frame here stops the whole test
        // before it is dereferenced.
        SCOPED_TRACE(c.name);
        Frame frame = c.write();
        ASSERT_TRUE(frame);
        c.read(*frame);
    }
}

// Each reading constructor accepts only its own id and type.
TEST(ControlMessagesTest, ReadingConstructorsRefuseOtherIdsAndTypes)
{
    struct Case {
        unsigned char type;
        unsigned char id;
        std::function<long(const CIpcMessage&)> parse;
        long expected;
    };
    // Each lambda constructs the message only for its result code and drops it. command also fixes
    // the expected id, which the table below shows to be 20.
    auto bitmap = [](const CIpcMessage& f) { long rc = -1; CMessageTypeBitmapTlv m(rc, f); return rc; };
    auto user = [](const CIpcMessage& f) { long rc = -1; CUserMessageTlv m(rc, f); return rc; };
    auto command = [](const CIpcMessage& f) {
        long rc = -1;
        CApiCommandTlv m(rc, f, MESSAGE_ID_API_CMD_INITIATE_CONNECT);
        return rc;
    };
    auto terminate = [](const CIpcMessage& f) { long rc = -1; CTerminateTlv m(rc, f); return rc; };
    auto closing = [](const CIpcMessage& f) { long rc = -1; CIpcClosingTlv m(rc, f); return rc; };
    auto prefs = [](const CIpcMessage& f) { long rc = -1; CPreferenceUpdateTlv m(rc, f); return rc; };
    // Every refused row differs from an accepted row of the same parser in one byte, either id or
    // type, so a failure points to the check that broke.
    const Case cases[] = {
        {0x05, 0, bitmap, 0},
        {0x85, 0, bitmap, 0},  // the response bit is not part of the type
        {0x05, 1, bitmap, TLV_ERROR_BAD_PARAMETER},
        {0x03, 5, user, 0},
        {0x0C, 5, user, TLV_ERROR_BAD_PARAMETER},
        {0x0C, 20, command, 0},
        {0x0C, 22, command, TLV_ERROR_BAD_PARAMETER},
        {0x01, 20, command, TLV_ERROR_BAD_PARAMETER},
        {0x03, 8, terminate, 0},
        {0x04, 8, terminate, TLV_ERROR_BAD_PARAMETER},
        {0x05, 13, closing, 0},
        {0x05, 14, closing, TLV_ERROR_BAD_PARAMETER},
        {0x07, 17, prefs, 0},
        {0x06, 17, prefs, TLV_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        // The casts make the stream print numbers; an unsigned char would be printed as a
        // character.
        SCOPED_TRACE(testing::Message() << "type " << int(c.type) << " id " << int(c.id));
        // The payload is empty, so acceptance rests on the header alone and no constructor demands
        // its attributes.
        Frame frame = testsupport::received(ipcFrame(c.id, c.type, {}));
        ASSERT_TRUE(frame);
        EXPECT_EQ(c.expected, c.parse(*frame));
    }

    // From here on the writing constructors are checked. Message types 0 and 10 lie outside the
    // accepted range and are refused without adding the type attribute.
    long rc = 0;
    CUserMessageTlv badType(rc, static_cast<USER_MESSAGE_TYPE>(0));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(0u, badType.GetAttributeCount());
    CUserMessageTlv badType10(rc, static_cast<USER_MESSAGE_TYPE>(10));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(0u, badType10.GetAttributeCount());
    CApiCommandTlv badCommand(rc, MESSAGE_ID_STATE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // This id is accepted, which puts rc back to 0, so the error checked after the next
    // constructor is that constructor's own.
    CSessionCommandTlv badSession(rc, MESSAGE_ID_CMD_RESETSTATS);
    EXPECT_EQ(0, rc);
    CSessionCommandTlv badSession2(rc, MESSAGE_ID_STATE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    // A typed null pointer is needed to select the constructor that takes a callback.
    IIpcResponseCB* none = nullptr;
    CPreferenceUpdateTlv noCallback(rc, none);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

// Malformed or missing attributes do not stop a message from being parsed; each getter settles for
// itself what it returns and what it leaves in its outputs.
TEST(ControlMessagesTest, AbsentAndMalformedAttributesFollowEachGetterRule)
{
    // A user message whose second part's flag is a valued attribute and
    // whose third part has no flag, a terminate order with a delay of 4
    // bytes, and a 64K preference value.
    const Bytes payload = {
        0x80, 0x01, 0x00, 0x03,                    // 1: UMT_INFORMATION
        0x00, 0x05, 0x00, 0x02, 'a', 0x00,         // 5: "a"
        0x80, 0x06, 0x00, 0x01,                    // 6: translate
        0x00, 0x05, 0x00, 0x02, 'b', 0x00,         // 5: "b"
        0x00, 0x06, 0x00, 0x02, 0x00, 0x00,        // 6: not a basic value
        0x00, 0x05, 0x00, 0x02, 'c', 0x00,         // 5: "c", no flag
    };
    Frame userFrame = testsupport::received(ipcFrame(5, 0x03, payload));
    long rc = -1;
    CUserMessageTlv user(rc, *userFrame);
    ASSERT_EQ(0, rc);
    // A part without a readable flag is read whole, its flag left as preset.
    for (bool preset : {false, true}) {
        for (unsigned int index : {1u, 2u}) {
            SCOPED_TRACE("part " + std::to_string(index) + (preset ? ", preset true" : ", preset false"));
            std::string text;
            bool translate = preset;
            EXPECT_EQ(0, user.GetMessage(index, text, translate));
            EXPECT_EQ(index == 1 ? "b" : "c", text);
            EXPECT_EQ(preset, translate);
        }
    }
    std::string text;
    bool translate = false;
    // Part 0 has a proper short-form flag, so here translate changes from false to true.
    EXPECT_EQ(0, user.GetMessage(0, text, translate));
    EXPECT_EQ("a", text);
    EXPECT_TRUE(translate);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, user.GetMessage(3, text, translate));

    Frame terminateFrame = testsupport::received(ipcFrame(8, 0x03, {0x00, 0x02, 0x00, 0x04, 0xA0, 0x0F, 0x00, 0x00}));
    CTerminateTlv terminate(rc, *terminateFrame);
    ASSERT_EQ(0, rc);
    // A delay stored in four bytes reads into the low four bytes only.
    unsigned long delay = 0x7700000000000007ul;
    EXPECT_EQ(0, terminate.GetDelayLimit(delay));
    EXPECT_EQ(0x7700000000000FA0ul, delay);
    // Unlike the tunnel scope getter, this one leaves the caller's value alone when the attribute
    // is absent.
    CTerminateTlv::REASON_CODE reason = CTerminateTlv::RC_SBL_BYPASS;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, terminate.GetReasonCode(reason));
    EXPECT_EQ(CTerminateTlv::RC_SBL_BYPASS, reason);
    // A code outside the list gets a text of its own, distinct from the listed code UNKNOWN, so
    // the two can be told apart in output.
    EXPECT_STREQ("UNLISTED", CTerminateTlv::GetReasonCodeText(static_cast<CTerminateTlv::REASON_CODE>(9)));
    EXPECT_STREQ("USER_TUNNEL_STARTED", CTerminateTlv::GetReasonCodeText(CTerminateTlv::RC_USER_TUNNEL_STARTED));
    EXPECT_STREQ("UNKNOWN", CTerminateTlv::GetReasonCodeText(CTerminateTlv::RC_UNKNOWN));

    CPreferenceUpdateTlv prefs(rc, IpcResponseToReceiveCB());
    // With its terminating zero the value needs 65536 bytes and is refused. The id is added before
    // the value, which is why one attribute is present after the failed call.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED,
              prefs.addPreferenceSetting(static_cast<PreferenceId>(1), std::string(65535, 'v')));
    EXPECT_EQ(1u, prefs.GetAttributeCount());  // the id stays
}

}  // namespace
