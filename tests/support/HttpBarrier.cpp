/*
 * Holds HTTP requests back until one is waiting at each listener, then answers them together. The
 * constructor opens the loopback listeners and starts a thread in serve(), which polls a stop
 * pipe, the listeners and the open connections. The destructor writes to that pipe and joins the
 * thread before closing the descriptors it polls.
 */
#include "support/HttpBarrier.h"

#include <algorithm>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "support/SocketTestKit.h"

namespace testsupport {

namespace {

// One accepted connection: the listener it came through, the request read so
// far, and whether it is held.
struct Connection {
    int fd;
    size_t listener;
    std::string request;
    bool held = false;
};

// Replies with an empty 200 and closes the descriptor, so callers must drop the connection from
// their list.
void answer(int fd)
{
    static const char kReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)sendAll(fd, kReply, sizeof kReply - 1);
    close(fd);
}

}  // namespace

HttpBarrier::HttpBarrier(size_t listeners)
{
    for (size_t i = 0; i < listeners; ++i) {
        uint16_t port = 0;
        const int fd = listenLoopback(AF_INET, port);
        if (fd < 0) {
            // No thread runs after an early return; the destructor still closes the listeners
            // opened so far.
            return;
        }
        m_listeners.push_back(fd);
        m_ports.push_back(port);
    }
    if (pipe2(m_stop, O_CLOEXEC) != 0) {
        return;
    }
    m_thread = std::thread(&HttpBarrier::serve, this);
    m_ok = true;
}

HttpBarrier::~HttpBarrier()
{
    if (m_thread.joinable()) {
        const char byte = 0;
        (void)!write(m_stop[1], &byte, 1);
        m_thread.join();
    }
    for (int fd : m_stop) {
        if (fd >= 0) {
            close(fd);
        }
    }
    for (int fd : m_listeners) {
        close(fd);
    }
}

void HttpBarrier::serve()
{
    std::vector<Connection> connections;
    std::vector<bool> holding(m_listeners.size(), false);
    for (;;) {
        // Rebuilt each turn in a fixed order that the indexes below rely on: stop pipe, listeners,
        // connections. With two listeners the first connection is fds[3].
        std::vector<pollfd> fds;
        fds.push_back({m_stop[0], POLLIN, 0});
        for (int fd : m_listeners) {
            fds.push_back({fd, POLLIN, 0});
        }
        for (const Connection& c : connections) {
            fds.push_back({c.fd, POLLIN, 0});
        }
        if (poll(fds.data(), fds.size(), -1) < 0) {
            continue;
        }
        if (fds[0].revents != 0) {
            break;
        }
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            if (fds[1 + i].revents & POLLIN) {
                const int fd = accept4(m_listeners[i], nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    connections.push_back({fd, i, std::string(), false});
                }
            }
        }
        // Connections accepted in this turn have no entry in fds yet.
        const size_t polled = fds.size() - 1 - m_listeners.size();
        std::vector<Connection> kept;
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            if (i >= polled || fds[1 + m_listeners.size() + i].revents == 0) {
                kept.push_back(c);
                continue;
            }
            char buffer[4096];
            const ssize_t got = read(c.fd, buffer, sizeof buffer);
            if (got <= 0) {
                // A held client that leaves early frees its listener's place, so another request
                // must fill it before the barrier opens.
                if (c.held && !m_reached) {
                    m_gaveUp = true;
                    holding[c.listener] = false;
                }
                close(c.fd);
                continue;
            }
            // The bytes were read only to empty the socket, or poll would report it again at once;
            // the connection stays held.
            if (c.held) {
                kept.push_back(c);
                continue;
            }
            c.request.append(buffer, static_cast<size_t>(got));
            // A blank line ends the request head, which may take several reads to arrive.
            if (c.request.find("\r\n\r\n") == std::string::npos) {
                kept.push_back(c);
            } else if (m_reached || holding[c.listener]) {
                // One request per listener is held; a further one there, or one completed after
                // the barrier opened, is answered right away.
                answer(c.fd);
            } else {
                c.held = true;
                holding[c.listener] = true;
                kept.push_back(c);
            }
        }
        connections.swap(kept);
        // With two listeners, holding going from {true, false} to {true, true} opens the barrier,
        // and it stays open.
        if (!m_reached && std::find(holding.begin(), holding.end(), false) == holding.end()) {
            m_reached = true;
            std::vector<Connection> rest;
            for (const Connection& c : connections) {
                if (c.held) {
                    answer(c.fd);
                } else {
                    // These requests are still incomplete; they are answered once their head is
                    // whole.
                    rest.push_back(c);
                }
            }
            connections.swap(rest);
        }
    }
    // Clients still held at shutdown are closed without a reply.
    for (const Connection& c : connections) {
        close(c.fd);
    }
}

}  // namespace testsupport
