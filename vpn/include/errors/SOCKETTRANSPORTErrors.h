/*
 * Declares the errors of CSocketTransport as one X-macro list. The list supplies a name, a code
 * and message text for each entry, while the X passed in decides what each entry expands to. P is
 * handed through unchanged to every entry.
 */
#pragma once
#include "StatusCode.h"

/* Three similar states need different handling: TRANSPORT_SHUTDOWN (0x10) means the system or the
   peer ended the socket, TRANSPORT_CLOSED (0x29) means close was called but termination is still
   to come, and TRANSPORT_TERMINATED (0x18) means terminate was called. Codes fill 0x0A to 0x2F
   without a gap, so a new entry must take a value outside that range. */
#define SOCKETTRANSPORT_ERROR_LIST(X, P) \
    X(P, READ, 0x0A, "") \
    X(P, WRITE, 0x0B, "") \
    X(P, CONNECT, 0x0C, "") \
    X(P, EVENT_SELECT, 0x0D, "") \
    X(P, SOCKET_ATTRIBUTES, 0x0E, "") \
    X(P, SHUTDOWN_TIMEOUT, 0x0F, "") \
    X(P, TRANSPORT_SHUTDOWN, 0x10, ":The socket was shutdown by the operating system or a remote peer.") \
    X(P, GETSOCKNAME, 0x11, "") \
    X(P, MULTIPLE_READS, 0x12, "") \
    X(P, MAX_WRITES, 0x13, "") \
    X(P, LISTEN, 0x14, "") \
    X(P, SOCKET_ALREADY_IN_USE, 0x15, "") \
    X(P, ACCEPT, 0x16, "") \
    X(P, SOCKET, 0x17, "") \
    X(P, TRANSPORT_TERMINATED, 0x18, ":The socket transport's terminate connection function has been invoked.") \
    X(P, INVALID_SOCKET_TYPE, 0x19, "") \
    X(P, SNDBUF, 0x1A, "") \
    X(P, RCVBUF, 0x1B, "") \
    X(P, ENUM_NETWORK_EVENTS, 0x1C, "") \
    X(P, TCPNODELAY, 0x1D, "") \
    X(P, LINGER, 0x1E, "") \
    X(P, REUSEADDR, 0x1F, "") \
    X(P, BIND, 0x20, "") \
    X(P, NO_SOCKET_HANDLE, 0x21, ":The socket transport does not possess a valid socket handle.") \
    X(P, CONNECTION_PENDING, 0x22, "") \
    X(P, FD_CLOEXEC, 0x23, "") \
    X(P, CONNECT_TIMEOUT, 0x24, "") \
    X(P, DISABLE_SIGPIPE, 0x25, "") \
    X(P, WRITE_WOULD_BLOCK, 0x26, "") \
    X(P, LOCAL_PROXY_CONNECT_DISALLOWED, 0x27, "") \
    X(P, GET_RESULT_FAILURE, 0x28, ":The system get result call for the socket failed.") \
    X(P, TRANSPORT_CLOSED, 0x29, ":The socket transport's close connection function has been invoked but the transport has not yet been terminated.") \
    X(P, SHUTDOWN_FAILURE, 0x2A, ":The system shutdown call for the socket failed.") \
    X(P, READSTREAMSETPROPERTY_FAILED, 0x2B, "") \
    X(P, READSTREAMOPEN_FAILED, 0x2C, "") \
    X(P, CONNECT_CANCELED, 0x2D, ":An asynchronous connection has been canceled during its initiation.") \
    X(P, DISABLE_PMTU, 0x2E, "") \
    X(P, READ_CANCELLED, 0x2F, "") \

PXN_DECLARE_ERRORS(SOCKETTRANSPORT, 0x1E, CSocketTransport, SOCKETTRANSPORT_ERROR_LIST)
