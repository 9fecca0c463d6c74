// Bytes from the agent's end of the IPC connection, through the client
// transport's own receive path: CIpcTransport connects over loopback TCP to a
// listener of the harness, negotiates, and the input arrives as the agent's
// stream (then the agent closes). Its reads of the prefix and the rest, the
// header checks, the negotiation answer and notice handling and the dispatch
// of frames to the owner all run as they do against the agent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Common/Event/CExecutionContext.h"
#include "Common/IPC/CIpcTransport.h"
#include "Common/TLV/CIpcMessage.h"
#include "FuzzCheck.h"
#include "FuzzInput.h"
#include "FuzzLogging.h"
#include "IIpcTransportCB.h"
#include "TestSeams.h"

namespace {

class Owner : public IIpcTransportCB {
public:
    void OnIpcMessageReceived(long status, CIpcMessage* pIpcMessage, void*) override
    {
        if (status != 0) {
            check(pIpcMessage == nullptr);
            ended = true;
            return;
        }
        check(pIpcMessage != nullptr);
        const unsigned int total = pIpcMessage->GetTotalLength();
        check(total >= IPC_MESSAGE_HEADER_LENGTH && total <= IPC_MESSAGE_MAX_LENGTH);
        CIpcMessage* copy = nullptr;
        check(pIpcMessage->copyIpcMessage(copy) == 0);
        copy->destroyIpcMessage();
    }
    void OnNegotiateMessageTypesComplete(long status, unsigned int, std::string&, unsigned int, unsigned int,
                                         void*) override
    {
        if (status != 0) {
            ended = true;
        }
    }
    void OnOtherApplicationNegotiation(unsigned int, std::string&, void*) override {}

    bool ended = false;
};

struct Setup {
    CExecutionContext* context = nullptr;
    int listener = -1;
    unsigned short port = 0;

    Setup()
    {
        setenv("QUILLON_TEST_AGENT_UID", std::to_string(getuid()).c_str(), 1);
        TestSeams::Reload();
        CExecutionContext::CreateMultitonInstance(context, CExecutionContext::API_INSTANCE);
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 4) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            abort();
        }
        port = ntohs(address.sin_port);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    useDroppingLog("ipc_frame_fuzz");
    static Setup setup;
    const FuzzInput input(data, size);

    Owner owner;
    long status = -1;
    CIpcTransport transport(status, &owner, &owner);
    check(status == 0);
    if (transport.connectIpc(CExecutionContext::API_INSTANCE, IPCDEPOT_ID_AGENT, setup.port) != 0) {
        abort();  // the harness's own listener must accept
    }
    const int agent = accept4(setup.listener, nullptr, nullptr, SOCK_CLOEXEC);
    check(agent >= 0);
    transport.negotiateMessageTypes(5405, "fuzz", 0);
    size_t sent = 0;
    while (sent < input.size()) {
        const ssize_t n = send(agent, input.bytes() + sent, input.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
        // Let the transport drain what is queued before more is sent.
        setup.context->WaitOnTimersAndEvents(0, false);
    }
    shutdown(agent, SHUT_WR);
    // The stream ends with the agent's close, which the transport reports.
    for (int turn = 0; turn < 200 && !owner.ended; ++turn) {
        setup.context->WaitOnTimersAndEvents(10, false);
    }
    transport.terminateIpcConnection(false, 0);
    close(agent);
    return 0;
}
