// Reading a 512 KB SCEP reply through the library's socket path (connect,
// send the request, read until the server closes) against a floor measured
// in the same run: the same exchange with plain socket calls and a recv loop
// into a preallocated buffer, over the same loopback listener.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchRatio.h"
#include "CommonCrypt/SCEP/scep.h"

namespace {

// Two clients fetch the same reply from one server thread inside the process. listener() starts
// that server on first use, and both benchmarks call it before their timed loops, so its start-up
// is not measured. Each iteration opens a new connection, sends kRequest and reads until the
// server closes, which marks the end of the reply. After the runs, report sets ReadLibrary's time
// against ReadFloor's.
const size_t kBodyBytes = 512 * 1024;
const char kRequest[] = "GET /cgi-bin/pkiclient.exe?operation=GetCACert&message=CAIdentifier HTTP/1.0\r\n\r\n";

// Answers every connection with the same reply and closes it.
class Listener {
public:
    Listener()
    {
        m_reply = "HTTP/1.0 200 OK\r\nContent-Type: application/x-x509-ca-cert\r\nContent-Length: " +
                  std::to_string(kBodyBytes) + "\r\n\r\n" + std::string(kBodyBytes, 'x');
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The address still has port 0, so bind lets the kernel pick a free port, and getsockname
        // writes the chosen one back for port() to hand out.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 64) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listen");
        }
        m_port = ntohs(address.sin_port);
        // Started last, because serve() uses m_fd and m_reply from its first connection on.
        m_thread = std::thread([this] { serve(); });
    }
    ~Listener()
    {
        // The flag is set before shutdown wakes the blocked accept, so the loop sees it and ends.
        // The descriptor is closed only after the join, while no thread can still be using it.
        m_stop = true;
        shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        close(m_fd);
    }
    int port() const { return m_port; }

private:
    void serve()
    {
        while (!m_stop) {
            const int client = accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            std::string request;
            char chunk[1024];
            // The blank line may arrive split over two receives, so the search covers all the text
            // gathered so far. Taking in the whole request also matters for the close below:
            // closing a TCP socket with unread input can reset the connection and cost the client
            // part of the reply.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = recv(client, chunk, sizeof chunk, 0);
                if (n <= 0) {
                    break;
                }
                request.append(chunk, static_cast<size_t>(n));
            }
            size_t sent = 0;
            while (sent < m_reply.size()) {
                // send may take only part of the reply, hence the offset. MSG_NOSIGNAL turns a
                // client that has hung up into an error return instead of a SIGPIPE that would end
                // the process.
                const ssize_t n = send(client, m_reply.data() + sent, m_reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) {
                    break;
                }
                sent += static_cast<size_t>(n);
            }
            close(client);
        }
    }

    std::string m_reply;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

Listener& listener()
{
    static Listener* l = [] {
        scep_init();
        return new Listener();
    }();
    return *l;
}

void ReadLibrary(benchmark::State& state)
{
    scep_ca_info_t* peer = scep_peer_new();
    scep_peer_host_set(peer, "127.0.0.1", listener().port());
    scep_peer_timeout_set(peer, 30);
    for (auto _ : state) {
        int sd = scep_send_msg(peer, kRequest, sizeof kRequest - 1);
        char* reply = nullptr;
        const size_t length = scep_read_response(sd, &reply, 30);
        if (length < kBodyBytes) {
            state.SkipWithError("short reply");
        }
        benchmark::DoNotOptimize(reply);
        free(reply);
        scep_close_connection(&sd);
    }
    scep_peer_destroy(peer);
}

void ReadFloor(benchmark::State& state)
{
    // The reply is 85 header bytes plus 524,288 of body, so the extra 4096 leave spare room after
    // it. Without that room recv would be asked for 0 bytes and return 0, ending the loop before
    // the server's close was seen.
    std::vector<char> buffer(kBodyBytes + 4096);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(listener().port()));
    for (auto _ : state) {
        const int sd = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(sd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            send(sd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kRequest - 1)) {
            state.SkipWithError("connect");
        }
        size_t length = 0;
        ssize_t n;
        while ((n = recv(sd, buffer.data() + length, buffer.size() - length, 0)) > 0) {
            length += static_cast<size_t>(n);
        }
        if (length < kBodyBytes) {
            state.SkipWithError("short reply");
        }
        benchmark::DoNotOptimize(buffer.data());
        close(sd);
    }
}

BENCHMARK(ReadLibrary)->Unit(benchmark::kMicrosecond);
BENCHMARK(ReadFloor)->Unit(benchmark::kMicrosecond);

void report(const benchratio::Times& times)
{
    benchratio::printRatio(times, "ReadLibrary", "ReadFloor", 1.5);
}

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::run(argc, argv, report, 5);
}
