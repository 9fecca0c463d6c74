// A state request and its answer through the IPC path, end to end in one
// process: the client's transport on the benchmark thread writes the request,
// the agent-side depot on its own thread hands it to a handler that answers
// with a state message of two tunnels, and the client decodes the answer.
// The floor is a raw loopback TCP ping-pong of the same bytes between two
// threads with blocking reads.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "BenchRatio.h"
#include "Common/IPC/CIpcDepot.h"
#include "Common/IPC/CIpcTransport.h"
#include "Common/TLV/CMessageTypeBitmapTlv.h"
#include "Common/TLV/CStateTlv.h"
#include "Common/Event/CExecutionContext.h"

namespace {

// Times a full request and answer in two ways and prints them as a ratio. Both benchmarks take
// their messages from CStateTlv, so the raw sockets carry the same kind of frames that the
// transport and depot do. In the depot benchmark one thread pumps the agent's execution context,
// where StateAnswerer replies, while the benchmark thread writes requests and pumps the client's
// context until Client has counted the answer. The raw benchmark flattens the frames once with
// bytesOf and then only moves bytes. main passes the collected times to report.
typedef std::vector<unsigned char> Bytes;

// One bit per message type, at the position given by the type's number. This is the mask under
// which StateAnswerer is registered with the depot.
const IPC_MESSAGE_TYPE_BITMAP kHandled = (1u << MESSAGE_TYPE_IPC_NEGOTIATION) | (1u << MESSAGE_TYPE_STATE);
// What the client library asks for as the master application.
const unsigned int kClientBitmap = 5405;

// Flattens a message by copying GetTotalLength() bytes from the start of its frame, so the header
// goes along with the payload. An empty result means that no frame could be built.
Bytes bytesOf(const CIPCTLV& message)
{
    CIpcMessage* frame = nullptr;
    if (message.getIpcMessage(frame) != 0) {
        return Bytes();
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(frame);
    Bytes out(p, p + frame->GetTotalLength());
    // The vector already holds its own copy here; p points into the frame and must not be used
    // after this.
    frame->destroyIpcMessage();
    return out;
}

// Runs the setters as a chain: the first nonzero status makes every later step a no-op and is what
// the caller gets back. Zero means that the whole answer was filled in.
long fillAnswer(CStateTlv& answer)
{
    long status = answer.setSessionState(STATE_CONNECTED);
    if (status == 0) status = answer.setSessionSubState(static_cast<VPNCON_SUBSTATE>(0));
    if (status == 0) status = answer.setAggregateTunnelState(STATE_CONNECTED);
    // Has to agree with the two passes of the loop below and with Client, which treats any count
    // other than 2 as a failure.
    if (status == 0) status = answer.setTunnelCount(2);
    if (status == 0) status = answer.setActiveTunnelIndex(0);
    // Each pass adds one state, version, cipher and compression entry, so the entries of one
    // tunnel are added together. The protocol version is 7 for the first tunnel and 8 for the
    // second, the other values are equal.
    for (int i = 0; status == 0 && i < 2; ++i) {
        status = answer.addTunnelState(STATE_CONNECTED);
        if (status == 0) status = answer.addTunnelProtocolVersion(static_cast<ProtocolVersion>(7 + i));
        if (status == 0) status = answer.addTunnelProtocolCipher(static_cast<ProtocolCipher>(44));
        if (status == 0) status = answer.addTunnelComprAlgorithm(static_cast<COMPR_ALGORITHM>(0));
    }
    if (status == 0) status = answer.setNetEnvState(static_cast<NETENV_STATE>(0));
    if (status == 0) status = answer.setNetCtrlState(static_cast<NETCTRL_STATE>(2));
    if (status == 0) status = answer.setNetType(static_cast<NETWORK_TYPE>(1));
    if (status == 0) status = answer.SetQMUHostAddr("192.0.2.10");
    if (status == 0) status = answer.setMgmtTunSGHostName("gateway.example.com");
    if (status == 0) status = answer.setUserTunnelStateOnly(true);
    return status;
}

// The agent's component: answers every state request.
class StateAnswerer : public IIpcDepotMessageCB {
public:
    explicit StateAnswerer(CIpcDepot& depot) : m_depot(depot) {}

    void OnIpcMessageReceivedAtDepot(CIpcMessage& request, bool, bool, bool, bool&) override
    {
        // Only a request gets an answer; a state message that is itself a response is dropped
        // here.
        if (request.m_uiMessageID != MESSAGE_ID_STATE || request.IsResponse()) {
            return;
        }
        long status = 0;
        // The answer is built on the request's own response info, which is what links it to the
        // client that asked.
        CIpcResponseInfo routing = request.GetResponseInfo();
        CStateTlv answer(status, routing);
        if (status == 0) {
            status = fillAnswer(answer);
        }
        CIpcMessage* frame = nullptr;
        if (status == 0 && answer.getIpcMessage(frame) == 0) {
            bool found = false;
            m_depot.writeIpc(*frame, CIpcDepot::APP_FILTER_NONE, nullptr, &found);
            // The frame remains this method's to release after writeIpc, whatever the write
            // returned.
            frame->destroyIpcMessage();
        }
    }
    void OnMasterAppRegistrationWithDepot(CMessageTypeBitmapTlv&) override {}
    void OnMasterAppDeregistrationWithDepot() override {}
    void OnMgmtAppRegistrationWithDepot(CMessageTypeBitmapTlv&) override {}
    void OnMgmtAppDeregistrationWithDepot() override {}
    void PopulateInfoForIPCNegotiation(uint32_t& policy) override { policy = 0; }

private:
    CIpcDepot& m_depot;
};

// The client's side: counts answers and decodes each as the client would.
class Client : public IIpcTransportCB {
public:
    // Both kinds of failure end the wait in the benchmark loop: a bad status or missing frame sets
    // failed without counting, while an answer that does not decode sets failed and is still
    // counted.
    void OnIpcMessageReceived(long status, CIpcMessage* frame, void*) override
    {
        if (status != 0 || frame == nullptr) {
            failed = true;
            return;
        }
        long rc = 0;
        // The constructor reports through rc, so rc is tested first and the getters run only on a
        // message that was parsed.
        CStateTlv state(rc, *frame);
        STATE session = STATE_UNDEFINED;
        unsigned int tunnels = 0;
        std::string host;
        if (rc != 0 || state.getSessionState(session) != 0 || state.getTunnelCount(tunnels) != 0 ||
            state.getMgmtTunSGHostName(host) != 0 || tunnels != 2) {
            failed = true;
        }
        ++answers;
    }
    void OnNegotiateMessageTypesComplete(long status, unsigned int, std::string&, unsigned int, unsigned int,
                                         void*) override
    {
        negotiated = status == 0;
        // Failure is sticky: a later successful callback does not clear an earlier error.
        failed = failed || status != 0;
    }
    void OnOtherApplicationNegotiation(unsigned int, std::string&, void*) override {}

    // A running count instead of a flag, so each round trip can wait for exactly one more than it
    // has seen.
    uint64_t answers = 0;
    bool negotiated = false;
    bool failed = false;
};

Bytes stateRequestBytes()
{
    long status = 0;
    CStateTlv request(status, IpcResponseToReceiveCB());
    return bytesOf(request);
}

Bytes stateAnswerBytes()
{
    long status = 0;
    // No request exists here to take the routing from, so the response info is made by hand.
    CIpcResponseInfo routing(IpcResponseToReceiveCB(), 1, 1);
    CStateTlv answer(status, routing);
    fillAnswer(answer);
    return bytesOf(answer);
}

void BM_StateRequestThroughDepot(benchmark::State& state)
{
    // The client accepts only an agent running as root, as in a real
    // installation; this process plays the agent.
    if (getuid() != 0) {
        state.SkipWithError("run as root: the client refuses an agent of another user");
        return;
    }
    CExecutionContext* agentLoop = nullptr;
    CExecutionContext* clientLoop = nullptr;
    CIpcDepot* depot = nullptr;
    if (CExecutionContext::CreateMultitonInstance(agentLoop, CExecutionContext::AGENT_INSTANCE) != 0 ||
        CExecutionContext::CreateMultitonInstance(clientLoop, CExecutionContext::API_INSTANCE) != 0 ||
        CIpcDepot::CreateSingletonInstance(depot) != 0) {
        state.SkipWithError("no execution contexts or depot");
        return;
    }
    StateAnswerer answerer(*depot);
    // The depot listens where every agent does, on the agent port: a build
    // without test seams has no other. A port held by a running agent or a
    // test run refuses the benchmark instead of disturbing either.
    uint16_t port = 0;
    // The order matters: the handler is registered before the depot starts to listen, so no
    // message can arrive without one, and the port can be asked for only once the depot is bound.
    if (depot->registerMessageCBInterface(kHandled, &answerer) != 0 ||
        depot->initiateIpcListening(CExecutionContext::AGENT_INSTANCE, IPCDEPOT_ID_AGENT) != 0 ||
        depot->GetBoundDepotPort(port) != 0) {
        state.SkipWithError("the depot cannot listen on the agent port (is an agent or a test using it?)");
        depot->releaseInstance();
        clientLoop->releaseInstance();
        agentLoop->releaseInstance();
        return;
    }
    // Atomic because the benchmark thread sets it while the agent thread reads it.
    std::atomic<bool> stop{false};
    std::thread agent([&] {
        while (!stop) {
            // The wait is limited, so the loop comes back to test stop even when no message
            // arrives.
            agentLoop->WaitOnTimersAndEvents(50, false);
        }
    });

    Client client;
    long status = 0;
    CIpcTransport transport(status, &client, nullptr);
    if (status != 0 || transport.connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, port) != 0 ||
        transport.negotiateMessageTypes(kClientBitmap, "bench", 0) != 0) {
        // No return here: the timed loop makes no passes once the state is marked as skipped, and
        // control reaches the common teardown, which must still join the agent thread.
        state.SkipWithError("client does not connect");
    } else {
        // The result of the negotiation arrives through a callback, so the client's context has to
        // be pumped for it. Finishing this before the timed loop keeps connection set-up out of
        // the measurement.
        while (!client.negotiated && !client.failed) {
            clientLoop->WaitOnTimersAndEvents(1000, false);
        }
    }
    for (auto _ : state) {
        if (client.failed) {
            state.SkipWithError("round trip failed");
            break;
        }
        long rc = 0;
        CStateTlv request(rc, IpcResponseToReceiveCB());
        CIpcMessage* frame = nullptr;
        if (rc != 0 || request.getIpcMessage(frame) != 0 || transport.writeIpc(*frame, nullptr) != 0) {
            state.SkipWithError("request not written");
            break;
        }
        frame->destroyIpcMessage();
        // Taken before the context is pumped again. With 4 answers counted so far, expected is 5
        // and the loop below runs until the fifth arrives or something fails.
        const uint64_t expected = client.answers + 1;
        while (client.answers < expected && !client.failed) {
            clientLoop->WaitOnTimersAndEvents(1000, false);
        }
    }
    // The client disconnects while the agent thread still runs; that thread is joined next, and
    // only then are the depot and the contexts it uses released.
    transport.terminateIpcConnection(false, 0);
    stop = true;
    agent.join();
    depot->terminateIpcListening();
    depot->releaseInstance();
    clientLoop->releaseInstance();
    agentLoop->releaseInstance();
}
// Wall time is needed because half of the work happens on the agent thread. It also adds the
// /real_time suffix that report looks for.
BENCHMARK(BM_StateRequestThroughDepot)->UseRealTime();

// TCP keeps no message boundaries, so one read may return only part of an answer. With n at 300
// and 200 bytes read, the next pass asks for the remaining 100. End of stream and errors both
// return false.
bool readFully(int fd, unsigned char* p, size_t n)
{
    while (n != 0) {
        const ssize_t got = read(fd, p, n);
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

void BM_RawLoopbackPingPong(benchmark::State& state)
{
    const Bytes request = stateRequestBytes();
    Bytes answer = stateAnswerBytes();
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The address was bound with port 0, so the kernel chose a free port; this reads it back for
    // connect to use.
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    listen(listener, 1);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        state.SkipWithError("no loopback connection");
        return;
    }
    // One thread can connect first and accept afterwards, because the kernel completes the
    // connection in the listen backlog.
    const int server = accept(listener, nullptr, nullptr);
    std::thread peer([&] {
        Bytes in(request.size());
        // Both sizes are known in advance, so no length prefix is needed. The loop ends when the
        // client side is shut down.
        while (readFully(server, in.data(), in.size())) {
            if (write(server, answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
                break;
            }
        }
    });
    Bytes in(answer.size());
    for (auto _ : state) {
        if (write(client, request.data(), request.size()) != static_cast<ssize_t>(request.size()) ||
            !readFully(client, in.data(), in.size())) {
            state.SkipWithError("ping-pong failed");
            break;
        }
    }
    // Must come before the join: it gives the peer's blocking read an end of stream, without which
    // the thread would wait forever. The server socket is closed only after the join, as the peer
    // uses it until then.
    shutdown(client, SHUT_RDWR);
    peer.join();
    close(client);
    close(server);
    close(listener);
    state.counters["request_bytes"] = static_cast<double>(request.size());
    state.counters["answer_bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_RawLoopbackPingPong)->UseRealTime();

void report(const benchratio::Times& times)
{
    // The names must match the registered benchmarks, including the suffix that UseRealTime adds.
    benchratio::printRatio(times, "BM_StateRequestThroughDepot/real_time", "BM_RawLoopbackPingPong/real_time", 2);
}

}  // namespace

int main(int argc, char** argv) { return benchratio::run(argc, argv, report, 9); }
