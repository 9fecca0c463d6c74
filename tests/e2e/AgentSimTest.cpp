// The agent stand-in as a separate process, driven over real loopback TCP by
// a client made of the IPC transport: registration, key exchange, state,
// session information, statistics, connect-host notice, start parameters,
// disconnect and the closing handshake; then what the stand-in recorded.
// Also its misbehaving modes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "Common/IPC/CIpcTransport.h"
#include "Common/TLV/CAcknowledge.h"
#include "Common/TLV/CExtensibleStats.h"
#include "Common/TLV/CKeyExchangeTLV.h"
#include "Common/TLV/CNotifyAgentPreTunnelTlv.h"
#include "Common/TLV/CSessionCommandTlv.h"
#include "Common/TLV/CSessionInfoTlv.h"
#include "Common/TLV/CStartParameters.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/TLV/CStatisticsTlv.h"
#include "Common/TLV/UserAuthenticationTlv.h"
#include "CommonCrypt/CDataCrypt.h"
#include "CommonCrypt/CSingletonObfuscationMgr.h"
#include "TestSeams.h"
#include "errors/IPCTRANSPORTErrors.h"
#include "support/AgentSimProcess.h"
#include "support/CapturedLog.h"
#include "support/SocketTestKit.h"
#include "support/TempDir.h"
#include "support/TimeoutScale.h"

using namespace testsupport;
namespace pt = boost::property_tree;

namespace {

// Frames are released through destroyIpcMessage, not delete. unique_ptr calls this only for a
// pointer that is not null, so an empty Frame needs no check here.
struct FrameRelease {
    void operator()(CIpcMessage* frame) const { frame->destroyIpcMessage(); }
};
using Frame = std::unique_ptr<CIpcMessage, FrameRelease>;

// The client: the connecting side of the IPC transport on the test thread's
// execution context, keeping a copy of every frame it receives.
class Client : public IIpcTransportCB {
public:
    // The client passes itself to the transport as its callback, so the transport must not outlive
    // it; owning the transport as a member ensures that.
    explicit Client(LoopContext& loop) : m_loop(loop)
    {
        long status = 0;
        m_transport.reset(new CIpcTransport(status, this, nullptr));
        EXPECT_EQ(0, status);
    }

    void OnIpcMessageReceived(long status, CIpcMessage* message, void*) override
    {
        // A failed read arrives here too, with no usable message. Its status is kept in
        // readStatus, which tests watch to learn that reading has ended.
        if (status != 0 || message == nullptr) {
            readStatus = status;
            return;
        }
        // The list keeps its own copy, so a frame can be examined long after this callback
        // returns. Each copy is owned by its entry in frames.
        CIpcMessage* copy = nullptr;
        ASSERT_EQ(0, message->copyIpcMessage(copy));
        frames.emplace_back(copy);
    }
    void OnNegotiateMessageTypesComplete(long status, unsigned int bitmap, std::string& name, unsigned int policy,
                                         unsigned int sameName, void*) override
    {
        // A failed negotiation also completes, so this flag says only that an answer was reported.
        // Whether it succeeded is in negotiationStatus.
        negotiated = true;
        negotiationStatus = status;
        grantedBitmap = bitmap;
        masterName = name;
        activePolicy = policy;
        sameNameCount = sameName;
    }
    void OnOtherApplicationNegotiation(unsigned int, std::string&, void*) override {}

    long connect() { return m_transport->connectIpc(m_loop.id(), IPCDEPOT_ID_AGENT, 0); }
    // Sends the registration and waits for its answer.
    long negotiate(unsigned int bitmap, const std::string& name)
    {
        // The returned status covers sending the registration only. The outcome arrives through
        // OnNegotiateMessageTypesComplete, so callers check negotiationStatus as well; if the wait
        // runs out, that still holds its starting value of -1.
        const long status = requestNegotiation(bitmap, name);
        if (status == 0) {
            m_loop.runUntil([this] { return negotiated; });
        }
        return status;
    }
    long requestNegotiation(unsigned int bitmap, const std::string& name)
    {
        return m_transport->negotiateMessageTypes(bitmap, name, 0);
    }
    long send(const CIPCTLV& message)
    {
        // getIpcMessage hands over a new frame that this method must destroy, whether or not the
        // write succeeded. If building it fails, nothing is written and that status is returned.
        CIpcMessage* frame = nullptr;
        long status = message.getIpcMessage(frame);
        if (status == 0) {
            status = m_transport->writeIpc(*frame, nullptr);
            frame->destroyIpcMessage();
        }
        return status;
    }
    // The next received frame of the id (removed from the list), waiting for
    // it; null when none comes.
    Frame next(unsigned int id, unsigned int timeoutMs = 5000)
    {
        // Frames are searched in order of arrival, and those with other ids stay in the list for
        // later calls. A test can therefore ask for messages in its own order, even if a later one
        // came in first.
        Frame found;
        m_loop.runUntil(
            [&] {
                for (auto it = frames.begin(); it != frames.end(); ++it) {
                    if ((*it)->m_uiMessageID == id) {
                        found = std::move(*it);
                        // Erasing invalidates the iterator, so the search returns at once and does
                        // not go on with the loop.
                        frames.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }
    long close(unsigned int waitMs) { return m_transport->terminateIpcConnection(true, waitMs); }
    // The session states of the next n state messages the agent sends on
    // its own (not as answers).
    std::vector<STATE> states(size_t n)
    {
        // Collection stops at the first wait that runs out, answer to a request, or undecodable
        // message. The result is then shorter than n, so a comparison fails instead of hanging:
        // states(2) with one message received gives one element.
        std::vector<STATE> out;
        while (out.size() < n) {
            Frame frame = next(MESSAGE_ID_STATE);
            if (!frame || frame->IsResponse()) {
                break;
            }
            long status = 0;
            CStateTlv message(status, *frame);
            STATE value = STATE_UNDEFINED;
            if (status != 0 || message.getSessionState(value) != 0) {
                break;
            }
            out.push_back(value);
        }
        return out;
    }

    std::vector<Frame> frames;
    bool negotiated = false;
    // This starts as a failure value, so a negotiation that never completed cannot be taken for a
    // successful one.
    long negotiationStatus = -1;
    unsigned int grantedBitmap = 0;
    std::string masterName;
    unsigned int activePolicy = 0;
    unsigned int sameNameCount = 0;
    long readStatus = 0;

private:
    LoopContext& m_loop;
    std::unique_ptr<CIpcTransport> m_transport;
};

std::string hexOf(const std::vector<unsigned char>& bytes)
{
    // The high four bits come first, in lower case: 0x3F becomes "3f".
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
    }
    return out;
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one agent process for each test on a port reserved for it. SetUp points the client's seams
// at that port, startAgent launches the process, exchangeKeys performs the client's half of the
// key exchange, and TearDown checks how the process ended. The agent's side is observed through
// its receive log, which records and waitFor read.
class AgentSimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_port = m_reservedPort.port();
        ASSERT_NE(0, m_port);
        // The client looks for the agent at the seam's port and accepts an
        // agent of this test's own user.
        setenv("QUILLON_TEST_AGENT_PORT", std::to_string(m_port).c_str(), 1);
        setenv("QUILLON_TEST_AGENT_UID", std::to_string(getuid()).c_str(), 1);
        // The seams are reloaded after both variables are set, so that the reload sees this test's
        // port and user.
        TestSeams::Reload();
        m_logPath = m_dir.path() + "/received.jsonl";
    }

    void TearDown() override
    {
        const AgentSimProcess::Exit exit = m_agent.stop();
        // m_started is set only once the agent is listening, so a test whose start failed does not
        // report a second failure about the exit.
        if (m_started) {
            // A clean stop on SIGTERM, without sanitizer reports.
            EXPECT_TRUE(exit.exited && exit.code == 0) << m_agent.output();
            EXPECT_FALSE(exit.forced);
        }
        // This gives back the instance taken in exchangeKeys. The manager is a singleton of the
        // whole process, so a reference kept here would carry over into the next test.
        if (m_keys != nullptr) {
            m_keys->releaseInstance();
        }
    }

    void startAgent(const std::string& scenarioJson, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"--log", m_logPath};
        // With no scenario text the option is left out altogether, and the agent runs with
        // whatever the extra arguments set.
        if (!scenarioJson.empty()) {
            const std::string path = m_dir.path() + "/scenario.json";
            // The stream is a temporary, destroyed at the end of the statement. The file is
            // therefore flushed and closed before the agent opens it.
            std::ofstream(path) << scenarioJson;
            args.push_back("--scenario");
            args.push_back(path);
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // The agent gets the same port the client was told to look for. A failed assertion leaves
        // this method only, not the calling test.
        ASSERT_TRUE(m_agent.start(args, {{"QUILLON_TEST_AGENT_PORT", std::to_string(m_port)}}))
            << m_agent.output();
        m_started = true;
    }

    // The client's side of the key exchange, as the IPC thread does it: the
    // agent's key in, a new symmetric key out, encrypted with it.
    void exchangeKeys(Client& client, std::vector<unsigned char>& publicKey, std::vector<unsigned char>& encrypted)
    {
        // The agent opens the exchange without being asked, once the client has registered.
        // Negotiation therefore has to come before this call.
        Frame request = client.next(MESSAGE_ID_KEY_EXCHANGE);
        ASSERT_TRUE(request);
        long status = 0;
        CKeyExchangeTLV exchange(status, *request);
        ASSERT_EQ(0, status);
        VPN_TUNNEL_SCOPE scope = VPN_TUNNEL_SCOPE_UNDEFINED;
        ASSERT_EQ(0, exchange.GetVpnTunnelScope(scope));
        EXPECT_EQ(VPN_TUNNEL_SCOPE_USER, scope);
        unsigned char* buffer = nullptr;
        unsigned int length = 0;
        // The first call has no buffer. It is refused, but it sets length to the size needed, and
        // the second call fills a buffer of that size.
        ASSERT_EQ(TLV_ERROR_INSUFFICIENT_BUFFER, exchange.GetPublicKey(buffer, length));
        publicKey.resize(length);
        buffer = publicKey.data();
        ASSERT_EQ(0, exchange.GetPublicKey(buffer, length));

        ASSERT_EQ(0, CSingletonObfuscationMgr::createSingletonInstance(m_keys, nullptr, 0, false));
        // Keys below 2048 bits would be refused here.
        ASSERT_EQ(0, m_keys->SetPublicKey(publicKey.data(), length));
        unsigned int ref = 0;
        ASSERT_EQ(0, m_keys->GenerateSymmetricKey(ref));
        // The encrypted key takes 256 bytes, the block size of a 2048-bit key. The agent's log is
        // later expected to show the same figure as "length 256".
        unsigned int size = 256;
        encrypted.resize(size);
        ASSERT_EQ(0, m_keys->GetEncrKeyData(encrypted.data(), size, 0xFFFFFFFF));

        // The answer is built from the request's own routing information, which makes it a
        // response to that request; the log is checked for "response" being true.
        CIpcResponseInfo routing = request->GetResponseInfo();
        CKeyExchangeTLV answer(status, routing);
        ASSERT_EQ(0, status);
        ASSERT_EQ(0, answer.SetEncryptedKey(encrypted.data(), size));
        ASSERT_EQ(0, answer.SetVpnTunnelScope(VPN_TUNNEL_SCOPE_USER));
        ASSERT_EQ(0, client.send(answer));
    }

    std::vector<pt::ptree> records() const { return readReceiveLog(m_logPath); }

    // The records of one event, read after the agent has had time to write
    // them: the log is polled while the loop turns.
    std::vector<pt::ptree> waitFor(LoopContext& loop, const std::string& field, const std::string& value,
                                   size_t count = 1)
    {
        // The whole log is read again at each turn until enough records match. When the wait runs
        // out, whatever was found is returned, so callers must check the size themselves. It may
        // also hold more than count records, which exposes duplicates.
        std::vector<pt::ptree> found;
        loop.runUntil([&] {
            found = recordsWith(records(), field, value);
            return found.size() >= count;
        });
        return found;
    }

    // Members are destroyed in reverse order, so the agent object goes before the port reservation
    // and the directory holding its log and scenario.
    TempDir m_dir;
    std::string m_logPath;
    // Held for the whole test, so that no other test's stand-in or client
    // takes the port between its choice and the agent's start.
    ReservedLoopbackPort m_reservedPort;
    uint16_t m_port = 0;
    AgentSimProcess m_agent;
    bool m_started = false;
    CSingletonObfuscationMgr* m_keys = nullptr;
};

// The order of expectedSecrets matters, because the log names a recognised secret by its index: 0
// is the password and 1 the cookie. The numeric codes are read back through the client's enums:
// protocol 7 as TLS 1.2, cipher 44 as AES-256-GCM, and the two counters as bytes sent (4096) and
// bytes received (8192).
const char kConnectedScenario[] = R"({
  "expectedSecrets": ["s3cret-pass", "cookie-7f3a"],
  "state": {"state": "connected", "netEnv": 96, "netCtrl": 2, "netType": 1,
            "tunnels": [{"protocol": 7, "cipher": 44, "compression": 0}]},
  "sessionInfo": {"clientIPv4Addr": "10.8.0.2", "sgHostName": "vpn.example", "sgAddr": "127.0.0.1",
                  "tunnelingModeIPv4": 1, "secureRoutes": ["10.0.0.0/8"], "vpnProtocol": 1},
  "statistics": {"counters": [{"code": 17235969, "value": 4096}, {"code": 17235970, "value": 8192}]}
})";

TEST_F(AgentSimTest, FullClientAttachesExchangesKeysAndDisconnects)
{
    startAgent(kConnectedScenario);
    LoopContext loop(CExecutionContext::API_INSTANCE);
    ASSERT_TRUE(loop.ok());
    Client client(loop);

    ASSERT_EQ(0, client.connect());
    ASSERT_EQ(0, client.negotiate(5405, "cli"));
    EXPECT_EQ(0, client.negotiationStatus);
    EXPECT_EQ(5405u, client.grantedBitmap);
    EXPECT_EQ("", client.masterName);
    EXPECT_EQ(0u, client.sameNameCount);

    std::vector<unsigned char> publicKey, encryptedKey;
    exchangeKeys(client, publicKey, encryptedKey);
    // An ASSERT inside the helper ends only the helper, so the test has to stop itself if the
    // exchange failed.
    ASSERT_FALSE(HasFatalFailure());
    // Waiting for the agent's own record ensures that it has accepted the key before a value
    // protected with that key is sent.
    const auto exchanges = waitFor(loop, "event", "keyExchange");
    ASSERT_EQ(1u, exchanges.size());
    EXPECT_EQ("true", exchanges[0].get<std::string>("accepted"));

    // A value protected with the exchanged key reads back on the agent's side.
    long status = 0;
    UserAuthenticationTlv credentials(status, IpcResponseToReceiveCB(), &CDataCrypt::CreateDataCrypt);
    ASSERT_EQ(0, status);
    ASSERT_EQ(0, credentials.addStringValue(UserAuthenticationTlv::TLV_TYPE_CREDENTIALS_PASSWORD, "s3cret-pass"));
    ASSERT_EQ(0, client.send(credentials));
    const auto protectedFrames = waitFor(loop, "id", std::to_string(MESSAGE_ID_USER_AUTHENTICATION));
    ASSERT_EQ(1u, protectedFrames.size());
    const pt::ptree& attrs = protectedFrames[0].get_child("attrs");
    ASSERT_EQ(1u, attrs.size());
    EXPECT_EQ("true", attrs.begin()->second.get<std::string>("decrypted"));
    // The log identifies the password by its index in expectedSecrets, here 0, and does not write
    // it out.
    EXPECT_EQ("0", attrs.begin()->second.get<std::string>("matches"));

    // The state request is answered with the scenario's state.
    CStateTlv stateRequest(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, client.send(stateRequest));
    // This takes the answer out of the received frames, so the later call to states sees only the
    // messages the agent sends on its own.
    Frame stateFrame = client.next(MESSAGE_ID_STATE);
    ASSERT_TRUE(stateFrame);
    EXPECT_TRUE(stateFrame->IsResponse());
    CStateTlv state(status, *stateFrame);
    ASSERT_EQ(0, status);
    STATE value = STATE_UNDEFINED;
    unsigned int tunnels = 0;
    ProtocolVersion version = PROTO_VERSION_UNKNOWN;
    ProtocolCipher cipher = PROTO_CIPHER_UNKNOWN;
    NETENV_STATE netEnv = NETENV_STATE(0);
    EXPECT_EQ(0, state.getSessionState(value));
    EXPECT_EQ(STATE_CONNECTED, value);
    EXPECT_EQ(0, state.getTunnelCount(tunnels));
    EXPECT_EQ(1u, tunnels);
    EXPECT_EQ(0, state.getTunnelProtocolVersion(0, version));
    EXPECT_EQ(PROTO_VERSION_TLS12, version);
    EXPECT_EQ(0, state.getTunnelProtocolCipher(0, cipher));
    EXPECT_EQ(PROTO_CIPHER_AES_256_GCM, cipher);
    EXPECT_EQ(0, state.getNetEnvState(netEnv));
    EXPECT_EQ(96u, static_cast<unsigned int>(netEnv));

    // Session information when asked, followed by the statistics.
    CSessionInfoTlv infoRequest(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, client.send(infoRequest));
    Frame infoFrame = client.next(MESSAGE_ID_SESSION_INFO);
    ASSERT_TRUE(infoFrame);
    CSessionInfoTlv info(status, *infoFrame);
    ASSERT_EQ(0, status);
    std::string text;
    EXPECT_EQ(0, info.getClientIPv4Addr(text));
    EXPECT_EQ("10.8.0.2", text);
    EXPECT_EQ(0, info.getSGHostName(text));
    EXPECT_EQ("vpn.example", text);
    // No request is sent for the statistics; the agent sends them after the session information.
    // Had they arrived early, they would still be waiting in the list.
    Frame statsFrame = client.next(MESSAGE_ID_STATISTICS);
    ASSERT_TRUE(statsFrame);
    CStatisticsTlv statistics(status, *statsFrame);
    ASSERT_EQ(0, status);
    CExtensibleStats counters(status);
    ASSERT_EQ(0, statistics.GetStatisticsInfo(counters));
    EXPECT_EQ(4096u, counters.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_SENT));
    EXPECT_EQ(8192u, counters.getStat(STATCAT_USERVISIBLE, SUBCATEGORY_ALL_TUNNELS, STAT_BYTES_RECEIVED));

    // A disconnect command brings the disconnecting and the disconnected state.
    CSessionCommandTlv disconnect(status, MESSAGE_ID_CMD_DISCONNECT);
    ASSERT_EQ(0, client.send(disconnect));
    // Both the states and their order are compared, so a disconnected state without the
    // disconnecting one before it fails.
    EXPECT_EQ((std::vector<STATE>{STATE_DISCONNECTING, STATE_DISCONNECTED}), client.states(2));

    // Closing in order: the agent closes its end as soon as it has our
    // closing frame, so the close ends before its wait runs out (which
    // would leave its line in the log).
    const testsupport::CapturedLog log;
    // The log capture is already in place at this point, as a line written during the close would
    // otherwise be missed. The wait is long, so a close that depended on its running out would
    // show up clearly.
    EXPECT_EQ(0, client.close(static_cast<unsigned int>(Patience(20000).count())));
    EXPECT_FALSE(log.has("IPC peer has not closed socket"));
    const auto ended = waitFor(loop, "event", "readEnded");
    ASSERT_EQ(1u, ended.size());
    EXPECT_EQ("0xFE040010", ended[0].get<std::string>("status"));
    EXPECT_EQ(1u, waitFor(loop, "event", "masterDeregistered").size());

    // What the agent recorded of the client's frames.
    const auto all = recordsWith(records(), "event", "frame");
    const auto registrations = recordsWith(all, "name", "MESSAGE_TYPE_BITMAP");
    ASSERT_EQ(1u, registrations.size());
    EXPECT_EQ("5405", registrations[0].get<std::string>("attrs.bitmap"));
    EXPECT_EQ("cli", registrations[0].get<std::string>("attrs.applicationName"));
    // The client runs inside the test process, so the registration must carry this process's id.
    EXPECT_EQ(std::to_string(getpid()), registrations[0].get<std::string>("attrs.pid"));
    const auto keyAnswers = recordsWith(all, "name", "KEY_EXCHANGE");
    ASSERT_EQ(1u, keyAnswers.size());
    EXPECT_EQ("true", keyAnswers[0].get<std::string>("response"));
    EXPECT_EQ("length 256", keyAnswers[0].get<std::string>("attrs.encryptedKey"));
    EXPECT_EQ(1u, recordsWith(all, "name", "CMD_DISCONNECT").size());

    // No key material and no protected value in clear, in any form.
    const std::string logText = fileText(m_logPath);
    // Keys are searched for in lower-case hexadecimal, the form hexOf writes, and the password as
    // plain text. The agent may record lengths and indexes only.
    EXPECT_EQ(std::string::npos, logText.find(hexOf(publicKey)));
    EXPECT_EQ(std::string::npos, logText.find(hexOf(encryptedKey)));
    EXPECT_EQ(std::string::npos, logText.find("s3cret-pass"));
}

TEST_F(AgentSimTest, ConnectHostNoticeAndStartParametersBringTheTunnelUp)
{
    // The option overrides the scenario's connected state at the start, so that the tunnel has to
    // come up during the test. The scenario still supplies the expected secrets.
    startAgent(kConnectedScenario, {"--state", "disconnected"});
    LoopContext loop(CExecutionContext::API_INSTANCE);
    Client client(loop);
    ASSERT_EQ(0, client.connect());
    ASSERT_EQ(0, client.negotiate(5405, "cli"));
    std::vector<unsigned char> publicKey, encryptedKey;
    exchangeKeys(client, publicKey, encryptedKey);
    ASSERT_FALSE(HasFatalFailure());

    long status = 0;
    CNotifyAgentPreTunnelTlv notice(status, MESSAGE_ID_NAPT_CONNECT_HOST, IpcResponseToReceiveCB());
    ASSERT_EQ(0, notice.SetProxySettingType("PST_NO_PROXY"));
    ASSERT_EQ(0, notice.SetHostAddress("127.0.0.1"));
    ASSERT_EQ(0, notice.SetProfileName("Lab"));
    ASSERT_EQ(0, notice.SetHostProtocol("SSL"));
    ASSERT_EQ(0, client.send(notice));
    Frame answerFrame = client.next(MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_TRUE(answerFrame);
    // The answer has the same id as the notice. Only the response flag tells the two apart.
    EXPECT_TRUE(answerFrame->IsResponse());
    CNotifyAgentPreTunnelTlv answer(status, *answerFrame, MESSAGE_ID_NAPT_CONNECT_HOST);
    ASSERT_EQ(0, status);
    std::string host, primary;
    // This starts as false, so the value checked below has to come from the answer.
    bool proceed = false;
    EXPECT_EQ(0, answer.GetHostAddress(host));
    EXPECT_EQ("127.0.0.1", host);
    EXPECT_EQ(0, answer.GetConnectContinue(proceed));
    EXPECT_TRUE(proceed);
    EXPECT_EQ(0, answer.GetPrimaryHostIPAddress(primary));
    EXPECT_EQ("127.0.0.1", primary);

    CStartParameters start(status, IpcResponseToReceiveCB());
    ASSERT_EQ(0, start.SetProfileName("Lab"));
    ASSERT_EQ(0, start.SetSGURL("127.0.0.1"));
    ASSERT_EQ(0, start.SetSGCookie("cookie-7f3a"));
    ASSERT_EQ(0, client.send(start));
    Frame ackFrame = client.next(MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    ASSERT_TRUE(ackFrame);
    CAcknowledge ack(status, *ackFrame, MESSAGE_ID_ACK_AGENT_PRETUNNEL_RESULT);
    ASSERT_EQ(0, status);
    // 0 is the expected acknowledgement, so the variable starts at -1 to show that the call really
    // set it.
    int ackValue = -1;
    EXPECT_EQ(0, ack.getAckValue(ackValue));
    EXPECT_EQ(0, ackValue);
    // These messages may arrive before or after the acknowledgement, because next leaves frames
    // with other ids in the list.
    EXPECT_EQ((std::vector<STATE>{STATE_CONNECTING, STATE_CONNECTED}), client.states(2));
    EXPECT_EQ(0, client.close(5000));

    // The cookie is recorded by length and by which expected secret it is.
    const auto starts = waitFor(loop, "name", "STARTPARMS");
    ASSERT_EQ(1u, starts.size());
    // The cookie is the second entry of expectedSecrets, hence index 1. Its text must not appear
    // anywhere in the log.
    EXPECT_EQ("1", starts[0].get<std::string>("attrs.sgCookie.matches"));
    EXPECT_EQ("Lab", starts[0].get<std::string>("attrs.profileName"));
    EXPECT_EQ(std::string::npos, fileText(m_logPath).find("cookie-7f3a"));
}

// An empty kind means that no --malformed option is passed. The status is compared only for
// malformed answers; the other modes report no negotiation result.
struct BrokenAgentCase {
    const char* mode;
    const char* kind;
    long negotiationStatus;  // 0: the client's reading ends instead
};

// Combining the two bases gives each case the fixture's SetUp, TearDown and agent, as well as
// GetParam.
class AgentSimBrokenTest : public AgentSimTest, public ::testing::WithParamInterface<BrokenAgentCase> {};

TEST_P(AgentSimBrokenTest, ClientSeesTheFailureAndTheAgentRecordsTheRegistration)
{
    const BrokenAgentCase& c = GetParam();
    std::vector<std::string> args{"--mode", c.mode};
    if (c.kind[0] != '\0') {
        args.push_back("--malformed");
        args.push_back(c.kind);
    }
    startAgent("", args);
    LoopContext loop(CExecutionContext::API_INSTANCE);
    Client client(loop);
    // Copying the mode into a string makes the comparisons below compare text and not pointers.
    const std::string mode = c.mode;
    if (mode == "refuse") {
        // The connection may already be gone when the registration is
        // written; either way no registration succeeds.
        if (client.connect() == 0 && client.requestNegotiation(5405, "cli") == 0) {
            // Either event ends the wait, since a refused connection may show up as a failed
            // negotiation or as the end of reading.
            loop.runUntil([&] { return client.negotiated || client.readStatus != 0; });
        }
        EXPECT_EQ(0u, client.grantedBitmap);
        EXPECT_EQ(1u, waitFor(loop, "event", "refused").size());
        client.close(0);
        return;
    }
    ASSERT_EQ(0, client.connect());
    ASSERT_EQ(0, client.requestNegotiation(5405, "cli"));
    if (mode == "silent") {
        // No answer comes; the registration arrived all the same.
        loop.runUntil([&] { return client.negotiated; }, 300);
        // The wait above is expected to run its full 300 ms, because the pass condition is that
        // nothing happens. That is why it is much shorter than the default.
        EXPECT_FALSE(client.negotiated);
        EXPECT_EQ(1u, waitFor(loop, "name", "MESSAGE_TYPE_BITMAP").size());
    } else if (mode == "deaf") {
        // The connection stays open and unread: no answer, no registration.
        loop.runUntil([&] { return client.negotiated; }, 300);
        EXPECT_FALSE(client.negotiated);
        EXPECT_EQ(1u, waitFor(loop, "event", "heldUnread").size());
        // An absence cannot be waited for, so it is checked once heldUnread shows that the agent
        // has reached its holding state.
        EXPECT_TRUE(recordsWith(records(), "name", "MESSAGE_TYPE_BITMAP").empty());
        // A status of 0 means that the client's reading has not ended: the connection is still
        // open, merely unanswered.
        EXPECT_EQ(0, client.readStatus);
    } else {
        loop.runUntil([&] { return client.negotiated; });
        EXPECT_TRUE(client.negotiated);
        // The transport reports a damaged answer as the result of the negotiation. A bad tag has
        // its own error, while a wrong length and a bad header both give the invalid length error.
        EXPECT_EQ(c.negotiationStatus, client.negotiationStatus);
        EXPECT_EQ(0u, client.grantedBitmap);
        EXPECT_EQ(1u, waitFor(loop, "event", "sentMalformed").size());
        // This is read without a further wait: the agent answers a registration, so its record
        // must already be there when the malformed answer is logged.
        EXPECT_EQ(1u, recordsWith(records(), "name", "MESSAGE_TYPE_BITMAP").size());
    }
    client.close(0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AgentSimBrokenTest,
    ::testing::Values(BrokenAgentCase{"refuse", "", 0}, BrokenAgentCase{"silent", "", 0}, BrokenAgentCase{"deaf", "", 0},
                      BrokenAgentCase{"malformed", "tag", IPCTRANSPORT_ERROR_BAD_ID_TAG},
                      BrokenAgentCase{"malformed", "length", IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH},
                      BrokenAgentCase{"malformed", "header", IPCTRANSPORT_ERROR_INVALID_MESSAGE_LENGTH}),
    [](const ::testing::TestParamInfo<BrokenAgentCase>& info) {
        // The three malformed cases share one mode, so the kind is added to keep their names
        // distinct: "malformed_tag", but plain "silent" where there is no kind.
        return std::string(info.param.mode) + (info.param.kind[0] != '\0' ? std::string("_") + info.param.kind : "");
    });

TEST(AgentSimProgram, HelpSaysHowToRunAScenarioAndBadArgumentsAreRefused)
{
    TempDir dir;
    AgentSimProcess help;
    // --help prints and exits at once: start() sees no listening line.
    EXPECT_FALSE(help.start({"--help"}, {}, 5000));
    EXPECT_NE(std::string::npos, help.output().find("--scenario"));
    EXPECT_NE(std::string::npos, help.output().find("Running a scenario"));

    const std::string scenario = dir.path() + "/bad.json";
    std::ofstream(scenario) << R"({"state": {"state": "flying"}})";
    AgentSimProcess bad;
    // "flying" is not a state the agent knows. A false result means that it never began to listen,
    // so a bad scenario stops the program instead of being ignored.
    EXPECT_FALSE(bad.start({"--log", dir.path() + "/log", "--scenario", scenario}, {}, 5000));
}

// A port the test reserves stays the test's across runs of agent-sim: each
// run listens there, and while none does no other socket can have the port,
// as any bind to port 0 could once it was merely free.
TEST(AgentSimProgram, AReservedPortTakesEachRunOfTheAgentAndNoOtherSocket)
{
    TempDir dir;
    const ReservedLoopbackPort reserved;
    ASSERT_NE(0, reserved.port());
    // The second run shows that the reservation outlasts an agent that has used the port and
    // stopped.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        AgentSimProcess agent;
        ASSERT_TRUE(agent.start({"--log", dir.path() + "/log"},
                                {{"QUILLON_TEST_AGENT_PORT", std::to_string(reserved.port())}}))
            << agent.output();
        const int client = connectLoopback(AF_INET, reserved.port());
        // This is an expectation and not an assertion, so that the agent is still stopped and the
        // port still checked when the connection fails.
        EXPECT_GE(client, 0);
        if (client >= 0) {
            close(client);
        }
        // The agent is stopped before the bind below, so that a refusal can only come from the
        // reservation and not from the agent's listening socket.
        agent.stop();

        const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(other, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(reserved.port());
        // Clearing errno keeps a value left by an earlier call from passing for the result of this
        // bind.
        errno = 0;
        EXPECT_NE(0, bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address));
        EXPECT_EQ(EADDRINUSE, errno);
        close(other);
    }
}

}  // namespace
