// The computing operations of the connection record: host and URL texts with
// the posture token, the gateway's addresses, response cleaning, the single
// sign-on deadline, the posture event and the multiple-certificate signature.
#include "Api/ConnectIfcData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "Api/CertObj.h"
#include "Common/Event/CCEvent.h"
#include "Common/Utility/lBase64.h"
#include "errors/GLOBALErrors.h"
#include "support/CapturedLog.h"
#include "support/RsaTestCertificate.h"

using namespace testsupport;

namespace {

class ConnectIfcDataOps : public ::testing::Test {
protected:
    ConnectIfcData data;
    CapturedLog log;
};

TEST_F(ConnectIfcDataOps, HostTextsCarryThePostureToken)
{
    data.setRLMToken("OLD");
    data.setHost("vpn.example.com");
    EXPECT_EQ("vpn.example.com", data.getHost());
    EXPECT_EQ("OLD", data.getRLMToken());
    EXPECT_EQ("https://vpn.example.com", data.getURL());

    data.setHost("gw.example.com#a=1#rlmtoken=XYZ#b=2");
    EXPECT_EQ("gw.example.com", data.getHost());
    EXPECT_EQ("XYZ", data.getRLMToken());

    data.setHost("gw.example.com#x#y");
    EXPECT_EQ("XYZ", data.getRLMToken()) << "no piece carries a token";
    data.setHost("gw.example.com#rlmtoken=");
    EXPECT_EQ("", data.getRLMToken());
    data.setHost("gw.example.com#rlmtoken=A#rlmtoken=B");
    EXPECT_EQ("A", data.getRLMToken()) << "the first piece that carries one";

    data.setURL("https://gw2.example.com:8443/grp#rlmtoken=ABC");
    EXPECT_EQ("ABC", data.getRLMToken());
    EXPECT_EQ("gw2.example.com", data.getHost());
    EXPECT_EQ("https://gw2.example.com:8443", data.getHostURL());
    EXPECT_EQ("https://gw2.example.com:8443/grp", data.getURL());

    data.setHost("");
    data.setURL("");
    EXPECT_EQ("https://gw2.example.com:8443/grp", data.getURL()) << "an empty text changes nothing";
}

TEST_F(ConnectIfcDataOps, PeerUrlGettersAlwaysBuildHttps)
{
    data.setURL("http://gw.example.com/portal/start.html?x=1");
    EXPECT_EQ("https://gw.example.com/portal/start.html?x=1", data.getURL());
    EXPECT_FALSE(data.hasPort());
    data.setLocation("next.html");
    EXPECT_EQ("/portal/next.html", data.getLocation());
    data.setLocation("/top");
    EXPECT_EQ("/top", data.getLocation());

    data.setOrigURL();
    data.setURL("https://[2001:db8::5]:444/x");
    EXPECT_EQ("[2001:db8::5]", data.getPeerUrlHostFragment());
    EXPECT_EQ("https://[2001:db8::5]:444", data.getHostURL());
    EXPECT_EQ("https://gw.example.com/top", data.getOrigURL());
    EXPECT_EQ("/top", data.getOrigLocation());
    data.setOrigURL(std::string("http://o.example.com/a\0/b", 25));
    EXPECT_EQ("https://o.example.com/a", data.getOrigURL());

    data.setPort("8443");
    EXPECT_EQ("8443", data.getPort());
    EXPECT_EQ("https://[2001:db8::5]:8443/x", data.getURL());
    data.setPort("");
    EXPECT_FALSE(data.hasPort());
}

// Texts the URL parser refuses: the host is still kept as written, unless it
// would make a URL that leads somewhere else; a refused port keeps the old.
TEST_F(ConnectIfcDataOps, UnparsableHostsAndPorts)
{
    data.setHost("bad!host");
    EXPECT_TRUE(log.has("Failed to parse URL bad!host."));
    EXPECT_EQ("bad!host", data.getHost());
    EXPECT_EQ("https://bad!host", data.getURL());

    data.setURL("https://bad!host2/");
    EXPECT_FALSE(data.hasHost()) << "setURL keeps what the parser left";

    const char* const smuggling[] = {"gw:443@evil.example", "gw example", "gw\r\nX: y", "gw\\evil", "[::1",
                                     "gw:99999", "gw\x7f"};
    for (const char* host : smuggling) {
        data.setHost("gw.example.com");
        log.clear();
        data.setHost(host);
        EXPECT_FALSE(data.hasHost()) << host;
        EXPECT_EQ("", data.getURL()) << host;
        EXPECT_TRUE(log.has("Failed to parse URL")) << host;
    }

    data.setHost("gw.example.com");
    data.setPort("443");
    for (const char* port : {"443@evil.example", "0", "65536", "-1", "44 3", "0x1bb", "+443"}) {
        log.clear();
        data.setPort(port);
        EXPECT_EQ("443", data.getPort()) << port;
        EXPECT_TRUE(log.has("Refused port")) << port;
    }
    EXPECT_EQ("https://gw.example.com:443", data.getURL());
}

TEST_F(ConnectIfcDataOps, GatewayAddresses)
{
    EXPECT_FALSE(data.hasHostAddr());
    EXPECT_EQ(0, data.updateHostAddresses("192.0.2.1", "2001:db8::1"));
    EXPECT_STREQ("192.0.2.1", data.getPrimaryHostAddr().getIPAddrStr());
    EXPECT_TRUE(data.hasSecondaryHostAddr());
    EXPECT_TRUE(data.getSecondaryHostAddr().isIPv6Addr());
    EXPECT_EQ(&data.getPrimaryHostAddr(), &data.getActiveHostAddr());
    data.SetUsePrimaryHostAddr(false);
    EXPECT_EQ(&data.getSecondaryHostAddr(), &data.getActiveHostAddr());
    EXPECT_TRUE(data.hasHostAddr());

    EXPECT_EQ(0, data.updateHostAddresses("198.51.100.7", ""));
    EXPECT_TRUE(data.hasPrimaryHostAddr());
    EXPECT_FALSE(data.hasSecondaryHostAddr());
    EXPECT_FALSE(data.hasHostAddr()) << "the use-primary flag stays as it was";
    data.SetUsePrimaryHostAddr(true);

    const struct {
        const char* primary;
        const char* secondary;
        bool primarySet;
        const char* logLine;
    } refused[] = {
        {"", "192.0.2.2", false, "Primary IP address is not available."},
        {"192.0.2.300", "", false, "Invalid primary address 192.0.2.300"},
        {"gw.example.com", "", false, "Invalid primary address gw.example.com"},
        // What the user typed, handed back: its secrets stay out of the log.
        {"https://alice:PW-SECRET@gw.example.com:8443/grp?q=Q-SECRET#rlmtoken=F-SECRET", "", false,
         "Invalid primary address https://gw.example.com:8443/grp"},
        {"192.0.2.1", "u:PW-SECRET@gw.example.com#F-SECRET", true, "Invalid secondary address gw.example.com"},
        {"192.0.2.1", "not-an-address", true, "Invalid secondary address not-an-address"},
        {"192.0.2.1", "192.0.2.256", true, "Invalid secondary address 192.0.2.256"},
    };
    for (const auto& c : refused) {
        log.clear();
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, data.updateHostAddresses(c.primary, c.secondary)) << c.primary;
        EXPECT_EQ(c.primarySet, data.hasPrimaryHostAddr()) << c.primary;
        EXPECT_FALSE(data.hasSecondaryHostAddr()) << c.primary;
        EXPECT_TRUE(log.has(c.logLine)) << c.logLine;
        EXPECT_FALSE(log.has("SECRET")) << c.primary;
    }

    data.updateHostAddresses("192.0.2.9", "");
    data.clearPrimaryHostAddr();
    EXPECT_FALSE(data.hasPrimaryHostAddr());
}

TEST_F(ConnectIfcDataOps, ResponseBodiesWithJunkInFront)
{
    const std::string document = "<config-auth type=\"complete\"><session-token>TOKEN-SECRET</session-token>"
                                 "</config-auth>";
    data.setResponseString("\x01\x02x" + document);
    EXPECT_EQ(document, data.getResponseString());
    EXPECT_TRUE(log.has("Incorrectly constructed response string."));
    EXPECT_TRUE(log.has("<session-token>****</session-token>"));
    EXPECT_FALSE(log.has("TOKEN-SECRET")) << "the body is logged masked";
    EXPECT_EQ(1u, log.count());

    log.clear();
    data.setResponseString("no markup at all");
    EXPECT_EQ("", data.getResponseString());
    data.setResponseString(std::string("<a/>\0tail", 9));
    EXPECT_EQ("<a/>", data.getResponseString());
    EXPECT_EQ(1u, log.count());

    data.setResponseType(ConnectIfcData::Response_Connected);
    data.setResponseString("abc" + document);
    EXPECT_EQ("abc" + document, data.getResponseString());
}

TEST_F(ConnectIfcDataOps, SingleSignOnPollDeadline)
{
    EXPECT_TRUE(data.isSsoAuthPollTimeExpired()) << "never set";
    data.setSsoAuthPollExpireTime(3600 * 1000UL);
    EXPECT_FALSE(data.isSsoAuthPollTimeExpired());
    data.setSsoAuthPollExpireTime(0);
    EXPECT_TRUE(data.isSsoAuthPollTimeExpired());
}

TEST_F(ConnectIfcDataOps, PostureEvent)
{
    EXPECT_EQ("", data.getRLMEventName());
    EXPECT_FALSE(data.createRLMEvent()) << "no posture token";
    EXPECT_EQ(nullptr, data.getRLMEvent());

    data.setRLMToken("token-1");
    const std::string name = data.getRLMEventName();
    ASSERT_EQ(6u + 40u, name.size()) << name;
    EXPECT_EQ("Local\\", name.substr(0, 6));
    EXPECT_EQ(std::string::npos, name.find_first_not_of("0123456789ABCDEF", 6)) << name;
    EXPECT_EQ(name, data.getRLMEventName());
    data.setRLMToken("token-2");
    EXPECT_NE(name, data.getRLMEventName());

    EXPECT_TRUE(data.createRLMEvent());
    ASSERT_NE(nullptr, data.getRLMEvent());
    EXPECT_NE(0, data.getRLMEvent()->WaitEvent(0, false, false)) << "a new event is not set";
    EXPECT_FALSE(data.createRLMEvent()) << "a second call removes the event";
    EXPECT_EQ(nullptr, data.getRLMEvent());
    EXPECT_TRUE(data.createRLMEvent());
}

std::vector<uint8_t> decodeBase64(const std::string& text)
{
    std::istringstream in(text);
    std::ostringstream out;
    EXPECT_EQ(0, lBase64::Decode(in, out));
    const std::string bytes = out.str();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST_F(ConnectIfcDataOps, MultipleCertificateRequestSignature)
{
    RsaTestCertificate key;
    CertObj cert(&key, CertObj::ClientCertificate, false);
    const std::string message = "3C2A9F1B0123456789ABCDEF-gateway-nonce";
    data.setMultiClientCertRequestMessage(message);
    data.setHashAlgorithm(HASH_SHA256);

    std::string signature = "unchanged";
    ASSERT_EQ(0, data.HashAndSignMultiCertRequestData(&cert, signature));
    ASSERT_EQ(344u + 5u, signature.size()) << signature;
    for (size_t line = 1; line <= 5; ++line) {
        EXPECT_EQ('\n', signature[line * 65 - 1]) << line;
    }
    EXPECT_EQ(5, std::count(signature.begin(), signature.end(), '\n'));
    EXPECT_EQ('=', signature.back()) << "256 bytes end in one filler";
    EXPECT_TRUE(key.verify(std::vector<uint8_t>(message.begin(), message.end()), decodeBase64(signature), HASH_SHA256));

    // Refused before any signing; the signature text stays.
    const auto refuse = [&](CertObj* pCert, const std::string& msg, eHashAlg hash) {
        ConnectIfcData other;
        other.setMultiClientCertRequestMessage(msg);
        other.setHashAlgorithm(hash);
        std::string out = "unchanged";
        EXPECT_EQ(GLOBAL_ERROR_BAD_PARAMETER, other.HashAndSignMultiCertRequestData(pCert, out));
        EXPECT_EQ("unchanged", out);
    };
    const int callsBefore = key.signCalls;
    refuse(nullptr, message, HASH_SHA256);
    refuse(&cert, "", HASH_SHA256);
    refuse(&cert, message, HASH_NONE);
    EXPECT_EQ(callsBefore, key.signCalls);

    log.clear();
    key.failWith = CERTIFICATE_ERROR_BAD_PASSWORD;
    signature = "unchanged";
    EXPECT_EQ(CERTIFICATE_ERROR_BAD_PASSWORD, data.HashAndSignMultiCertRequestData(&cert, signature));
    EXPECT_EQ("unchanged", signature);
    EXPECT_FALSE(log.has("CertObj::HashAndSignData")) << "a wrong PIN is the user's to retry";

    key.failWith = CERTIFICATE_ERROR_SIGN_FAILED;
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_FAILED, data.HashAndSignMultiCertRequestData(&cert, signature));
    EXPECT_EQ("unchanged", signature);
    EXPECT_TRUE(log.has("CertObj::HashAndSignData"));

    CertObj empty(nullptr, CertObj::ClientCertificate, false);
    EXPECT_EQ(CERTIFICATE_ERROR_NULL_POINTER, data.HashAndSignMultiCertRequestData(&empty, signature));
}

}  // namespace
