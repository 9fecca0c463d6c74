#pragma once
#include "StatusCode.h"

#define SOCKETTRANSPORT_ERROR_LIST(X, P) \
    X(P, READ, "") \
    X(P, WRITE, "") \
    X(P, CONNECT, "") \
    X(P, EVENT_SELECT, "") \
    X(P, SOCKET_ATTRIBUTES, "") \
    X(P, SHUTDOWN_TIMEOUT, "") \
    X(P, TRANSPORT_SHUTDOWN, ":The socket was shutdown by the operating system or a remote peer.") \
    X(P, GETSOCKNAME, "") \
    X(P, MULTIPLE_READS, "") \
    X(P, MAX_WRITES, "") \
    X(P, LISTEN, "") \
    X(P, SOCKET_ALREADY_IN_USE, "") \
    X(P, ACCEPT, "") \
    X(P, SOCKET, "") \
    X(P, TRANSPORT_TERMINATED, ":The socket transport's terminate connection function has been invoked.") \
    X(P, INVALID_SOCKET_TYPE, "") \
    X(P, SNDBUF, "") \
    X(P, RCVBUF, "") \
    X(P, ENUM_NETWORK_EVENTS, "") \
    X(P, TCPNODELAY, "") \
    X(P, LINGER, "") \
    X(P, REUSEADDR, "") \
    X(P, BIND, "") \
    X(P, NO_SOCKET_HANDLE, ":The socket transport does not possess a valid socket handle.") \
    X(P, CONNECTION_PENDING, "") \
    X(P, FD_CLOEXEC, "") \
    X(P, CONNECT_TIMEOUT, "") \
    X(P, DISABLE_SIGPIPE, "") \
    X(P, WRITE_WOULD_BLOCK, "") \
    X(P, LOCAL_PROXY_CONNECT_DISALLOWED, "") \
    X(P, GET_RESULT_FAILURE, ":The system get result call for the socket failed.") \
    X(P, TRANSPORT_CLOSED, ":The socket transport's close connection function has been invoked but the transport has not yet been terminated.") \
    X(P, SHUTDOWN_FAILURE, ":The system shutdown call for the socket failed.") \
    X(P, READSTREAMSETPROPERTY_FAILED, "") \
    X(P, READSTREAMOPEN_FAILED, "") \
    X(P, CONNECT_CANCELED, ":An asynchronous connection has been canceled during its initiation.") \
    X(P, DISABLE_PMTU, "") \
    X(P, READ_CANCELLED, "") \

PXN_DECLARE_ERRORS(SOCKETTRANSPORT, 0x1E, CSocketTransport, SOCKETTRANSPORT_ERROR_LIST)
