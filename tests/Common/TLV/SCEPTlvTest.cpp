/*
 * Checks SCEPTlv against frames whose bytes are spelled out or assembled by helpers, so that the
 * sending and the receiving side are pinned separately. One test builds an answer and compares its
 * wire bytes; the next feeds in a hand-made frame and reads its values through the getters. The
 * rest cover which message ids and type bytes the constructors accept, and the size limit of byte
 * values.
 */
#include "Common/TLV/SCEPTlv.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CapturedLog.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

TEST(SCEPTlvTest, EnrollmentDataAnswerOnTheWire)
{
    long rc = -1;
    CIpcResponseInfo request(IpcResponseToReceiveCB(), 9, 2);
    SCEPTlv answer(rc, MESSAGE_ID_SCEP, request);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, answer.SetMessageType(SCEP_TLV_INFO_REQUEST));
    ASSERT_EQ(0, answer.SetMessageStatus(0));
    ASSERT_EQ(0, answer.SetDistName({0x30, 0x00}));
    ASSERT_EQ(0, answer.SetCAPass("pw"));  // the agent must read it: in clear
    // An attribute is a 16-bit type and a 16-bit length, high byte first, then the value. The top
    // bit of the type marks a basic attribute, whose value (2 here) sits in the length field
    // itself. Text counts its terminator, so "pw" has length 3.
    const Bytes payload = {
        0x80, 0x01, 0x00, 0x02,                                                  // kind: information request
        0x00, 0x02, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // status 0
        0x00, 0x07, 0x00, 0x02, 0x30, 0x00,                                      // subject name
        0x00, 0x08, 0x00, 0x03, 'p', 'w', 0x00,                                  // CA password
    };
    // The type byte is 12 plus the response bit 0x80. The closing 9 and 2 repeat the arguments of
    // request, since an answer carries the routing of what it answers.
    EXPECT_EQ(ipcFrame(27, 0x80 | 12, payload, ~0ull, 9, 2), wireOf(answer));
}

TEST(SCEPTlvTest, AgentRequestsReadBack)
{
    // The attributes stand out of numeric order, so the getters have to find them by type. le puts
    // the low byte first: 30 in eight bytes is 1E and seven zeros.
    const Bytes payload = join({tlvBasic(1, SCEP_TLV_IMPORT_P12), tlv(9, {0x30, 0x82, 0x01}), tlv(13, le(-1, 4)),
                                tlvBasic(3, SCEP_INFO_REQUEST_CERT_EXPIRY), tlvBasic(6, SCEP_NOTIFICATION_WAITING_ON_CA),
                                tlvText(11, "ab12"), tlvText(5, "vpn.example"), tlv(12, le(30, 8)),
                                tlvText(10, "cookie")});
    Frame frame = received(ipcFrame(27, 12, payload, ~0ull, 4, 1));
    long rc = -1;
    SCEPTlv got(rc, *frame, MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(MESSAGE_TYPE_CONNECTING_APP_BOUND, got.GetMessageType());
    SCEP_TLV_TYPE kind = SCEP_TLV_UNKNOWN;
    EXPECT_EQ(0, got.GetMessageType(kind));
    EXPECT_EQ(SCEP_TLV_IMPORT_P12, kind);
    std::vector<unsigned char> p12;
    EXPECT_EQ(0, got.GetP12Data(p12));
    EXPECT_EQ((Bytes{0x30, 0x82, 0x01}), p12);
    int access = 0;
    EXPECT_EQ(0, got.GetCertAccessControl(access));
    EXPECT_EQ(-1, access);
    SCEP_INFO_REQUEST_TYPE info = SCEP_INFO_REQUEST_ENROLL_ATTRIBUTES;
    EXPECT_EQ(0, got.GetInfoRequestType(info));
    EXPECT_EQ(SCEP_INFO_REQUEST_CERT_EXPIRY, info);
    SCEP_NOTIFICATION_TYPE notice = SCEP_NOTIFICATION_UNKNOWN;
    EXPECT_EQ(0, got.GetNotificationID(notice));
    EXPECT_EQ(SCEP_NOTIFICATION_WAITING_ON_CA, notice);
    std::string text;
    EXPECT_EQ(0, got.GetCertThumbprint(text));
    EXPECT_EQ("ab12", text);
    EXPECT_EQ(0, got.GetSGHost(text));
    EXPECT_EQ("vpn.example", text);
    EXPECT_EQ(0, got.GetP12Cookie(text));
    EXPECT_EQ("cookie", text);
    time_t expiry = 0;
    EXPECT_EQ(0, got.GetCertExpiry(expiry));
    EXPECT_EQ(30, expiry);
    // text still holds "cookie" here, so the empty result shows that this getter clears its output
    // when the attribute is missing. GetMessageStatus below differs: it leaves the 1 in status.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.GetProfileName(text));
    EXPECT_EQ("", text);
    long status = 1;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.GetMessageStatus(status));
    EXPECT_EQ(1, status);
}

TEST(SCEPTlvTest, OnlyItsOwnIdAndType)
{
    CapturedLog log;
    struct Case {
        uint8_t id;
        uint8_t typeByte;
        IPC_MESSAGE_ID expected;
        long status;
    };
    // The response bit makes no difference to acceptance, but another type byte or another
    // expected id does. In the last row the frame has a different id as well, and it is still
    // refused.
    const Case cases[] = {
        {27, 12, MESSAGE_ID_SCEP, 0},
        {27, 0x80 | 12, MESSAGE_ID_SCEP, 0},
        {27, 7, MESSAGE_ID_SCEP, TLV_ERROR_BAD_PARAMETER},
        {27, 12, MESSAGE_ID_NAAT_SCEP_INITIATE, TLV_ERROR_BAD_PARAMETER},
        {31, 12, MESSAGE_ID_NAAT_SCEP_INITIATE, TLV_ERROR_BAD_PARAMETER},
    };
    for (const Case& c : cases) {
        Frame frame = received(ipcFrame(c.id, c.typeByte, tlvBasic(1, SCEP_TLV_DISPLAY_STATUS)));
        long rc = -1;
        SCEPTlv got(rc, *frame, c.expected);
        EXPECT_EQ(c.status, rc) << int(c.id) << "/" << int(c.typeByte) << " expecting " << c.expected;
    }
    long rc = -1;
    SCEPTlv wrongId(rc, MESSAGE_ID_NAAT_SCEP_INITIATE);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    SCEPTlv request(rc, MESSAGE_ID_SCEP, IpcResponseToReceiveCB());
    EXPECT_EQ(0, rc);
    // The cast gives the null a pointer type, so that the callback constructor is the one tested.
    SCEPTlv noCallback(rc, MESSAGE_ID_SCEP, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);

    // A missing basic value is logged and leaves the output.
    SCEP_NOTIFICATION_TYPE notice = SCEP_NOTIFICATION_FINISHED;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, request.GetNotificationID(notice));
    EXPECT_EQ(SCEP_NOTIFICATION_FINISHED, notice);
    EXPECT_TRUE(log.has("CIPCTLV::GetInfoByType"));
}

TEST(SCEPTlvTest, ByteValuesUpTo65535)
{
    long rc = -1;
    SCEPTlv m(rc, MESSAGE_ID_SCEP);
    ASSERT_EQ(0, rc);
    // The length field has 16 bits, so 65535 is the largest value length and 65536 must be
    // refused. The count of 0 below shows that a refused value leaves no attribute behind.
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, m.SetDistName(std::vector<unsigned char>(65536, 1)));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, m.SetP12Data(std::vector<unsigned char>(65536, 1)));
    EXPECT_EQ(0u, m.GetAttributeCount());
    EXPECT_EQ(0, m.SetDistName(std::vector<unsigned char>(65535, 1)));
    std::vector<unsigned char> name;
    EXPECT_EQ(0, m.GetDistName(name));
    EXPECT_EQ(65535u, name.size());
}

}  // namespace
