#include "Common/TLV/CIPCTLV.h"

#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Common/Logging/CAppLog.h"
#include "errors/DATACRYPTErrors.h"
#include "errors/GLOBALErrors.h"
#include "support/CaptureLogger.h"
#include "support/IpcFrames.h"
#include "support/ReleaseWatch.h"
#include "support/TestDataCrypt.h"

using testsupport::Bytes;
using testsupport::Frame;
using testsupport::TestDataCrypt;

namespace {

// Opens the typed helpers the message classes build on.
class Probe : public CIPCTLV {
public:
    using CIPCTLV::CIPCTLV;
    using CIPCTLV::addByteFlag;
    using CIPCTLV::addFixedValue;
    using CIPCTLV::getBasicValue;
    using CIPCTLV::getByteFlag;
    using CIPCTLV::getFixedValue;
};

bool logged(const testsupport::CaptureStore& store, const std::string& needle) { return store.has(needle); }

class CIPCTLVTest : public ::testing::Test {
protected:
    void SetUp() override { m_log = std::make_unique<CAppLog>(m_status, "wrb_vpnapi", new testsupport::CaptureLogger(m_store)); }
    void TearDown() override
    {
        m_log.reset();
        EXPECT_EQ(0, TestDataCrypt::sm_live.load()) << "every protection object is destroyed with its message";
    }

    std::shared_ptr<testsupport::CaptureStore> m_store = std::make_shared<testsupport::CaptureStore>();
    long m_status = -1;
    std::unique_ptr<CAppLog> m_log;
};

TEST_F(CIPCTLVTest, MessageWithoutAttributesIsABareHeaderAndParsesBack)
{
    long rc = -1;
    Probe request(rc, MESSAGE_ID_STATE, MESSAGE_TYPE_STATE, IpcResponseToReceiveCB());
    ASSERT_EQ(0, rc);
    Frame frame = testsupport::encode(request);
    ASSERT_TRUE(frame);
    const Bytes expected = {
        0x4F, 0x4B, 0x56, 0x54,                          // tag
        0x26, 0x00, 0x00, 0x00,                          // header length 38, data length 0
        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // answer through the receive callback
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // padding
        0x00, 0x00, 0x00, 0x00,                          // request id
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // return index
        0x04, 0x0F,                                      // type 4, id 15
    };
    EXPECT_EQ(expected, testsupport::frameBytes(*frame));

    Probe received(rc, *frame);
    EXPECT_EQ(0, rc);
    EXPECT_EQ(0u, received.GetAttributeCount());
    EXPECT_EQ(MESSAGE_ID_STATE, received.GetMessageId());
    EXPECT_EQ(IpcResponseToReceiveCB(), received.m_pIpcResponseCB);
}

TEST_F(CIPCTLVTest, ReceivedRoutingIsCopiedWithoutTheResponseBitAndWithTheLowIndexBits)
{
    Frame frame = testsupport::received(testsupport::ipcFrame(
        17, 0x87, {0x80, 0x01, 0x00, 0x02}, 0x1122334455667788ull, 0x0A0B0C0D, 0x0000000100000007ull));
    ASSERT_TRUE(frame);
    long rc = -1;
    Probe received(rc, *frame);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(MESSAGE_TYPE_AGENT_BOUND, received.GetMessageType());
    EXPECT_FALSE(received.IsResponseMessage());
    EXPECT_EQ(0x1122334455667788ull, reinterpret_cast<uintptr_t>(received.m_pIpcResponseCB));
    EXPECT_EQ(0x0A0B0C0Du, received.m_uiRequestMsgId);
    EXPECT_EQ(7u, received.m_uiReturnIpcIndex);

    // Answering echoes the routing and sets the response bit.
    Probe answer(rc, received.GetMessageId(), received.GetMessageType(), static_cast<CIpcResponseInfo&>(received));
    ASSERT_EQ(0, rc);
    Frame answerFrame = testsupport::encode(answer);
    const Bytes expected = testsupport::ipcFrame(17, 0x87, {}, 0x1122334455667788ull, 0x0A0B0C0D, 7);
    EXPECT_EQ(expected, testsupport::frameBytes(*answerFrame));
}

TEST_F(CIPCTLVTest, FactoryRunsOnceAndANullCallbackStopsBeforeIt)
{
    TestDataCrypt::sm_failingCalls = 0;
    long rc = 0;
    IIpcResponseCB* none = nullptr;
    Probe refused(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, none,
                  &TestDataCrypt::CreateFailing);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    EXPECT_EQ(0, TestDataCrypt::sm_failingCalls.load());

    Probe failing(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND,
                  &TestDataCrypt::CreateFailing);
    EXPECT_EQ(DATACRYPT_ERROR_UNEXPECTED, rc);
    EXPECT_EQ(1, TestDataCrypt::sm_failingCalls.load());
    EXPECT_TRUE(logged(*m_store, "IDataCrypt::PFDataCryptCreate"));

    // A received frame is not decoded when its protection cannot be made.
    Frame frame = testsupport::received(testsupport::ipcFrame(24, 0x0C, {0x80, 0x01, 0x00, 0x01}));
    Probe unread(rc, *frame, &TestDataCrypt::CreateFailing);
    EXPECT_EQ(DATACRYPT_ERROR_UNEXPECTED, rc);
    EXPECT_EQ(0u, unread.GetAttributeCount());
}

// Every value kind, in clear and protected, survives a trip through a frame.
TEST_F(CIPCTLVTest, EveryValueKindRoundTripsInClearAndProtected)
{
    const std::string text = "gateway.example";
    const std::wstring wide = L"w\u00e9de";
    const Bytes bytes = {0x00, 0xFF, 0x10};
    const IDataCrypt::PFDataCryptCreate factories[] = {nullptr, &TestDataCrypt::Create};
    for (IDataCrypt::PFDataCryptCreate factory : factories) {
        SCOPED_TRACE(factory == nullptr ? "clear" : "protected");
        long rc = -1;
        Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, factory);
        ASSERT_EQ(0, rc);
        ASSERT_EQ(0, sent.AddAttribute(1, 0x1234));
        ASSERT_EQ(0, sent.addFixedValue(2, uint32_t{0xDEADBEEF}));
        ASSERT_EQ(0, sent.addFixedValue(3, uint64_t{0x0102030405060708ull}));
        ASSERT_EQ(0, sent.addByteFlag(4, true));
        ASSERT_EQ(0, sent.addStringValue(5, text));
        ASSERT_EQ(0, sent.addStringValue(5, std::string()));
        ASSERT_EQ(0, sent.addStringValue(6, wide));
        ASSERT_EQ(0, sent.addVectorValue(7, bytes));
        Frame frame = testsupport::encode(sent);
        ASSERT_TRUE(frame);

        Probe got(rc, *frame, factory);
        ASSERT_EQ(0, rc);
        unsigned short basic = 0;
        uint32_t u32 = 0;
        uint64_t u64 = 0;
        bool flag = false;
        std::string s1 = "x";
        std::string s2 = "x";
        std::wstring w;
        Bytes v;
        EXPECT_EQ(0, got.getBasicValue(1, basic));
        EXPECT_EQ(0x1234, basic);
        EXPECT_EQ(0, got.getFixedValue(2, u32));
        EXPECT_EQ(0xDEADBEEFu, u32);
        EXPECT_EQ(0, got.getFixedValue(3, u64));
        EXPECT_EQ(0x0102030405060708ull, u64);
        EXPECT_EQ(0, got.getByteFlag(4, flag));
        EXPECT_TRUE(flag);
        EXPECT_EQ(0, got.getStringValue(5, s1, 0));
        EXPECT_EQ(text, s1);
        EXPECT_EQ(0, got.getStringValue(5, s2, 1));
        EXPECT_EQ("", s2);
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getStringValue(5, s2, 2));
        EXPECT_EQ(0, got.getStringValue(6, w));
        EXPECT_EQ(wide, w);
        EXPECT_EQ(0, got.getVectorValue(7, v));
        EXPECT_EQ(bytes, v);
        EXPECT_TRUE(got.HasAttribute(5));
    }
}

TEST_F(CIPCTLVTest, ProtectedValuesNeverTravelInClear)
{
    long rc = -1;
    Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.addStringValue(3, "hunter2-password"));
    ASSERT_EQ(0, sent.AddAttribute(9, 7));
    Frame frame = testsupport::encode(sent);
    const Bytes wire = testsupport::frameBytes(*frame);
    const std::string secret = "hunter2";
    EXPECT_EQ(wire.end(), std::search(wire.begin(), wire.end(), secret.begin(), secret.end()));

    // On the wire every attribute is a valued one: the plain length (here the
    // test protection's own prefix) and whole cipher blocks.
    CTLV raw;
    ASSERT_EQ(0, raw.SetTLV(frame->GetData(), frame->m_uiDataLength));
    ASSERT_EQ(2u, raw.GetAttributeCount());
    for (unsigned int handle = 0; handle < 2; ++handle) {
        EXPECT_FALSE(raw.IsBasicValue(handle));
        unsigned short type = 0;
        unsigned short length = 0;
        const unsigned char* value = nullptr;
        ASSERT_EQ(0, raw.GetAttribute(handle, type, length, &value));
        EXPECT_EQ(0, (length - 4) % 16);
    }
    unsigned short asBasic = 0;
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, raw.GetInfoByType(9, asBasic, 0));

    // The sender's own list answers in clear too, except through a pointer.
    unsigned short seven = 0;
    EXPECT_EQ(0, sent.GetInfoByType(9, seven, 0));
    EXPECT_EQ(7, seven);
    const unsigned char* pointer = nullptr;
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_NOT_IMPLEMENTED, sent.GetInfoByType(3, pointer, length, 0));
}

TEST_F(CIPCTLVTest, ProtectionRefusesAnEmptyValueAndLongPlainValuesAsBasic)
{
    long rc = -1;
    Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(DATACRYPT_ERROR_BAD_PARAMETER, sent.addVectorValue(1, Bytes()));
    EXPECT_EQ(0u, sent.GetAttributeCount());
    EXPECT_EQ(0, sent.addStringValue(1, ""));
    ASSERT_EQ(0, sent.addVectorValue(2, {1, 2, 3}));
    unsigned short basic = 0xAAAA;
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, sent.getBasicValue(2, basic));
    EXPECT_EQ(0xAAAA, basic);
    // A size query with a null buffer reports the plain length, whatever
    // capacity comes with it.
    unsigned int length = 100;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, sent.GetInfoByType(2, static_cast<unsigned char*>(nullptr), length, 0));
    EXPECT_EQ(3u, length);
}

TEST_F(CIPCTLVTest, ACorruptProtectedValueIsRefusedAndLogged)
{
    long rc = -1;
    Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, &TestDataCrypt::Create);
    ASSERT_EQ(0, sent.addStringValue(3, "token"));
    Frame frame = testsupport::encode(sent);
    frame->GetData()[frame->m_uiDataLength - 1] ^= 0x5A;  // last cipher byte

    Probe got(rc, *frame, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    std::string value = "stale";
    EXPECT_EQ(DATACRYPT_ERROR_DECRYPTING, got.getStringValue(3, value));
    EXPECT_EQ("", value);
    EXPECT_TRUE(logged(*m_store, "IDataCrypt::DecryptData"));
}

TEST_F(CIPCTLVTest, LengthLimitsOfValuesAndOfTheFrame)
{
    long rc = -1;
    Probe message(rc, MESSAGE_ID_STARTPARMS, MESSAGE_TYPE_PRETUNNEL);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addStringValue(1, std::string(65535, 'a')));
    EXPECT_EQ(0u, message.GetAttributeCount());
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addVectorValue(1, Bytes(65536, 1)));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, message.addStringValue(1, std::wstring(16383, L'a')));
    ASSERT_EQ(0, message.addStringValue(1, std::string(65534, 'a')));

    // The encoded list is 65539 bytes: no frame can hold it.
    CIpcMessage* frame = reinterpret_cast<CIpcMessage*>(1);
    EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, message.getIpcMessage(frame));
    EXPECT_EQ(nullptr, frame);
    EXPECT_TRUE(logged(*m_store, "CIpcMessage::buildIpcMessage"));

    // With the check: current size + length up to 65493 is accepted.
    Probe checked(rc, MESSAGE_ID_STARTPARMS, MESSAGE_TYPE_PRETUNNEL);
    const Bytes first(1000, 1);
    ASSERT_EQ(0, checked.AddAttribute(1, 1000, first.data(), true));  // 1004 bytes encoded
    const Bytes fits(65493 - 1004, 2);
    const Bytes tooMuch(65493 - 1004 + 1, 2);
    EXPECT_EQ(TLV_ERROR_IPC_MSG_MAX_SIZE_EXCEEDED,
              checked.AddAttribute(2, static_cast<unsigned short>(tooMuch.size()), tooMuch.data(), true));
    EXPECT_EQ(0, checked.AddAttribute(2, static_cast<unsigned short>(fits.size()), fits.data(), true));
    Frame full = testsupport::encode(checked);
    ASSERT_TRUE(full);
    EXPECT_EQ(65535u, full->GetTotalLength());
}

// What a peer may send short: a fixed-width value fills only its own low
// bytes, a string without its terminator loses its last byte to the one the
// reader puts there. A value too long for its field, or of another kind, is
// refused with a status and nothing is read past any value.
TEST_F(CIPCTLVTest, ShortValuesFromThePeerReadAsThePeerSentThem)
{
    const Bytes payload = {
        0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c',              // 1: string without its NUL
        0x00, 0x02, 0x00, 0x03, 0x01, 0x02, 0x03,           // 2: a 32-bit value in 3 bytes
        0x00, 0x03, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05,  // 3: a 32-bit value in 5 bytes
        0x80, 0x04, 0x00, 0x09,                             // 4: basic value
        0x00, 0x05, 0x00, 0x06, 'a', 0, 0, 0, 0, 0,         // 5: wide string of 6 bytes
        0x00, 0x06, 0x00, 0x08, 'a', 0, 0, 0, 'b', 0, 0, 0,  // 6: wide string without terminator
        0x00, 0x07, 0x00, 0x00,                             // 7: byte flag without its byte
        0x00, 0x08, 0x00, 0x04, 'o', 'k', 0, 'x',           // 8: text, NUL, trailing byte
        0x00, 0x09, 0x00, 0x01, 'z',                        // 9: one byte and no NUL
        0x00, 0x0A, 0x00, 0x03, 'a', 0, 0,                  // 10: wide string shorter than a character
        0x00, 0x0B, 0x00, 0x04, 0xA0, 0x0F, 0x00, 0x00,     // 11: a 64-bit value in 4 bytes
    };
    Frame frame = testsupport::received(testsupport::ipcFrame(24, 0x0C, payload));
    ASSERT_TRUE(frame);
    long rc = -1;
    Probe got(rc, *frame);
    ASSERT_EQ(0, rc);

    std::string text = "before";
    EXPECT_EQ(0, got.getStringValue(1, text));
    EXPECT_EQ("ab", text);
    EXPECT_EQ(0, got.getStringValue(9, text));
    EXPECT_EQ("", text);
    uint32_t u32 = 0xAABBCCDD;
    EXPECT_EQ(0, got.getFixedValue(2, u32));
    EXPECT_EQ(0xAA030201u, u32);
    uint64_t u64 = 0x1122334455667788ull;
    EXPECT_EQ(0, got.getFixedValue(11, u64));
    EXPECT_EQ(0x1122334400000FA0ull, u64);
    u32 = 77;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, got.getFixedValue(3, u32));
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, got.getFixedValue(4, u32));
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getFixedValue(12, u32));
    EXPECT_EQ(77u, u32);
    text = "before";
    EXPECT_EQ(TLV_ERROR_NOT_TLV_FIELD, got.getStringValue(4, text));
    EXPECT_EQ("", text);
    unsigned short basic = 5;
    EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, got.getBasicValue(1, basic));
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getBasicValue(12, basic));
    EXPECT_EQ(5, basic);
    // Whole characters only: the one character of six bytes becomes the
    // terminator.
    std::wstring wide = L"before";
    EXPECT_EQ(0, got.getStringValue(5, wide));
    EXPECT_EQ(L"", wide);
    EXPECT_EQ(0, got.getStringValue(6, wide));
    EXPECT_EQ(L"a", wide);
    wide = L"before";
    EXPECT_EQ(0, got.getStringValue(10, wide));
    EXPECT_EQ(L"", wide);
    for (bool before : {true, false}) {
        bool flag = before;
        EXPECT_EQ(0, got.getByteFlag(7, flag));
        EXPECT_EQ(before, flag);
    }
    EXPECT_EQ(0, got.getStringValue(8, text));
    EXPECT_EQ("ok", text);
    text = "before";
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, got.getStringValue(12, text));
    EXPECT_EQ("", text);
}

TEST_F(CIPCTLVTest, ATruncatedPayloadFailsTheReceivedConstructorWithALogLine)
{
    const Bytes payloads[] = {
        {0x00, 0x01, 0x00, 0x05, 'a', 'b'},  // value cut short
        {0x80, 0x01, 0x00, 0x01, 0x00},      // a stray byte after a whole attribute
    };
    for (const Bytes& payload : payloads) {
        Frame frame = testsupport::received(testsupport::ipcFrame(15, 0x04, payload));
        ASSERT_TRUE(frame);
        long rc = 0;
        Probe got(rc, *frame);
        EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, rc);
        EXPECT_EQ(0u, got.GetAttributeCount());
    }
    EXPECT_TRUE(logged(*m_store, "CTLV::SetTLV"));
}

// A basic value travels protected as two bytes and is read as a value of two
// bytes: a protected value whose plain form is longer is no basic value, one
// of a single byte fills the low byte only, on the sender's list and on the
// receiver's alike.
TEST_F(CIPCTLVTest, AProtectedBasicValueIsReadAsAValueOfTwoBytes)
{
    long rc = -1;
    Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.addVectorValue(2, {0x42}));
    ASSERT_EQ(0, sent.addVectorValue(3, {0x42, 0x43, 0x44}));
    ASSERT_EQ(0, sent.AddAttribute(4, 0x0102));
    Frame frame = testsupport::encode(sent);
    Probe got(rc, *frame, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    for (const Probe* list : {&sent, &got}) {
        unsigned short basic = 0xAAAA;
        EXPECT_EQ(TLV_ERROR_NOT_TV_FIELD, list->getBasicValue(3, basic));
        EXPECT_EQ(0xAAAA, basic);
        EXPECT_EQ(0, list->getBasicValue(2, basic));
        EXPECT_EQ(0xAA42, basic);
        unsigned short two = 0;
        EXPECT_EQ(0, list->getBasicValue(4, two));
        EXPECT_EQ(0x0102, two);
    }
}

// Reading a protected value decrypts it into a block of the protection's
// own; that block is wiped before it is released.
TEST_F(CIPCTLVTest, DecryptedPlainTextIsWipedBeforeRelease)
{
    if (!testsupport::ReleaseWatch::available()) {
        GTEST_SKIP() << "needs the sanitizer's free hook";
    }
    const std::string secret = "plain-text-that-must-not-linger-after-reading";
    long rc = -1;
    Probe sent(rc, MESSAGE_ID_USER_AUTHENTICATION, MESSAGE_TYPE_CONNECTING_APP_BOUND, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, sent.addStringValue(3, secret));
    Frame frame = testsupport::encode(sent);
    Probe got(rc, *frame, &TestDataCrypt::Create);
    ASSERT_EQ(0, rc);

    unsigned char out[128];
    unsigned int length = sizeof out;
    testsupport::ReleaseWatch watch(secret.substr(4, 24));
    EXPECT_EQ(0, got.GetInfoByType(3, out, length, 0));
    EXPECT_EQ(0, watch.copies());
    ASSERT_GE(length, secret.size());
    EXPECT_EQ(0, memcmp(secret.data(), out, secret.size()));
}

}  // namespace
