/*
 * Opens a TCP socket, binds it and takes connections through an event on the execution context's
 * event list, so accepting happens in callbacks and not in the caller. initiateListening runs the
 * set-up steps and undoes them if one fails. When the event fires, the static handler passes
 * control to acceptOne, which takes one connection, makes it non-blocking, describes it and
 * reports the outcome to the owner's callback. The accept event refers to the socket handle, so
 * terminateConnection gives up both together.
 */
#include "Common/IPC/CTcpListenTransport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <unistd.h>

#include "Common/Event/CCEvent.h"
#include "Common/Event/PxnSelect.h"
#include "Common/Utility/SockAddr.h"
#include "Common/IPC/SocketTransportLog.h"
#include "Common/Utility/CIPAddr.h"
#include "TestSeams.h"

namespace {
// A pause follows each failed attempt, the last one included, so an address that never becomes
// free holds the caller for 10 x 1000 ms = 10 s before ScaledMs adjusts the pause.
constexpr int kBindAttempts = 10;
constexpr uint64_t kBindRetryMs = 1000;
}  // namespace

CTcpListenTransport::CTcpListenTransport(STATUSCODE& rStatus, CExecutionContext::INSTANCE_ID executionContextId,
                                         IListenSocketTransportCB* pListenSocketTransportCB)
    : CTcpTransport(rStatus, executionContextId, pListenSocketTransportCB),
      m_pAcceptEvent(nullptr),
      m_pListenSocketTransportCB(pListenSocketTransportCB)
{
    if (rStatus != 0) {
        CAPPLOG_ERROR_RC("CTcpTransport", rStatus);
    }
}

CTcpListenTransport::~CTcpListenTransport()
{
    // Once this destructor ends, virtual calls made by the base destructors no longer reach this
    // class's terminateConnection, so the event has to be released here. After an earlier
    // termination the pointer is null and the delete does nothing.
    delete m_pAcceptEvent;
    m_pAcceptEvent = nullptr;
}

long CTcpListenTransport::initiateListening(const CIPAddr& rIPAddr, uint16_t uiPort, int iBacklog)
{
    // Refused before any step runs, so a second call cannot reach the clean-up below and tear down
    // the socket that is already listening.
    if (m_socketHandle != INVALID_SOCKET) {
        return SOCKETTRANSPORT_ERROR_SOCKET_ALREADY_IN_USE;
    }
    const long rc = listenSteps(rIPAddr, uiPort, iBacklog);
    if (rc != 0) {
        // listenSteps returns at the first failure and leaves its socket and event in the members;
        // this releases them. A failure here is only logged, because the caller needs the code of
        // the step that failed first.
        const long termRc = terminateListening();
        if (termRc != 0) {
            CAPPLOG_ERROR_RC("CSocketTransport::terminateListening", termRc);
        }
    }
    return rc;
}

long CTcpListenTransport::listenSteps(const CIPAddr& rIPAddr, uint16_t uiPort, int iBacklog)
{
    // The listening socket stays blocking: its accept runs only when the
    // event loop has seen it readable.
    const bool ipv6 = rIPAddr.isIPv6Addr();
    long rc = createSocket(ipv6 ? AF_INET6 : AF_INET);
    if (rc != 0) {
        return rc;
    }
    // Has to be set before bind to have an effect on it. It lets a restarted listener take its
    // port again while old connections on that port are still in TIME_WAIT.
    const int reuse = 1;
    if (setsockopt(m_socketHandle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::setsockopt", err, "SO_REUSEADDR");
        return SOCKETTRANSPORT_ERROR_REUSEADDR;
    }

    socklen_t length = SockAddr::FromIPAddr(rIPAddr, uiPort, m_tLocalAddr);

    bool bound = false;
    // Any bind error is retried, whatever its errno. This runs in the caller's thread, which
    // sleeps between attempts.
    for (int attempt = 0; attempt < kBindAttempts && !bound; ++attempt) {
        bound = bind(m_socketHandle, reinterpret_cast<const sockaddr*>(&m_tLocalAddr), length) == 0;
        if (!bound) {
            const int err = errno;
            SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::bind", err, "failed attempt (%s), attempting again",
                                    std::strerror(err));
            milliseconds_sleep(TestSeams::ScaledMs(kBindRetryMs));
        }
    }
    if (!bound) {
        CAPPLOG_DEBUG(DBG_Error, "unable to bind to [%s]:%u", rIPAddr.getIPAddrStr(), static_cast<unsigned>(uiPort));
        return SOCKETTRANSPORT_ERROR_BIND;
    }

    // Reads the address back because a request for port 0 leaves the choice to the kernel. The
    // length is reset to the full storage size, since bind needed the size of the one address
    // family and getsockname needs the room available.
    length = sizeof m_tLocalAddr;
    if (getsockname(m_socketHandle, reinterpret_cast<sockaddr*>(&m_tLocalAddr), &length) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::getsockname", err, nullptr);
        return SOCKETTRANSPORT_ERROR_GETSOCKNAME;
    }

    STATUSCODE eventRc = 0;
    m_pAcceptEvent = new (std::nothrow)
        CCEvent(eventRc, m_ispExecutionContext->GetEventList(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT,
                &acceptCallbackHandler, this, 0, m_socketHandle, CCEvent::EHT_READ);
    // When the allocation fails the constructor never runs and eventRc is still 0, so the error is
    // set by hand. When the constructor itself reports an error the object does exist, and the
    // clean-up in initiateListening deletes it.
    if (m_pAcceptEvent == nullptr) {
        eventRc = SOCKETTRANSPORT_ERROR_MEMALLOC_FAILED;
    }
    if (eventRc != 0) {
        CAPPLOG_RC(DBG_Error, "CCEvent", eventRc, "accept event");
        return eventRc;
    }

    // Comes last, so no client can connect until the address is known and the accept event is in
    // place.
    if (listen(m_socketHandle, iBacklog) != 0) {
        const int err = errno;
        SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::listen", err, nullptr);
        return SOCKETTRANSPORT_ERROR_LISTEN;
    }
    return 0;
}

long CTcpListenTransport::terminateListening()
{
    // The virtual call reaches the override below, which drops the accept event as well as the
    // connection.
    const long rc = terminateConnection();
    if (rc != 0) {
        CAPPLOG_ERROR_RC("CSocketTransport::terminateConnection", rc);
    }
    return rc;
}

long CTcpListenTransport::terminateConnection()
{
    const long rc = CTcpTransport::terminateConnection();
    delete m_pAcceptEvent;
    m_pAcceptEvent = nullptr;
    return rc;
}

int CTcpListenTransport::acceptConnection(SOCKET listenSocket, sockaddr_storage& rPeer, socklen_t& rPeerLength)
{
    return accept4(listenSocket, reinterpret_cast<sockaddr*>(&rPeer), &rPeerLength, SOCK_CLOEXEC);
}

// Static, because the event takes a plain function pointer. The first argument is the this pointer
// given to CCEvent in listenSteps, which is why the cast back to this exact type is valid.
void CTcpListenTransport::acceptCallbackHandler(void* pTransport, int32_t /*value*/)
{
    if (pTransport == nullptr) {
        CAPPLOG_DEBUG(DBG_Error, "NULL pointer value parameter");
        return;
    }
    static_cast<CTcpListenTransport*>(pTransport)->acceptOne();
}

void CTcpListenTransport::acceptOne()
{
    CAcceptedSocketInfo info(m_ispExecutionContext->GetInstanceId());
    STATUSCODE status = 0;
    SOCKET accepted = INVALID_SOCKET;

    if (m_socketHandle == INVALID_SOCKET) {
        CAPPLOG_DEBUG(DBG_Error, "Socket handle is invalid");
        status = SOCKETTRANSPORT_ERROR_NO_SOCKET_HANDLE;
    } else {
        sockaddr_storage peer{};
        socklen_t peerLength;
        // accept overwrites the length with the size of the peer address, so it is set again
        // before each try. A signal is no reason to report a failed attempt to the owner.
        do {
            peerLength = sizeof peer;
            accepted = acceptConnection(m_socketHandle, peer, peerLength);
        } while (accepted < 0 && errno == EINTR);

        if (accepted < 0) {
            // Nothing was taken off the queue (or the kernel dropped an
            // aborted connection): the listening socket is untouched and the
            // next turn accepts the next connection on the same port.
            const int err = errno;
            SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::accept", err, nullptr);
            info.setSocketError(err);
            // Tells the closing step at the end that there is no descriptor to close.
            accepted = INVALID_SOCKET;
            status = SOCKETTRANSPORT_ERROR_ACCEPT;
        } else if (fcntl(accepted, F_SETFL, O_NONBLOCK) != 0) {
            const int err = errno;
            SOCKTRANSPORT_LOG_ERRNO(DBG_Error, "::fcntl", err, "F_SETFL(O_NONBLOCK)");
            info.setSocketError(err);
            status = SOCKETTRANSPORT_ERROR_SOCKET_ATTRIBUTES;
        } else {
            // On failure the accepted descriptor stays in the local variable, so the code at the
            // end closes it.
            const STATUSCODE rc = info.setSocketInfo(accepted, SOCKTYPE_STREAM, peer, 0);
            if (rc != 0) {
                CAPPLOG_ERROR_RC("CAcceptedSocketInfo::setSocketInfo", rc);
                status = SOCKETTRANSPORT_ERROR_BAD_PARAMETER;
            }
        }
    }

    // The owner may stop listening or destroy this transport from inside
    // its callback: only locals are used after it.
    const STATUSCODE result = m_pListenSocketTransportCB->OnSocketAcceptComplete(status, info);
    // Ownership passes to the owner only when both codes are 0. If fcntl failed and the owner
    // still returned 0, status is non-zero and the socket is closed below.
    if (status == 0 && result == 0) {
        return;
    }
    if (result != 0) {
        CAPPLOG_ERROR_RC("IListenSocketTransportCB::OnSocketAcceptComplete", result);
    }
    if (accepted != INVALID_SOCKET) {
        const long rc = CSocketSupport::CloseSocket(accepted);
        if (rc != 0) {
            CAPPLOG_ERROR_RC("CSocketSupport::CloseSocket", rc);
        }
    }
}
