/*
 * Carries one request and its reply over a fresh blocking IPv4 TCP connection. send_msg drives the
 * whole exchange: scep_send_msg resolves the destination, connects and writes the request,
 * scep_read_response collects bytes until the peer closes, and the socket is closed before the
 * reply is judged. Sockets pass between these functions as plain descriptors with -1 for none, and
 * whoever receives one must close it. No state is kept between calls; time limits in seconds all
 * pass through scep_wait_bound_ms, except the plain pause in scep_sleep.
 */
#include "CommonCrypt/SCEP/ScepSocket.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include "CommonCrypt/SCEP/QVSCEPLogging.h"
#include "TestSeams.h"

namespace {

typedef std::chrono::steady_clock Clock;

// A first read of this size holds most replies; larger ones double it.
const size_t kFirstReadBytes = 16 * 1024;

// Splits milliseconds so that tv_usec stays below one million, as setsockopt requires: 1500
// becomes 1 s and 500000 µs. An all-zero timeval would switch the socket's limit off.
timeval toTimeval(uint64_t ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

// Clamps to what poll's int argument can hold; a larger value could turn negative, which poll
// takes as waiting without end.
int pollMs(uint64_t ms)
{
    return ms > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int>(ms);
}

}  // namespace

// Only the default passes through the test scaling; a given time is used as it is, so 5 yields
// 5000. Widening to 64 bits before multiplying keeps large second counts from wrapping.
uint64_t scep_wait_bound_ms(uint32_t seconds)
{
    if (seconds == 0) {
        return TestSeams::ScaledMs(static_cast<uint64_t>(SCEP_DEFAULT_TIMEOUT_SECONDS) * 1000);
    }
    return static_cast<uint64_t>(seconds) * 1000;
}

int scep_open_connection(const char* host, int port, uint32_t timeout)
{
    if (host == nullptr || port <= 0 || port > 65535) {
        return -1;
    }
    addrinfo hints{};
    // Asking for IPv4 only is what makes copying the result into a sockaddr_in below valid. Just
    // the first address found is tried.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0 || found == nullptr) {
        scep_log(LOG_ERR, "unknown host '%s' getaddrinfo %s", host, rc != 0 ? gai_strerror(rc) : "no address");
        if (found != nullptr) {
            freeaddrinfo(found);
        }
        return -1;
    }
    sockaddr_in address{};
    memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(static_cast<uint16_t>(port));

    // SOCK_CLOEXEC keeps the connection from leaking into programs the process executes.
    int sd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sd < 0) {
        scep_log(LOG_ERR, "cannot open socket: %s", strerror(errno));
        return -1;
    }
    // Always bounded: the send limit also bounds connect on Linux.
    const timeval limit = toTimeval(scep_wait_bound_ms(timeout));
    if (setsockopt(sd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
        scep_log(LOG_ERR, "Error setting Snd Timeout for Blocking: %s", strerror(errno));
        close(sd);
        return -1;
    }
    // This covers plain blocking reads on the socket; scep_read_response reads with MSG_DONTWAIT
    // and keeps its own deadline instead.
    if (setsockopt(sd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
        scep_log(LOG_ERR, "Error setting Timeout for Blocking: %s", strerror(errno));
        close(sd);
        return -1;
    }
    if (connect(sd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        scep_log(LOG_ERR, "cannot connect socket: %s", strerror(errno));
        close(sd);
        return -1;
    }
    return sd;
}

// Loops because send may accept only part of the data. A failure midway returns the partial count
// without logging, so callers must compare the result with msg_len; a null msg gives 0.
size_t scep_send_message(int sd, const char* msg, size_t msg_len)
{
    size_t sent = 0;
    while (msg != nullptr && sent < msg_len) {
        // A peer that closed early must not end the process with SIGPIPE.
        const ssize_t n = send(sd, msg + sent, msg_len - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (sent == 0) {
                scep_log(LOG_ERR, "cannot send: %s", n < 0 ? strerror(errno) : "nothing sent");
            }
            break;
        }
        sent += static_cast<size_t>(n);
    }
    return sent;
}

size_t scep_read_response(int sd, char** buffer, uint32_t timeout)
{
    if (buffer == nullptr) {
        return 0;
    }
    *buffer = nullptr;
    // Fixed once for the whole reply, so a peer that trickles bytes cannot extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(scep_wait_bound_ms(timeout));
    // One byte more than the cap is read, to tell a reply of exactly the cap
    // from a larger one.
    const size_t limit = SCEP_MAX_REPLY_BYTES + 1;
    size_t capacity = kFirstReadBytes;
    // The extra byte, here and in the realloc, leaves room for the terminating zero even when the
    // buffer is full.
    char* data = static_cast<char*>(malloc(capacity + 1));
    size_t length = 0;
    bool complete = false;
    while (data != nullptr) {
        // Capacity doubles from 16 KiB up to 8 MiB, then grows by a single byte to the limit of
        // 8388609. A reply of exactly 8388608 bytes still fits and ends normally; one byte more
        // fills the buffer and is dropped.
        if (length == capacity) {
            if (capacity >= limit) {
                scep_log(LOG_ERR, "Reply larger than %zu bytes dropped.", SCEP_MAX_REPLY_BYTES);
                break;
            }
            // Doubling keeps reading linear in the reply's size.
            const size_t grown = capacity * 2 < limit ? capacity * 2 : limit;
            char* larger = static_cast<char*>(realloc(data, grown + 1));
            if (larger == nullptr) {
                break;
            }
            data = larger;
            capacity = grown;
        }
        // Never blocks, so waiting happens only in the poll below, where the deadline is checked.
        // While data keeps flowing the deadline is not looked at, and the size cap ends the loop
        // instead.
        const ssize_t n = recv(sd, data + length, capacity - length, MSG_DONTWAIT);
        if (n > 0) {
            length += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            complete = true;
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            complete = true;  // a read error ends the reading with what came
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd pfd{sd, POLLIN, 0};
        // A poll error is not handled here: the loop returns to recv, which reports the socket's
        // state, and the deadline still applies.
        if (left <= 0 || poll(&pfd, 1, pollMs(static_cast<uint64_t>(left))) == 0) {
            scep_log(LOG_ERR, "Reply not complete within the time limit.");
            break;
        }
    }
    // Reached with complete unset after a timeout, an oversized reply or a failed allocation; data
    // may then be null, which free accepts. The caller's pointer stays null in these cases.
    if (!complete || length == 0) {
        free(data);
        return 0;
    }
    data[length] = '\0';
    *buffer = data;
    return length;
}

int scep_wait_for_data(int sd, int poll_timeout)
{
    if (sd < 0) {
        scep_log(LOG_ERR, "select failed: %s", strerror(EBADF));
        return -1;
    }
    const uint64_t bound = scep_wait_bound_ms(poll_timeout > 0 ? static_cast<uint32_t>(poll_timeout) : 0);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(bound);
    for (;;) {
        // Recomputed on every pass, so repeated signals cannot stretch the wait beyond the bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            scep_log(LOG_ERR, "select timed out");
            return 0;
        }
        // poll, unlike select, has no limit on descriptor numbers.
        pollfd pfd{sd, POLLIN, 0};
        const int rc = poll(&pfd, 1, pollMs(static_cast<uint64_t>(left)));
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            scep_log(LOG_ERR, "select failed: %s", strerror(errno));
            return -1;
        }
        if (rc == 0) {
            scep_log(LOG_ERR, "select timed out");
            return 0;
        }
        // A hang-up or socket error counts as ready, because the next read returns at once and
        // reports it. What remains, such as POLLNVAL for a descriptor that is not open, is an
        // error.
        if ((pfd.revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
            scep_log(LOG_ERR, "select said we have data, but we don't?");
            return -1;
        }
        return rc;
    }
}

// The descriptor becomes -1 even when close fails, so a second call does nothing and cannot close
// a number that has since been reused.
void scep_close_connection(int* sd)
{
    if (sd == nullptr || *sd == -1) {
        return;
    }
    if (close(*sd) != 0) {
        scep_log(LOG_ERR, "%s", strerror(errno));
    }
    *sd = -1;
}

// Unlike scep_wait_bound_ms, this scales the given time too, and 0 means no pause rather than the
// default.
void scep_sleep(uint32_t sleep_time_sec)
{
    if (sleep_time_sec == 0) {
        return;
    }
    std::this_thread::sleep_for(
        std::chrono::milliseconds(TestSeams::ScaledMs(static_cast<uint64_t>(sleep_time_sec) * 1000)));
}

int scep_send_msg(const scep_ca_info_t* ca_info, const char* msg, size_t msg_len)
{
    const char* host = nullptr;
    int port = 0;
    uint32_t timeout = 0;
    if (msg == nullptr || scep_get_dest_info(ca_info, &host, &port, &timeout) != SCEP_STATUS_SUCCESS) {
        return -1;
    }
    int sd = scep_open_connection(host, port, timeout);
    if (sd < 0) {
        return -1;
    }
    const size_t sent = scep_send_message(sd, msg, msg_len);
    // A partly sent request is useless to the server, so the connection is given up rather than
    // handed back.
    if (sent != msg_len) {
        scep_log(LOG_ERR, "Bytes sent wasn't what we asked to be sent.");
        scep_close_connection(&sd);
        return -1;
    }
    scep_log(LOG_INFO, "Sent %d bytes", static_cast<int>(sent));
    return sd;
}

// The length comes from strlen, so a zero byte inside msg would cut the request short. On any
// failure http keeps its former contents; on success it takes ownership of the new buffer.
scep_status_t send_msg(const scep_ca_info_t* ca_info, scep_http_reply_t* http, const char* msg)
{
    if (http == nullptr || msg == nullptr) {
        return SCEP_STATUS_ERROR;
    }
    int sd = scep_send_msg(ca_info, msg, strlen(msg));
    if (sd < 0) {
        return SCEP_STATUS_NET;
    }
    char* reply = nullptr;
    // ca_info is read here only after scep_send_msg has obtained a destination from it.
    const size_t length = scep_read_response(sd, &reply, ca_info->timeout);
    scep_close_connection(&sd);
    if (length == 0) {
        scep_log(LOG_ERR, "No reply received.");
        return SCEP_STATUS_ERROR;
    }
    if (http->buffer != nullptr) {
        OPENSSL_clear_free(http->buffer, http->buffer_size + 1);
    }
    http->buffer = reply;
    // The size leaves out the terminating zero, hence the + 1 when the old buffer is wiped.
    http->buffer_size = length;
    // Reset along with the buffer, so that neither value outlasts the reply it was set for.
    http->payload = nullptr;
    http->bytes = 0;
    return SCEP_STATUS_SUCCESS;
}
