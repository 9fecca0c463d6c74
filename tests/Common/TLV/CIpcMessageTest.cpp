#include "Common/TLV/CIpcMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Common/TLV/CTLV.h"
#include "errors/GLOBALErrors.h"
#include "errors/IPCTRANSPORTErrors.h"
#include "support/IpcFrames.h"

namespace {

using testsupport::Bytes;

Bytes frameBytes(const CIpcMessage* frame) { return testsupport::frameBytes(*frame); }

// A header written out field by field, little-endian, with zero routing,
// request id and return index.
Bytes header(uint16_t headerLength, uint16_t dataLength, unsigned char type = 0x04, unsigned char id = 0x0F)
{
    return testsupport::ipcHeader(id, type, dataLength, 0, 0, 0, headerLength);
}

Bytes leading(const Bytes& bytes, size_t count) { return Bytes(bytes.begin(), bytes.begin() + count); }

TEST(CIpcMessageTest, ResponseFrameCarryingAttributesMatchesHandWrittenBytes)
{
    // A state answer: basic value 1 = 3, 32-bit integer 2 = 7 in host order,
    // string 3 = "up".
    CTLV body;
    const uint32_t seven = 7;
    ASSERT_EQ(0, body.AddAttribute(1, 3));
    ASSERT_EQ(0, body.AddAttribute(2, sizeof seven, reinterpret_cast<const unsigned char*>(&seven)));
    ASSERT_EQ(0, body.AddAttribute(3, 3, reinterpret_cast<const unsigned char*>("up")));
    unsigned int size = 0;
    ASSERT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, body.GetTLV(nullptr, size));

    CIpcResponseInfo routing(IpcResponseToReceiveCB(), 0x01020304, 0xFFFFFFFF);
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, size, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, routing, true));
    ASSERT_NE(nullptr, frame);
    ASSERT_EQ(0, body.GetTLV(frame->GetData(), size));

    const Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54,                          // tag 0x54564B4F
        0x26, 0x00,                                      // header length 38
        0x13, 0x00,                                      // data length 19
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // routing: the receive callback
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding
        0x04, 0x03, 0x02, 0x01,                          // request id
        0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00,  // return index, zero-extended
        0x84,                                            // type 4 with the response bit
        0x0F,                                            // id 15
        0x80, 0x01, 0x00, 0x03,                          // basic value 1 = 3
        0x00, 0x02, 0x00, 0x04, 0x07, 0x00, 0x00, 0x00,  // integer 7, little-endian
        0x00, 0x03, 0x00, 0x03, 0x75, 0x70, 0x00,        // "up" and its NUL
    };
    EXPECT_EQ(expected, frameBytes(frame));
    EXPECT_TRUE(frame->IsResponse());
    EXPECT_EQ(MESSAGE_TYPE_STATE, frame->GetMessageType());
    EXPECT_EQ(MESSAGE_ID_STATE, frame->GetMessageId());

    // The routing triple comes back unchanged for the answer's receiver.
    const CIpcResponseInfo echoed = frame->GetResponseInfo();
    EXPECT_EQ(IpcResponseToReceiveCB(), echoed.m_pIpcResponseCB);
    EXPECT_EQ(0x01020304u, echoed.m_uiRequestMsgId);
    EXPECT_EQ(0xFFFFFFFFu, echoed.m_uiReturnIpcIndex);
    frame->destroyIpcMessage();
}

TEST(CIpcMessageTest, ClosingFrameIsABareHeader)
{
    CIpcResponseInfo none;
    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 0, MESSAGE_ID_IPC_CLOSING, MESSAGE_TYPE_IPC_NEGOTIATION, none,
                                              false));
    EXPECT_EQ(header(38, 0, 0x05, 0x0D), frameBytes(frame));
    frame->destroyIpcMessage();
}

TEST(CIpcMessageTest, BuildLimits)
{
    CIpcResponseInfo none;
    CIpcMessage* frame = nullptr;
    // The largest frame the receiver accepts: 65535 bytes in all.
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, 65535 - 38, static_cast<IPC_MESSAGE_ID>(255),
                                              static_cast<IPC_MESSAGE_TYPE>(31), none, true));
    EXPECT_EQ(65535u, frame->GetTotalLength());
    EXPECT_EQ(0x9F, frame->m_uiMessageType);
    EXPECT_EQ(0xFF, frame->m_uiMessageID);
    frame->destroyIpcMessage();

    struct Case {
        unsigned int dataLength, id, type;
    };
    const Case refused[] = {{0, 256, 0}, {0, 0, 32}, {65535 - 37, 0, 0}, {65535, 0, 0}, {65536, 0, 0}};
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::Message() << c.dataLength << " " << c.id << " " << c.type);
        CIpcMessage* untouched = reinterpret_cast<CIpcMessage*>(&none);
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER,
                  CIpcMessage::buildIpcMessage(untouched, c.dataLength, static_cast<IPC_MESSAGE_ID>(c.id),
                                               static_cast<IPC_MESSAGE_TYPE>(c.type), none, false));
        EXPECT_EQ(reinterpret_cast<CIpcMessage*>(&none), untouched);
    }
}

TEST(CIpcMessageTest, HeaderCheckRefusesBadTagsAndLengths)
{
    struct Case {
        Bytes bytes;
        long status;
        unsigned int total;
    };
    Bytes badTag = header(38, 0);
    badTag[3] = 0x55;
    const Case cases[] = {
        {header(38, 0), 0, 38},
        {header(38, 65535 - 38), 0, 65535},
        {leading(header(38, 12), 8), 0, 50},  // the lengths are all it needs
        {header(38, 65535 - 37), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, 0},
        {header(38, 0xFFFF), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, 0},
        {header(37, 1), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, 0},
        {header(39, 0), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, 0},
        {header(0, 38), IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH, 0},
        {badTag, IPCTRANSPORT_ERROR_BAD_ID_TAG, 0},
        {leading(header(38, 0), 7), GLOBAL_ERROR_BAD_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        unsigned int total = 0;
        EXPECT_EQ(c.status,
                  CIpcMessage::checkIpcHeader(c.bytes.data(), static_cast<unsigned int>(c.bytes.size()), total));
        EXPECT_EQ(c.total, total);
    }
}

TEST(CIpcMessageTest, IncomingFrameFromPrefixAndIndependentCopy)
{
    // The transport reads 26 bytes first, then the rest of the frame.
    Bytes wire = header(38, 4, 0x87, 0x16);
    const Bytes index = {0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};  // above 32 bits
    std::copy(index.begin(), index.end(), wire.begin() + 28);
    wire.insert(wire.end(), {0x80, 0x01, 0x00, 0x01});

    CIpcMessage* frame = nullptr;
    ASSERT_EQ(0, CIpcMessage::buildIpcMessage(frame, wire.data(), 26, 42));
    Bytes prefixOnly = leading(wire, 26);
    prefixOnly.resize(42, 0x00);
    EXPECT_EQ(prefixOnly, frameBytes(frame));
    memcpy(reinterpret_cast<unsigned char*>(frame) + 26, wire.data() + 26, wire.size() - 26);

    CIpcMessage* copy = nullptr;
    ASSERT_EQ(0, frame->copyIpcMessage(copy));
    frame->destroyIpcMessage();
    EXPECT_EQ(wire, frameBytes(copy));
    EXPECT_EQ(5u, copy->GetResponseInfo().m_uiReturnIpcIndex);  // low 32 bits kept
    EXPECT_EQ(MESSAGE_TYPE_AGENT_BOUND, copy->GetMessageType());
    EXPECT_TRUE(copy->IsResponse());
    CTLV body;
    EXPECT_EQ(0, body.SetTLV(copy->GetData(), copy->m_uiDataLength));
    EXPECT_EQ(1u, body.GetAttributeCount());
    copy->destroyIpcMessage();
}

TEST(CIpcMessageTest, IncomingBuilderRefusals)
{
    Bytes wire = header(38, 4);
    Bytes badLength = header(40, 2);
    struct Case {
        unsigned char* bytes;
        unsigned int count, expected;
    };
    const Case cases[] = {
        {nullptr, 26, 42},
        {wire.data(), 0, 42},
        {wire.data(), 38, 38},         // nothing left to read
        {wire.data(), 26, 43},         // the header announces 42
        {wire.data(), 4, 42},          // too short to tell the length
        {badLength.data(), 26, 42},    // header length other than 38
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.expected);
        CIpcMessage* frame = nullptr;
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, CIpcMessage::buildIpcMessage(frame, c.bytes, c.count, c.expected));
        EXPECT_EQ(nullptr, frame);
    }
}

}  // namespace
