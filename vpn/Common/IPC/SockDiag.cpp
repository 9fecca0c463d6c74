/*
 * Asks the kernel over a short-lived netlink socket which user owns one TCP connection. It sends a
 * single exact-match request, waits a bounded time for one reply and walks the messages in it
 * until an error or a socket description settles the answer. The owner and state are written only
 * on success, so callers must check the return code first.
 */
#include "Common/IPC/SockDiag.h"

#include <cerrno>
#include <cstring>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Common/Base/CScopedFd.h"
#include "errors/IPCTRANSPORTErrors.h"

namespace SockDiag {

long LookupTcpSocketOwner(const sockaddr_in& rLocal, const sockaddr_in& rRemote, uid_t& ruid, uint8_t& rState,
                          int& rErrno)
{
    rErrno = 0;
    CScopedFd netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0) {
        rErrno = errno;
        return IPCTRANSPORT_ERROR_UNEXPECTED;
    }
    // The kernel answers within the call; the bound only guards a broken one.
    timeval limit = {1, 0};
    // A wait that runs out makes recv fail with EAGAIN, which ends as
    // IPCTRANSPORT_ERROR_UNEXPECTED.
    setsockopt(netlink.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query;
    // Clears the padding and the fields not set below, such as the interface index, so that they
    // do not narrow the lookup.
    memset(&query, 0, sizeof query);
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without a dump flag the kernel looks up one socket by its identity and does not list every
    // match.
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = 1;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    // One bit per TCP state, all set, so a connection that is already closing is found too.
    query.request.idiag_states = ~0u;
    // Ports and addresses are copied unconverted, as both structures hold them in network byte
    // order. An IPv4 address fills only the first of the four address words.
    query.request.id.idiag_sport = rLocal.sin_port;
    query.request.id.idiag_dport = rRemote.sin_port;
    query.request.id.idiag_src[0] = rLocal.sin_addr.s_addr;
    query.request.id.idiag_dst[0] = rRemote.sin_addr.s_addr;
    query.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    query.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(netlink.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        rErrno = errno;
        return IPCTRANSPORT_ERROR_UNEXPECTED;
    }

    alignas(nlmsghdr) unsigned char reply[8192];
    ssize_t received;
    do {
        received = recv(netlink.get(), reply, sizeof reply, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0) {
        rErrno = errno;
        return IPCTRANSPORT_ERROR_UNEXPECTED;
    }
    int remaining = static_cast<int>(received);
    for (const nlmsghdr* message = reinterpret_cast<const nlmsghdr*>(reply); NLMSG_OK(message, remaining);
         message = NLMSG_NEXT(message, remaining)) {
        if (message->nlmsg_type == NLMSG_ERROR) {
            if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
                // The kernel sends a negated errno: -2 becomes 2, which is ENOENT and means no
                // such socket. An error message too short to hold the code leaves rErrno at 0 and
                // is reported as unexpected.
                rErrno = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            }
            return rErrno == ENOENT ? IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND : IPCTRANSPORT_ERROR_UNEXPECTED;
        }
        if (message->nlmsg_type == SOCK_DIAG_BY_FAMILY && message->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            const inet_diag_msg* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            ruid = found->idiag_uid;
            rState = found->idiag_state;
            return 0;
        }
    }
    // Reached when the reply held no usable message; rErrno is still 0 here.
    return IPCTRANSPORT_ERROR_RESPONSE_INFO_NOT_FOUND;
}

}  // namespace SockDiag
