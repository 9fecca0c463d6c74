// Start parameters against bytes written from the attribute table, and the
// reading side as the agent (and the proxy model) sees them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CCertificateInfoTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "support/CapturedLog.h"
#include "support/IpcFrames.h"

using namespace testsupport;

// Nine of the ten setters add to the frame, and the attributes stand in call order, not in order
// of type: 1, 2, 3, 15, 12, 17, 14, 22, 30, 6. Reordering the calls means reordering the expected
// bytes too.
TEST(StartParameters, FrameAsTheFacadeBuildsIt)
{
    long status = -1;
    CStartParameters params(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, params.SetSGURL("https://gw/"));
    EXPECT_EQ(0, params.SetSGCookie("c=1"));
    EXPECT_EQ(0, params.SetInitiatorPID(0x01020304));
    EXPECT_EQ(0, params.SetCfgModules(""));  // adds nothing
    // This one call adds two attributes: type 15 with the text "tc" and type 12 with its number,
    // 5, as a four-byte integer.
    EXPECT_EQ(0, params.SetInvokedByCode("tc"));
    EXPECT_EQ(0, params.SetVpnType(PROTOCOL_TYPE_SSL));
    EXPECT_EQ(0, params.SetWaitForGUI(false));
    // The length 13 keeps the embedded NUL and "ignored" in the std::string, yet the frame carries
    // just "proxy": the value ends at the first NUL.
    EXPECT_EQ(0, params.SetProxyHost(std::string("proxy\0ignored", 13)));
    const unsigned char sealed[] = {0xA1, 0xA2, 0xA3};
    EXPECT_EQ(0, params.SetProxyEnUser(3, sealed));
    // Unlike the empty module list, an empty desktop is sent, as type 6 with length 1 and a lone
    // NUL.
    EXPECT_EQ(0, params.SetGUIDesktop(""));

    // Type and length are big-endian but integer values are little-endian, so 0x01020304 becomes
    // 04 03 02 01. A type with its top bit set, such as 0x8011, is type 17 with a 16-bit value in
    // place of the length and no bytes after it. The sealed bytes of type 30 get no NUL, so their
    // length stays 3.
    const Bytes data = join({
        tlvText(1, "https://gw/"),
        tlvText(2, "c=1"),
        {0x00, 0x03, 0x00, 0x04, 0x04, 0x03, 0x02, 0x01},
        tlvText(15, "tc"),
        {0x00, 0x0C, 0x00, 0x04, 0x05, 0x00, 0x00, 0x00},
        {0x80, 0x11, 0x00, 0x01},
        {0x80, 0x0E, 0x00, 0x00},
        tlvText(22, "proxy"),
        {0x00, 0x1E, 0x00, 0x03, 0xA1, 0xA2, 0xA3},
        {0x00, 0x06, 0x00, 0x01, 0x00},
    });
    // Request with the receive-callback marker as routing value, type 1, id 1.
    const Bytes expected = join({ipcHeader(1, 0x01, static_cast<uint16_t>(data.size()), ~0ull), data});
    EXPECT_EQ(expected, wireOf(params));
}

// The agent's side of the same format: every getter family on a frame
// written by hand.
TEST(StartParameters, ReceivedMessageGetters)
{
    const Bytes data = join({
        tlvText(1, "https://gw/"),
        tlvText(7, "192.0.2.1"),
        tlvText(6, ":0.0-display"),
        tlvText(9, "vpn,posture"),
        tlvText(15, "zz"),
        {0x00, 0x0C, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00},
        {0x80, 0x12, 0x00, 0x03},
        {0x80, 0x18, 0x00, 0x02},
        {0x80, 0x14, 0x00, 0x07},
        tlvText(28, "pw"),
        {0x00, 0x1F, 0x00, 0x02, 0xBE, 0xEF},
        {0x00, 0x03, 0x00, 0x04, 0xFE, 0xFF, 0xFF, 0xFF},
        tlvText(1, "https://second/"),
    });
    Frame holder = received(ipcFrame(1, 1, data));
    ASSERT_NE(nullptr, holder.get());
    long status = -1;
    CStartParameters params(status, *holder);
    ASSERT_EQ(0, status);

    std::string text;
    EXPECT_EQ(0, params.GetSGURL(text));
    EXPECT_EQ("https://gw/", text);  // the first of two
    EXPECT_EQ(0, params.GetPrimarySGIPAddr(text));
    EXPECT_EQ("192.0.2.1", text);
    EXPECT_EQ(0, params.GetInvokedByCode(text));
    EXPECT_EQ("zz", text);
    EXPECT_EQ(0, params.GetProxyPswd(text));
    EXPECT_EQ("pw", text);
    // The string still holds "pw" from the call before, so the empty result shows that a missing
    // attribute clears it.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, params.GetProxyUser(text));
    EXPECT_EQ("", text);

    // A 12-character value and a 4-byte buffer: the needed 13 and a NUL in
    // the buffer's last byte.
    char small[4] = {'x', 'x', 'x', 'x'};
    unsigned int size = sizeof small;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, params.GetGUIDesktop(small, size));
    EXPECT_EQ(13u, size);
    EXPECT_EQ('\0', small[3]);
    char large[32];
    // The size goes in as the buffer's capacity and comes back as the length with the NUL, here 11
    // + 1 = 12, so it has to be set again before each call.
    size = sizeof large;
    EXPECT_EQ(0, params.GetCfgModules(large, size));
    EXPECT_EQ(12u, size);
    EXPECT_STREQ("vpn,posture", large);
    size = sizeof large;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, params.GetCfgProtocol(large, size));

    USER_AUTH_METHOD method = USER_AUTH_UNKNOWN;
    EXPECT_EQ(0, params.GetAuthMethod(method));
    EXPECT_EQ(USER_AUTH_IKE_RSA, method);
    ConnectProtocolType protocol = PROTOCOL_TYPE_IPSEC;
    // Type 12 is present but holds the number of the invoking code; the VPN type is type 17, which
    // this frame lacks. On failure the getter replaces the preset IPSEC with UNKNOWN.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, params.GetVpnType(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_UNKNOWN, protocol);
    unsigned short proxyType = 9;
    EXPECT_EQ(0, params.GetProxyType(proxyType));
    EXPECT_EQ(2, proxyType);
    bool flag = false;
    // Type 20 carries 7, and a nonzero value reads as true.
    EXPECT_EQ(0, params.GetDetermineProxy(flag));
    EXPECT_TRUE(flag);
    flag = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, params.GetUsingSmartcard(flag));
    EXPECT_FALSE(flag);

    unsigned int length = 0;
    // A zero length and a null buffer ask for the size: the call fails but sets the length to 2,
    // which the second call passes on as its capacity.
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, params.GetProxyEnPswd(length, nullptr));
    EXPECT_EQ(2u, length);
    unsigned char bytes[2];
    EXPECT_EQ(0, params.GetProxyEnPswd(length, bytes));
    EXPECT_EQ(0xBEEF, bytes[0] << 8 | bytes[1]);
    int pid = 0;
    EXPECT_EQ(0, params.GetInitiatorPID(pid));
    // FE FF FF FF is 0xFFFFFFFE in little-endian order, which is -2 as a signed 32-bit number.
    EXPECT_EQ(-2, pid);

    // The same attributes under message type 12 instead of 1, so the refusal comes from the header
    // alone. It arrives through status because a constructor returns nothing.
    Frame wrongType = received(ipcFrame(1, 12, data));
    CStartParameters refused(status, *wrongType);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, status);
}

TEST(StartParameters, SetterRules)
{
    long status = -1;
    CStartParameters params(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, params.SetSGCookie(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, params.SetCfgProtocol(nullptr));
    // The 16-bit length field counts the NUL as well: 65534 + 1 = 65535 still fits, 65535 + 1 =
    // 65536 does not.
    const std::string longest(65534, 'a');
    const std::string tooLong(65535, 'a');
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, params.SetGUIEnv(tooLong.c_str()));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, params.SetProfileName(tooLong));
    // None of the four refused calls may leave an attribute behind.
    EXPECT_EQ(0u, params.GetAttributeCount());
    EXPECT_EQ(0, params.SetGUIEnv(longest.c_str()));
    EXPECT_EQ(1u, params.GetAttributeCount());

    // The two-letter codes and their numbers.
    const struct {
        const char* text;
        INVOKED_BY_CODE code;
    } codes[] = {{"ie", INVOKED_BY_IE},          {"ff", INVOKED_BY_FIREFOX},     {"sa", INVOKED_BY_SAFARI},
                 {"gc", INVOKED_BY_GUI_CLIENT}, {"tc", INVOKED_BY_TEXT_CLIENT}, {"vg", INVOKED_BY_SBL_MODULE},
                 {"", INVOKED_BY_UNKNOWN},      {"TC", INVOKED_BY_UNKNOWN}};
    for (const auto& c : codes) {
        EXPECT_EQ(c.code, CStartParameters::InvokedByCodeFromText(c.text)) << c.text;
    }

    CStartParameters noCallback(status, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, status);
}

TEST(StartParameters, CertificateDescriptions)
{
    long status = -1;
    CStartParameters params(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, status);
    CCertificateInfoTlv empty;
    // An empty description counts as success but adds no attribute, so the read below finds
    // nothing.
    EXPECT_EQ(0, params.SetCertificateInfo(empty));
    EXPECT_EQ(0u, params.GetAttributeCount());
    CCertificateInfoTlv read;
    {
        CapturedLog log;
        EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, params.GetCertificateInfo(read));
        EXPECT_TRUE(log.has("CStartParameters::GetInfoByType"));
    }

    CCertificateInfoTlv info;
    ASSERT_EQ(0, info.SetThumbprint("AB12"));
    ASSERT_EQ(0, params.SetAggAuthCertificateInfo(info));
    std::vector<unsigned char> serialized;
    ASSERT_EQ(0, info.Serialize(serialized));

    // Type 36 carries the description's own encoding as it is.
    Frame holder = received(wireOf(params));
    ASSERT_NE(nullptr, holder.get());
    const Bytes data(holder->GetData(), holder->GetData() + holder->m_uiDataLength);
    EXPECT_EQ(tlv(36, Bytes(serialized.begin(), serialized.end())), data);

    // From here on the name means this object and hides the helper function received(), so frames
    // have to be made above this line.
    CStartParameters received(status, *holder);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, received.GetAggAuthCertificateInfo(read));
    std::string thumbprint;
    EXPECT_EQ(0, read.GetThumbprint(thumbprint));
    EXPECT_EQ("AB12", thumbprint);
    // The two kinds of description have separate types, so the one stored as type 36 is not found
    // by this getter.
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, received.GetCertificateInfo(read));
}
