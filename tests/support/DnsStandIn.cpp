/*
 * Answers DNS queries over UDP from scripts set by a test, on one worker thread that finishes with
 * a datagram before it reads the next. Each query is parsed into its question bytes and dotted
 * name, counted, matched to a script, and answered with the decoys that script asks for, then the
 * scripted reply. start() opens the socket and the stop pipe before the thread exists; stop()
 * writes to the pipe, joins the thread, then closes both. Scripts and counters are shared with the
 * test's thread under one mutex, which is released before a reply is delayed or sent.
 */
#include "support/DnsStandIn.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// High byte first, as DNS puts numbers on the wire: 300 becomes 0x01 0x2C.
std::string u16(unsigned v) { return std::string{static_cast<char>((v >> 8) & 0xFF), static_cast<char>(v & 0xFF)}; }

std::string u32(uint32_t v) { return u16(v >> 16) + u16(v & 0xFFFF); }

// Writes a length byte before each label and a zero byte at the end: "a.test" becomes 1, "a", 4,
// "test", 0. An empty string gives the zero byte alone, the root name.
std::string labels(const std::string& dotted)
{
    std::string out;
    size_t start = 0;
    while (start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if (dot == std::string::npos) {
            dot = dotted.size();
        }
        out += static_cast<char>(dot - start);
        out += dotted.substr(start, dot - start);
        start = dot + 1;
    }
    out += '\0';
    return out;
}

// The question of a query: its wire bytes (name, type, class) and dotted name.
bool question(const std::string& query, std::string& rWire, std::string& rName)
{
    // A DNS header is 12 bytes, so the question's name starts at offset 12.
    if (query.size() < 12) {
        return false;
    }
    size_t p = 12;
    rName.clear();
    while (p < query.size()) {
        const unsigned len = static_cast<uint8_t>(query[p]);
        if (len == 0) {
            break;
        }
        // A plain label has at most 63 bytes; larger values include compression pointers, which
        // are not followed here. The second test keeps the label inside the datagram.
        if (len > 63 || p + 1 + len > query.size()) {
            return false;
        }
        if (!rName.empty()) {
            rName += '.';
        }
        rName += query.substr(p + 1, len);
        p += 1 + len;
    }
    // p stands on the closing zero byte, and that byte, the type and the class take 5 bytes. For
    // "a.test" p is 19, so 24 bytes are needed and rWire gets 12. A name that ran off the end
    // without its zero byte fails here too.
    if (p + 5 > query.size()) {
        return false;
    }
    rWire = query.substr(12, p + 5 - 12);
    return true;
}

// questionWire holds `questions` questions; a query has QR clear.
std::string reply(const std::string& id, const std::string& questionWire, const DnsStandInScript& script,
                  bool query = false, unsigned questions = 1)
{
    std::string m = id;
    // 0x81 is QR with RD, 0x01 is RD alone. The next byte sets RA and keeps the low four bits of
    // rcode, so 3 gives 0x83.
    m += static_cast<char>(query ? 0x01 : 0x81);
    m += static_cast<char>(0x80 | (script.rcode & 0x0F));
    m += u16(questions) + u16(static_cast<unsigned>(script.records.size())) + u16(0) + u16(0);
    m += questionWire;
    for (const DnsStandInRecord& r : script.records) {
        // 0xC00C is a compression pointer to offset 12, where the question's name lies when a
        // question was written.
        m += r.owner.empty() ? std::string("\xC0\x0C", 2) : labels(r.owner);
        m += u16(r.type) + u16(1) + u32(r.ttl) + u16(static_cast<unsigned>(r.rdata.size())) + r.rdata;
    }
    return m;
}

}  // namespace

// inet_pton already writes network order, so the bytes serve as RDATA unchanged. Text that is
// neither IPv4 nor IPv6 gives an empty string.
std::string dnsAddressBytes(const std::string& address)
{
    in6_addr v6;
    in_addr v4;
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
        return std::string(reinterpret_cast<const char*>(&v4), 4);
    }
    if (inet_pton(AF_INET6, address.c_str(), &v6) == 1) {
        return std::string(reinterpret_cast<const char*>(&v6), 16);
    }
    return std::string();
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed again, so the port is not reserved for the caller; 0 means failure.
uint16_t freeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
        port = ntohs(a.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

DnsStandIn::~DnsStandIn() { stop(); }

bool DnsStandIn::start(const std::string& address, uint16_t port)
{
    m_address = address;
    m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    // The thread starts only once all of these succeed, so run() can rely on both descriptors.
    // After a failure stop() closes whatever was opened.
    if (m_fd < 0 || inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        stop();
        return false;
    }
    m_thread = std::thread([this] { run(); });
    return true;
}

// The join comes before the closes because run() polls and sends on these descriptors until it
// returns. A second call finds no joinable thread and descriptors of -1, and does nothing.
void DnsStandIn::stop()
{
    if (m_thread.joinable()) {
        const char b = 1;
        (void)!write(m_stopPipe[1], &b, 1);
        m_thread.join();
    }
    for (int* fd : {&m_fd, &m_stopPipe[0], &m_stopPipe[1]}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

void DnsStandIn::setScript(const DnsStandInScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = script;
}

void DnsStandIn::setScript(const std::string& name, const DnsStandInScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[name] = script;
}

// Typed entries share the map with plain names: key() makes "host.test/28", which scriptFor()
// looks up first.
void DnsStandIn::setScript(const std::string& name, uint16_t type, const DnsStandInScript& script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scripts[key(name, type)] = script;
}

size_t DnsStandIn::datagrams(const std::string& name, uint16_t type) const
{
    return datagrams(key(name, type));
}

// Includes datagrams whose question could not be parsed, which no per-name count shows.
size_t DnsStandIn::datagrams() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_total;
}

// Names match byte for byte as they came in the query, so letter case matters. A name not seen yet
// gives 0.
size_t DnsStandIn::datagrams(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_counts.find(name);
    return it == m_counts.end() ? 0 : it->second;
}

// Returns a copy, so run() can go on using the script after the lock is released, even if the test
// replaces it meanwhile.
DnsStandInScript DnsStandIn::scriptFor(const std::string& name, uint16_t type) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_scripts.find(key(name, type));
    if (it == m_scripts.end()) {
        it = m_scripts.find(name);
    }
    return it == m_scripts.end() ? m_default : it->second;
}

void DnsStandIn::run()
{
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        // Checked before the socket, so a stop leaves queries still waiting unanswered.
        if (fds[1].revents != 0) {
            return;
        }
        char buffer[2048];
        sockaddr_storage from;
        socklen_t fromLen = sizeof from;
        const ssize_t n = recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n <= 0) {
            continue;
        }
        const std::string query(buffer, static_cast<size_t>(n));
        std::string wire;
        std::string name;
        const bool ok = question(query, wire, name);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_total;
            // The question ends in two bytes of type and two of class, so the type sits at size -
            // 4 and size - 3. An AAAA query for host.test raises both "host.test" and
            // "host.test/28".
            if (ok) {
                ++m_counts[name];
                ++m_counts[key(name, static_cast<uint16_t>((static_cast<uint8_t>(wire[wire.size() - 4]) << 8) |
                                                           static_cast<uint8_t>(wire[wire.size() - 3])))];
            }
        }
        if (!ok) {
            continue;
        }
        const uint16_t type = static_cast<uint16_t>((static_cast<uint8_t>(wire[wire.size() - 4]) << 8) |
                                                    static_cast<uint8_t>(wire[wire.size() - 3]));
        const DnsStandInScript script = scriptFor(name, type);
        // The query has been counted by now, so a test can still see retries that got no answer.
        if (script.act == DnsStandInScript::Silent) {
            continue;
        }
        if (script.delayMs != 0) {
            pollfd stopFd = {m_stopPipe[0], POLLIN, 0};
            // Waiting on the stop pipe instead of sleeping lets stop() cut the delay short. Other
            // queries stay queued in the socket meanwhile.
            if (poll(&stopFd, 1, static_cast<int>(script.delayMs)) > 0) {
                return;
            }
        }
        auto send = [&](const std::string& m) {
            sendto(m_fd, m.data(), m.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        };
        const std::string id = query.substr(0, 2);
        // Decoys report success and carry one A record with a fixed address, whatever the script
        // holds, so a client that accepted one gives itself away by that address.
        DnsStandInScript forged = script;
        forged.rcode = 0;
        forged.records = {DnsStandInRecord{1, 300, dnsAddressBytes("192.0.2.66"), ""}};
        if (script.wrongIdFirst) {
            // XOR with nonzero constants changes both bytes, so this id can't equal the query's.
            const std::string otherId{static_cast<char>(id[0] ^ 0x5A), static_cast<char>(id[1] ^ 0xA5)};
            send(reply(otherId, wire, forged));
        }
        if (script.wrongQuestionFirst) {
            std::string otherQuestion = labels("forged." + name) + wire.substr(wire.size() - 4);
            send(reply(id, otherQuestion, forged));
        }
        if (script.wrongTypeFirst) {
            // The same id and name, the question of an A query: the reply an
            // A query would get.
            std::string otherType = wire;
            // An A query (1) is turned into AAAA (28) and any other type into A, so the type
            // always differs. Both codes fit the low byte, hence the zero above it.
            otherType[wire.size() - 4] = 0;
            otherType[wire.size() - 3] = type == 1 ? 28 : 1;
            send(reply(id, otherType, forged));
        }
        if (script.queryFirst) {
            send(reply(id, wire, forged, true));
        }
        if (script.longerNameFirst) {
            // Its answer is owned by the queried name itself.
            DnsStandInScript owned = forged;
            // Without an explicit owner the answer would point at offset 12, which holds the
            // longer name in this reply.
            owned.records[0].owner = name;
            send(reply(id, labels(name + ".evil") + wire.substr(wire.size() - 4), owned));
        }
        if (script.twoQuestionsFirst) {
            send(reply(id, wire + labels("other.test") + wire.substr(wire.size() - 4), forged, false, 2));
        }
        if (script.otherClassFirst) {
            std::string chaos = wire;
            chaos[wire.size() - 2] = 0;
            chaos[wire.size() - 1] = 3;
            send(reply(id, chaos, forged));
        }
        if (script.emptyFirst) {
            sendto(m_fd, "", 0, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
        }
        if (script.unquestionedAnswerFirst) {
            DnsStandInScript owned = forged;
            // With no question there is no name at offset 12 to point to, so the owner is spelled
            // out.
            owned.records[0].owner = name;
            send(reply(id, std::string(), owned, false, 0));
        }
        if (script.withoutQuestion) {
            send(reply(id, std::string(), script, false, 0));
        } else {
            send(reply(id, wire, script));
        }
    }
}

}  // namespace testsupport
