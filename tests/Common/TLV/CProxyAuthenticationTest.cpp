// The agent's proxy-credential and local-LAN requests and the client's
// answers, against frames written byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Common/TLV/CIpcMessage.h"
#include "Common/TLV/CLocalLAN.h"
#include "Common/TLV/CProxyAuthentication.h"
#include "support/IpcFrames.h"

using namespace testsupport;

namespace {

const uint64_t AGENT_ROUTING = 0x1122334455667788ull;
}  // namespace

TEST(ProxyAuthentication, AgentRequestIsReadAndAnswerCarriesProtectedBytes)
{
    const Bytes request = ipcFrame(6, 12,
                                   join({tlvText(1, "proxy.example"), tlvText(3, "Basic"), tlvText(7, "Enter it"),
                                         tlvText(8, "gw.example")}),
                                   AGENT_ROUTING, 7, 3);
    Frame holder = received(request);
    ASSERT_NE(nullptr, holder.get());
    long status = -1;
    CProxyAuthentication received(status, *holder);
    ASSERT_EQ(0, status);
    std::string text = "stale";
    EXPECT_EQ(0, received.GetServerName(text));
    EXPECT_EQ("proxy.example", text);
    EXPECT_EQ(0, received.GetScheme(text));
    EXPECT_EQ("Basic", text);
    EXPECT_EQ(0, received.GetErrorMessage(text));
    EXPECT_EQ("Enter it", text);
    EXPECT_EQ(0, received.GetSGDomainName(text));
    EXPECT_EQ("gw.example", text);
    EXPECT_EQ(TLV_ERROR_NO_ATTRIBUTE, received.GetRealm(text));
    EXPECT_EQ("", text);

    // The answer echoes the routing triple and sets the response bit.
    CIpcResponseInfo routing = holder->GetResponseInfo();
    CProxyAuthentication answer(status, routing);
    ASSERT_EQ(0, status);
    const unsigned char user[] = {'a', 'b', 'c'};
    const unsigned char password[] = {'x', 'y'};
    const unsigned char authority[] = {'z'};
    EXPECT_EQ(0, answer.SetEnPrincipal(user, 3));
    EXPECT_EQ(0, answer.SetEnPassword(password, 2));
    EXPECT_EQ(0, answer.SetEnAuthority(authority, 1));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetEnPassword(nullptr, 2));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, answer.SetEnPassword(password, 0));
    EXPECT_EQ(TLV_ERROR_MAX_VALUE_LEN_EXCEEDED, answer.SetEnPassword(password, 0x10000));
    const Bytes expected = join({ipcHeader(6, 0x8C, 18, AGENT_ROUTING, 7, 3),
                                 {0x00, 0x04, 0x00, 0x03, 'a', 'b', 'c'},
                                 {0x00, 0x05, 0x00, 0x02, 'x', 'y'},
                                 {0x00, 0x06, 0x00, 0x01, 'z'}});
    EXPECT_EQ(expected, wireOf(answer));

    // The agent side reads the protected bytes back with a size query.
    Frame answered = testsupport::received(expected);
    CProxyAuthentication agentView(status, *answered);
    ASSERT_EQ(0, status);
    unsigned int length = 0;
    EXPECT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, agentView.GetEnPrincipal(nullptr, length));
    EXPECT_EQ(3u, length);
    unsigned char buffer[8] = {};
    length = sizeof buffer;
    EXPECT_EQ(0, agentView.GetEnPassword(buffer, length));
    EXPECT_EQ(Bytes({'x', 'y'}), Bytes(buffer, buffer + length));
    length = sizeof buffer;
    EXPECT_EQ(0, agentView.GetEnAuthority(buffer, length));
    EXPECT_EQ(1u, length);
}

TEST(LocalLAN, QuestionAcceptedWithResponseBitAndAnsweredWithFlag)
{
    Frame question = received(ipcFrame(7, 12 | 0x80, Bytes(), AGENT_ROUTING, 9, 0xFFFFFFFF));
    long status = -1;
    CLocalLAN received(status, *question);
    EXPECT_EQ(0, status);

    CIpcResponseInfo routing = question->GetResponseInfo();
    CLocalLAN answer(status, routing);
    ASSERT_EQ(0, status);
    EXPECT_EQ(0, answer.AddAttribute(CLocalLAN::TYPE_LOCAL_LAN_FLAG, 1));
    EXPECT_EQ(join({ipcHeader(7, 0x8C, 4, AGENT_ROUTING, 9, 0xFFFFFFFF), {0x80, 0x01, 0x00, 0x01}}), wireOf(answer));
}

TEST(AgentRequests, WrongIdOrTypeIsRefused)
{
    const struct {
        uint8_t id;
        uint8_t type;
        long lan;
        long proxy;
    } cases[] = {
        {7, 12, 0, TLV_ERROR_BAD_PARAMETER},
        {6, 12, TLV_ERROR_BAD_PARAMETER, 0},
        {6, 12 | 0x80, TLV_ERROR_BAD_PARAMETER, 0},
        {7, 11, TLV_ERROR_BAD_PARAMETER, TLV_ERROR_BAD_PARAMETER},
        {6, 1, TLV_ERROR_BAD_PARAMETER, TLV_ERROR_BAD_PARAMETER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.id) << "/" << int(c.type));
        Frame holder = received(ipcFrame(c.id, c.type, tlvBasic(1, 1)));
        long status = -1;
        CLocalLAN lan(status, *holder);
        EXPECT_EQ(c.lan, status);
        CProxyAuthentication proxy(status, *holder);
        EXPECT_EQ(c.proxy, status);
    }
    // A body that does not decode reports the decoding failure.
    Frame broken = received(ipcFrame(6, 12, {0x00, 0x01, 0x00, 0x09, 'a'}));
    long status = 0;
    CProxyAuthentication proxy(status, *broken);
    EXPECT_EQ(TLV_ERROR_INVALID_BUFFER, status);

    CLocalLAN noCallback(status, static_cast<IIpcResponseCB*>(nullptr));
    EXPECT_EQ(TLV_ERROR_BAD_PARAMETER, status);
}
