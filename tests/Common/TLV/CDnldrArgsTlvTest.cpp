/*
 * Checks the message that carries the downloader's arguments: its exact bytes, the frames it
 * accepts, and what its getters do with absent or odd values. Setters append attributes to a
 * message, which is then turned into a frame; a second object built from a received frame reads
 * them back. Constructors report through their rc argument, so rc has to be checked before the
 * object is used. Certificate descriptions are attribute lists of their own, nested as the value
 * of one attribute.
 */
#include "Common/TLV/CDnldrArgsTlv.h"

#include <gtest/gtest.h>

#include <string>

#include "support/CapturedLog.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

using Args = CDnldrArgsTlv;

TEST(CDnldrArgsTlvTest, MessageOnTheWire)
{
    // Starts at -1 so that a constructor that forgot to write its status would fail the check
    // below.
    long rc = -1;
    Args args(rc);
    ASSERT_EQ(0, rc);
    ASSERT_EQ(0, args.SetConfigXml("<x/>"));
    ASSERT_EQ(0, args.SetOperatingMode(OPERATING_MODE_NO_AGGAUTH));
    ASSERT_EQ(0, args.SetDetermineProxy(true));
    ASSERT_EQ(0, args.SetProxyType(8));
    // The explicit length 3 keeps the NUL inside the string. The host is cut there and travels as
    // two bytes, 'p' and its terminator.
    ASSERT_EQ(0, args.SetProxyHost(std::string("p\0q", 3)));
    CCertificateInfoTlv cert;
    ASSERT_EQ(0, cert.SetThumbprint("abc"));
    ASSERT_EQ(0, cert.SetCertStore(2));
    // The description is encoded first and then stored as one value: 4 + 3 bytes for the
    // thumbprint and 4 + 4 for the store make 15, or 0x0F. Inside it the thumbprint has no
    // terminating NUL, unlike the texts of the outer message.
    ASSERT_EQ(0, args.SetCertificateInfo(cert));
    // Types and lengths are high byte first, but the four-byte values are low byte first. A type
    // with its high bit set, such as 0x8011, has no length: the next two bytes are the value
    // itself. Attributes stand in the order of the setter calls, so type 0x16 comes before 0x13.
    const Bytes payload = {
        0x00, 0x01, 0x00, 0x05, '<', 'x', '/', '>', 0x00,  // configuration document
        0x00, 0x0F, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00,    // no aggregate authentication
        0x80, 0x11, 0x00, 0x01,                            // determine the proxy
        0x80, 0x16, 0x00, 0x08,                            // proxy type 8
        0x00, 0x13, 0x00, 0x02, 'p', 0x00,                 // proxy host up to its NUL
        0x00, 0x1E, 0x00, 0x0F,                            // certificate description:
        0x00, 0x01, 0x00, 0x03, 'a', 'b', 'c',             //   thumbprint
        0x00, 0x02, 0x00, 0x04, 0x02, 0x00, 0x00, 0x00,    //   store 2
    };
    EXPECT_EQ(ipcFrame(26, 9, payload), wireOf(args));
}

TEST(CDnldrArgsTlvTest, ReceivedOnlyAsDownloaderArguments)
{
    const Bytes payload = join({tlvText(1, "<x/>"), tlv(15, {0, 0, 0, 0})});
    Frame frame = received(ipcFrame(26, 9, payload));
    long rc = -1;
    Args got(rc, *frame);
    ASSERT_EQ(0, rc);
    std::string xml;
    EXPECT_EQ(0, got.GetConfigXml(xml));
    EXPECT_EQ("<x/>", xml);
    // Set to the other mode beforehand, so a getter that returns 0 without writing is noticed.
    DnldrOperatingMode mode = OPERATING_MODE_NO_AGGAUTH;
    EXPECT_EQ(0, got.GetOperatingMode(mode));
    EXPECT_EQ(OPERATING_MODE_AGGAUTH, mode);

    // The payload is the one accepted above; only the message type differs here, and only the
    // message id in the next case. The refusal therefore comes from the header, not from the
    // attributes.
    Frame wrongType = received(ipcFrame(26, 12, payload));
    Args refused(rc, *wrongType);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
    Frame wrongId = received(ipcFrame(25, 9, payload));
    Args alsoRefused(rc, *wrongId);
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, rc);
}

TEST(CDnldrArgsTlvTest, ValuesRoundTrip)
{
    using Setter = long (Args::*)(const std::string&);
    using Getter = long (Args::*)(std::string&) const;
    // Each row pairs a setter with its getter, and the row number becomes the text: "arg-0" for
    // the first, "arg-24" for the last. Two rows sharing an attribute type would show up as a
    // wrong text. A new text accessor belongs here as a pair.
    const std::pair<Setter, Getter> texts[] = {
        {&Args::SetConfigXml, &Args::GetConfigXml},
        {&Args::SetSessionToken, &Args::GetSessionToken},
        {&Args::SetSessionID, &Args::GetSessionID},
        {&Args::SetGatewayURL, &Args::GetGatewayURL},
        {&Args::SetBaseURI, &Args::GetBaseURI},
        {&Args::SetServerCertHash, &Args::GetServerCertHash},
        {&Args::SetClientCertHash, &Args::GetClientCertHash},
        {&Args::SetOptionalModules, &Args::GetOptionalModules},
        {&Args::SetProfileURI, &Args::GetProfileURI},
        {&Args::SetProfileHash, &Args::GetProfileHash},
        {&Args::SetL10nURI, &Args::GetL10nURI},
        {&Args::SetCfgCookie, &Args::GetCfgCookie},
        {&Args::SetProxyString, &Args::GetProxyString},
        {&Args::SetProxyHost, &Args::GetProxyHost},
        {&Args::SetProxyPort, &Args::GetProxyPort},
        {&Args::SetProxyRealm, &Args::GetProxyRealm},
        {&Args::SetProxyMessage, &Args::GetProxyMessage},
        {&Args::SetProxyUser, &Args::GetProxyUser},
        {&Args::SetProxyPassword, &Args::GetProxyPassword},
        {&Args::SetProxyAuthority, &Args::GetProxyAuthority},
        {&Args::SetGatewayPrimaryIPAddress, &Args::GetGatewayPrimaryIPAddress},
        {&Args::SetGatewaySecondaryIPAddress, &Args::GetGatewaySecondaryIPAddress},
        {&Args::SetSGFriendlyHostName, &Args::GetSGFriendlyHostName},
        {&Args::SetExternalSSOLogoutUrl, &Args::GetExternalSSOLogoutUrl},
        {&Args::SetAlternativeProfileName, &Args::GetAlternativeProfileName},
    };
    long rc = -1;
    Args sent(rc);
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        ASSERT_EQ(0, (sent.*texts[i].first)("arg-" + std::to_string(i)));
    }
    ASSERT_EQ(0, sent.SetConnectionType(PROTOCOL_TYPE_IPSEC));
    ASSERT_EQ(0, sent.SetTunnelState(STATE_CONNECTING));
    ASSERT_EQ(0, sent.SetUsingSmartcard(true));
    CCertificateInfoTlv aggAuthCert;
    ASSERT_EQ(0, aggAuthCert.SetThumbprint("f00d"));
    // Only this one of the two certificates is set, so the checks on the receiving side also prove
    // that they use separate attributes.
    ASSERT_EQ(0, sent.SetAggAuthCertificateInfo(aggAuthCert));

    Frame frame = encode(sent);
    Args got(rc, *frame);
    ASSERT_EQ(0, rc);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        std::string value;
        // Reads go to the object built from the frame, so each text has passed through the encoded
        // form. The row number is printed on failure to name the pair.
        EXPECT_EQ(0, (got.*texts[i].second)(value)) << i;
        EXPECT_EQ("arg-" + std::to_string(i), value);
    }
    ConnectProtocolType protocol = PROTOCOL_TYPE_UNKNOWN;
    EXPECT_EQ(0, got.GetConnectionType(protocol));
    EXPECT_EQ(PROTOCOL_TYPE_IPSEC, protocol);
    STATE state = STATE_UNDEFINED;
    EXPECT_EQ(0, got.GetTunnelState(state));
    EXPECT_EQ(STATE_CONNECTING, state);
    bool smartcard = false;
    EXPECT_EQ(0, got.GetUsingSmartcard(smartcard));
    EXPECT_TRUE(smartcard);
    EXPECT_TRUE(got.HasAggAuthCertificateInfo());
    EXPECT_FALSE(got.HasCertificateInfo());
    CCertificateInfoTlv cert;
    EXPECT_EQ(0, got.GetAggAuthCertificateInfo(cert));
    std::string thumbprint;
    EXPECT_EQ(0, cert.GetThumbprint(thumbprint));
    EXPECT_EQ("f00d", thumbprint);
}

TEST(CDnldrArgsTlvTest, TextsWithANulAndAbsentValues)
{
    CapturedLog log;
    long rc = -1;
    Args args(rc);
    ASSERT_EQ(0, rc);
    // The document is stored whole; its reader stops at the NUL.
    ASSERT_EQ(0, args.SetConfigXml(std::string("<a/>\0tail", 9)));
    // Nine characters go in and ten bytes come out: "<a/>", the inner NUL, "tail" and the
    // terminator. The proxy host, by contrast, is cut at its NUL when set.
    EXPECT_EQ(ipcFrame(26, 9, tlv(1, {'<', 'a', '/', '>', 0, 't', 'a', 'i', 'l', 0})), wireOf(args));
    std::string xml;
    EXPECT_EQ(0, args.GetConfigXml(xml));
    EXPECT_EQ("<a/>", xml);

    // An empty description is no certificate: nothing added, nothing logged
    // by the message.
    CCertificateInfoTlv empty;
    // Drops earlier lines, so the check for "CIPCTLV" below concerns the refused setter alone.
    log.clear();
    EXPECT_EQ(CERTIFICATEINFO_ERROR_NO_DATA, args.SetCertificateInfo(empty));
    EXPECT_FALSE(args.HasCertificateInfo());
    EXPECT_FALSE(log.has("CIPCTLV"));

    CCertificateInfoTlv cert;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetCertificateInfo(cert));
    // Unlike the refused setter, reading an absent certificate does leave a log line.
    EXPECT_TRUE(log.has("CIPCTLV::getVectorValue"));

    // Absent values are treated differently by kind: the boolean getters write false even when
    // they fail, while GetProxyType leaves the caller's 5 as it was.
    bool flag = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetDetermineProxy(flag));
    EXPECT_FALSE(flag);
    flag = true;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetUsingSmartcard(flag));
    EXPECT_FALSE(flag);
    unsigned short proxyType = 5;
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, args.GetProxyType(proxyType));
    EXPECT_EQ(5, proxyType);
    ASSERT_EQ(0, args.SetProxyType(8));
    EXPECT_EQ(0, args.GetProxyType(proxyType));
    EXPECT_EQ(8, proxyType);

    // A description that does not decode is refused whole.
    Frame frame = received(ipcFrame(26, 9, tlv(30, {0x00, 0x01, 0x00, 0x09, 'a'})));
    Args bad(rc, *frame);
    ASSERT_EQ(0, rc);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, bad.GetCertificateInfo(cert));
    EXPECT_FALSE(cert.HasThumbprint());
}

}  // namespace
