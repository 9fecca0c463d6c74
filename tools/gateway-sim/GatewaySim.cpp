/*
 * Carries a connection from accept to close. start must succeed before run; run hands each
 * accepted socket to a thread in serve, which either plays a handshake fault or loops through
 * readRequest and answer until keepAlive turns false or reading fails. answer picks the scripted
 * reply for the path and its count, and logs the request before sending. Threads share the path
 * counts and token progress under m_countLock, the thread and socket lists under m_threadLock, and
 * the stop descriptor, which is never read, so its readiness reaches every waiting thread.
 */
#include "GatewaySim.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "AggAuthFlow.h"
#include "PostureWait.h"

namespace gatewaysim {

namespace {

// Tested before each further read, so the buffer can pass it by one 16384-byte read; a header that
// ends inside that last read is still taken.
const size_t kMaxHeaderBytes = 64 * 1024;
const size_t kMaxBodyBytes = 8 * 1024 * 1024;

// Returns -1 for text outside the four listed versions, which prepareTls turns into a start error.
int protocolVersion(const std::string& text)
{
    if (text == "1.0") return TLS1_VERSION;
    if (text == "1.1") return TLS1_1_VERSION;
    if (text == "1.2") return TLS1_2_VERSION;
    if (text == "1.3") return TLS1_3_VERSION;
    return -1;
}

// Reports the oldest queued error and drops the rest, because OpenSSL's queue is kept per thread
// and leftovers would be blamed on a later failure. An empty queue gives "no detail".
std::string openSslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "no detail";
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Used when the scenario gives no reason of its own; a status outside the list still gets a
// non-empty phrase.
std::string reasonText(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

bool iequals(const std::string& a, const std::string& b)
{
    // The size test comes first because std::equal reads as many characters from b as a has. The
    // unsigned char casts matter: std::tolower is undefined for other negative values than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) {
        return std::string();
    }
    // For "  a b " the first kept index is 2 and the last is 4, so the length is 4 - 2 + 1 = 3.
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

}  // namespace

// State of one accepted socket, created by run and deleted at the end of serve; after the
// hand-over only that thread uses it. ssl stays null on a plain connection, which is how readSome,
// sendAll and waitReadable choose their path.
struct GatewaySim::Connection {
    unsigned long id = 0;
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;  // bytes read and not yet used
    bool keepAlive = true;
    bool reset = false;  // ends with a reset: nothing more is written
    std::string tlsVersion;
    std::string cipher;
    // Stays empty when no certificate was presented; answerCertRequest relies on that.
    std::string clientSubject;
};

// Keeps references only, so the scenario and the log must outlive this object.
GatewaySim::GatewaySim(const Scenario& scenario, RequestLog& log) : m_scenario(scenario), m_log(log) {}

// run must have returned first, since connection threads use the context and have to be joined.
// SSL_CTX_free accepts null, as after a plain HTTP start.
GatewaySim::~GatewaySim()
{
    if (m_listenFd >= 0) {
        close(m_listenFd);
    }
    SSL_CTX_free(m_pCtx);
}

// Builds the one context that all connections share. On failure the half-built context stays in
// m_pCtx for the destructor to free.
bool GatewaySim::prepareTls(std::string& error)
{
    const TlsSettings& t = m_scenario.tls;
    m_pCtx = SSL_CTX_new(TLS_server_method());
    if (m_pCtx == nullptr) {
        error = "SSL_CTX_new: " + openSslError();
        return false;
    }
    // Set before certificate and ciphers are loaded, because the level decides which key sizes and
    // algorithms OpenSSL accepts there. A negative value keeps the library's default.
    if (t.securityLevel >= 0) {
        SSL_CTX_set_security_level(m_pCtx, t.securityLevel);
    }
    const int minVersion = protocolVersion(t.minVersion);
    const int maxVersion = protocolVersion(t.maxVersion);
    if (minVersion < 0 || maxVersion < 0 || SSL_CTX_set_min_proto_version(m_pCtx, minVersion) != 1 ||
        SSL_CTX_set_max_proto_version(m_pCtx, maxVersion) != 1) {
        error = "tls versions: " + t.minVersion + " to " + t.maxVersion;
        return false;
    }
    // The last check finds a key that belongs to another certificate at start rather than at the
    // first handshake.
    if (SSL_CTX_use_certificate_chain_file(m_pCtx, t.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_pCtx, t.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(m_pCtx) != 1) {
        error = "certificate or key: " + openSslError();
        return false;
    }
    // An empty setting skips its call and leaves OpenSSL's default list in place.
    if ((!t.ciphers.empty() && SSL_CTX_set_cipher_list(m_pCtx, t.ciphers.c_str()) != 1) ||
        (!t.ciphersuites.empty() && SSL_CTX_set_ciphersuites(m_pCtx, t.ciphersuites.c_str()) != 1) ||
        (!t.sigalgs.empty() && SSL_CTX_set1_sigalgs_list(m_pCtx, t.sigalgs.c_str()) != 1) ||
        (!t.clientSigalgs.empty() && SSL_CTX_set1_client_sigalgs_list(m_pCtx, t.clientSigalgs.c_str()) != 1)) {
        error = "cipher or signature-algorithm list: " + openSslError();
        return false;
    }
    if (!t.clientCaFile.empty()) {
        // These names are sent to the client as the acceptable issuers; the same file is loaded
        // again as the CA store that its certificate is verified against.
        STACK_OF(X509_NAME)* pNames = SSL_load_client_CA_file(t.clientCaFile.c_str());
        if (pNames == nullptr || SSL_CTX_load_verify_locations(m_pCtx, t.clientCaFile.c_str(), nullptr) != 1) {
            error = "client CA file: " + openSslError();
            sk_X509_NAME_pop_free(pNames, X509_NAME_free);
            return false;
        }
        // The context takes ownership of pNames here, so it is freed by hand only on the failure
        // path above.
        SSL_CTX_set_client_CA_list(m_pCtx, pNames);
        // With the deferred setting no certificate is asked for yet; serve turns that on per
        // connection once a request document has gone out.
        if (!t.clientCaAfterCertRequest) {
            SSL_CTX_set_verify(m_pCtx, SSL_VERIFY_PEER | (t.requireClientCert ? SSL_VERIFY_FAIL_IF_NO_PEER_CERT : 0),
                               nullptr);
        }
    }
    // Together these leave no session to resume, so a new connection goes through a full
    // handshake, where a certificate can be asked for and read.
    SSL_CTX_set_session_cache_mode(m_pCtx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_options(m_pCtx, SSL_OP_NO_TICKET);
    return true;
}

bool GatewaySim::start(uint16_t port, std::string& error)
{
    if (!m_scenario.plainHttp && !prepareTls(error)) {
        return false;
    }
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    // getsockname overwrites address with the bound one, so for port 0 m_port ends up as the port
    // the system picked.
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        error = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
        return false;
    }
    m_port = ntohs(address.sin_port);
    return true;
}

void GatewaySim::run(int stopFd)
{
    // Set before any connection thread exists, so those threads can read it without a lock.
    m_stopFd = stopFd;
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Tested before accept, so a stop wins over a connection that is waiting at the same
        // moment.
        if (fds[1].revents != 0) {
            break;
        }
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int noDelay = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        Connection* pConnection = new Connection;
        pConnection->id = ++m_connections;
        pConnection->fd = fd;
        // The descriptor is listed before its thread starts, and the lock covers both steps, so
        // serve cannot try to unlist it before it was added.
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_openFds.push_back(fd);
        m_threads.emplace_back(&GatewaySim::serve, this, pConnection);
    }
    {
        // Wake every connection thread: their sockets end, their loops see it.
        std::lock_guard<std::mutex> guard(m_threadLock);
        // The sockets are only shut down here; each thread still owns its descriptor and closes it
        // in serve.
        for (int fd : m_openFds) {
            shutdown(fd, SHUT_RDWR);
        }
    }
    // Joined without the lock, because a finishing serve needs m_threadLock to unlist its socket
    // and the two would deadlock.
    for (std::thread& t : m_threads) {
        t.join();
    }
}

void GatewaySim::resetConnection(Connection& c)
{
    // A zero linger time makes the coming close a reset.
    linger immediate = {1, 0};
    setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &immediate, sizeof immediate);
    // Tells serve to skip SSL_shutdown, which would write a close alert before the reset.
    c.reset = true;
}

// Returns false alike for a timeout, a poll failure and a stop; a timeout of -1 waits without
// limit. True may also mean that the peer closed, which the read that follows reports.
bool GatewaySim::waitReadable(Connection& c, int timeoutMs)
{
    // Bytes OpenSSL has already decrypted are invisible to poll, so waiting on the socket could
    // hang with a request in hand.
    if (c.ssl != nullptr && SSL_pending(c.ssl) > 0) {
        return true;
    }
    pollfd fds[2] = {{c.fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
    const int rc = poll(fds, 2, timeoutMs);
    return rc > 0 && fds[1].revents == 0;
}

// Returns the byte count, or zero or less at the end of the stream or on an error; callers treat
// both as the end.
int GatewaySim::readSome(Connection& c, char* pBuffer, int size)
{
    if (c.ssl != nullptr) {
        return SSL_read(c.ssl, pBuffer, size);
    }
    ssize_t n;
    while ((n = recv(c.fd, pBuffer, static_cast<size_t>(size), 0)) < 0 && errno == EINTR) {
    }
    return static_cast<int>(n);
}

bool GatewaySim::sendAll(Connection& c, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // Pieces of at most 1 MiB keep the length within the int that SSL_write takes; a short
        // write just moves done on by what was sent.
        const int chunk = static_cast<int>(std::min<size_t>(bytes.size() - done, 1 << 20));
        const int n = c.ssl != nullptr ? SSL_write(c.ssl, bytes.data() + done, chunk)
                                       : static_cast<int>(send(c.fd, bytes.data() + done, chunk, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Owns pConnection and its descriptor. The order of the tests matters: a handshake fault is
// skipped for plain HTTP, while the garbage setting is tested before plain HTTP and so applies
// there too.
void GatewaySim::serve(Connection* pConnection)
{
    Connection& c = *pConnection;
    const std::string& fault = m_scenario.tls.handshakeFault;
    if (!fault.empty() && !m_scenario.plainHttp) {
        // Waits up to two seconds for the client's first bytes, so that the fault hits a handshake
        // already begun; it follows even if nothing arrives.
        waitReadable(c, 2000);
        m_log.event(c.id, "handshake_fault", fault);
        // A fault name other than the two below just closes the connection.
        if (fault == "reset") {
            resetConnection(c);
        } else if (fault == "stall") {
            // Held until the client gives up or the simulator stops.
            char sink[4096];
            while (waitReadable(c, -1) && recv(c.fd, sink, sizeof sink, 0) > 0) {
            }
        }
    } else if (m_scenario.tls.garbageInsteadOfTls) {
        static const char kJunk[] = "HTTP/1.0 200 OK garbage where a TLS record belongs\r\n\r\n\x01\x02\x03";
        waitReadable(c, 2000);
        (void)!write(c.fd, kJunk, sizeof kJunk - 1);
        m_log.event(c.id, "garbage", "sent junk instead of a handshake");
    } else if (m_scenario.plainHttp) {
        serveRequests(c);
    } else {
        c.ssl = SSL_new(m_pCtx);
        SSL_set_fd(c.ssl, c.fd);
        // The flag belongs to the whole server: once one connection got the request document,
        // later ones are asked for a certificate. Without the fail-if-missing bit a client may
        // still decline.
        if (m_scenario.tls.clientCaAfterCertRequest && m_certRequestSent) {
            SSL_set_verify(c.ssl, SSL_VERIFY_PEER, nullptr);
        }
        if (SSL_accept(c.ssl) != 1) {
            m_log.event(c.id, "handshake_failed", openSslError());
        } else {
            c.tlsVersion = SSL_get_version(c.ssl);
            c.cipher = SSL_get_cipher_name(c.ssl);
            // The get0 call lends its pointer, so the certificate is not freed here. A subject too
            // long for the buffer is cut.
            if (X509* pPeer = SSL_get0_peer_certificate(c.ssl)) {
                char name[512];
                X509_NAME_oneline(X509_get_subject_name(pPeer), name, sizeof name);
                c.clientSubject = name;
            }
            serveRequests(c);
            if (!c.reset) {
                SSL_shutdown(c.ssl);
            }
        }
        // Frees the TLS state but leaves the descriptor open, since SSL_set_fd does not hand over
        // its ownership.
        SSL_free(c.ssl);
    }
    {
        // Unlisting and closing share one lock: once closed, the number can be reused by a new
        // accept, and run would otherwise shut down the wrong socket.
        std::lock_guard<std::mutex> guard(m_threadLock);
        m_openFds.erase(std::remove(m_openFds.begin(), m_openFds.end(), c.fd), m_openFds.end());
        close(c.fd);
    }
    ERR_clear_error();
    delete pConnection;
}

void GatewaySim::serveRequests(Connection& c)
{
    while (c.keepAlive) {
        RequestRecord record;
        std::string error;
        if (!readRequest(c, record, error)) {
            // An empty error marks a quiet end, such as a client closing between requests or a
            // stop, and is not logged.
            if (!error.empty()) {
                m_log.event(c.id, "bad_request", error);
            }
            break;
        }
        answer(c, record);
    }
}

// Reads exactly one request. False means the connection is finished. Refusals are sent from here
// as fixed responses and never reach answer, so they appear in the log only as events.
bool GatewaySim::readRequest(Connection& c, RequestRecord& record, std::string& error)
{
    size_t headerEnd;
    while ((headerEnd = c.buffer.find("\r\n\r\n")) == std::string::npos) {
        if (c.buffer.size() > kMaxHeaderBytes) {
            error = "request header too large";
            sendAll(c, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        if (!waitReadable(c, -1)) {
            return false;
        }
        char chunk[16384];
        const int n = readSome(c, chunk, sizeof chunk);
        if (n <= 0) {
            if (!c.buffer.empty()) {
                error = "connection ended inside a request header";
            }
            return false;
        }
        c.buffer.append(chunk, static_cast<size_t>(n));
    }
    const std::string head = c.buffer.substr(0, headerEnd);
    // The extra 4 drops the blank-line marker; what remains is the start of the body or of a
    // following request.
    c.buffer.erase(0, headerEnd + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    // The first and last space delimit the target: "GET /a?b=1 HTTP/1.1" has them at 3 and 10,
    // giving the target "/a?b=1" and the path "/a". With a single space both are equal and the
    // line is refused.
    const size_t sp1 = requestLine.find(' ');
    const size_t sp2 = requestLine.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1 || requestLine.compare(sp2 + 1, 5, "HTTP/") != 0) {
        error = "malformed request line";
        sendAll(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    record.method = requestLine.substr(0, sp1);
    std::string target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t query = target.find('?');
    record.hasQuery = query != std::string::npos;
    record.target = target;
    record.path = target.substr(0, query);
    const bool http10 = requestLine.compare(sp2 + 1, std::string::npos, "HTTP/1.0") == 0;

    long long contentLength = 0;
    bool chunked = false;
    // HTTP/1.0 closes by default and other versions stay open; a Connection header below overrides
    // either.
    c.keepAlive = !http10;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        // The last header has no line ending left in head, so it runs to the end; pos then steps
        // past the size and the loop stops.
        size_t next = head.find("\r\n", pos);
        if (next == std::string::npos) {
            next = head.size();
        }
        const std::string line = head.substr(pos, next - pos);
        pos = next + 2;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            error = "malformed header line";
            sendAll(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        const std::string name = line.substr(0, colon);
        const std::string value = trim(line.substr(colon + 1));
        record.headers.emplace_back(name, value);
        if (iequals(name, "Content-Length")) {
            // At most ten digits keep std::stoll from overflowing: 9999999999 fits in long long
            // and is then refused by the size limit below.
            if (value.empty() || value.size() > 10 || value.find_first_not_of("0123456789") != std::string::npos) {
                error = "bad Content-Length";
                sendAll(c, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                return false;
            }
            contentLength = std::stoll(value);
        } else if (iequals(name, "Transfer-Encoding")) {
            chunked = true;
        } else if (iequals(name, "Connection")) {
            c.keepAlive = !iequals(value, "close");
        } else if (iequals(name, "Expect") && iequals(value, "100-continue")) {
            // A client that sends this may hold its body back until told to go on, and the body
            // loop below would wait for it.
            sendAll(c, "HTTP/1.1 100 Continue\r\n\r\n");
        }
    }
    // The body reader only counts bytes, so chunk framing left in the buffer would be parsed as
    // the next request.
    if (chunked) {
        error = "chunked request bodies are not served";
        sendAll(c, "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    if (contentLength > static_cast<long long>(kMaxBodyBytes)) {
        error = "request body too large";
        sendAll(c, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // The header reads may already have brought in part of the body, so only the shortfall is
    // read.
    while (c.buffer.size() < static_cast<size_t>(contentLength)) {
        if (!waitReadable(c, -1)) {
            return false;
        }
        char chunk[16384];
        const int n = readSome(c, chunk, sizeof chunk);
        if (n <= 0) {
            error = "connection ended inside a request body";
            return false;
        }
        c.buffer.append(chunk, static_cast<size_t>(n));
    }
    record.body = c.buffer.substr(0, static_cast<size_t>(contentLength));
    c.buffer.erase(0, static_cast<size_t>(contentLength));
    return true;
}

// The returned reference points into m_scenario. rCount is this request's number for its path,
// starting at 1, and is counted for unlisted paths too.
const Answer& GatewaySim::pick(const std::string& path, unsigned long& rCount)
{
    std::lock_guard<std::mutex> guard(m_countLock);
    rCount = ++m_pathCounts[path];
    auto it = m_scenario.paths.find(path);
    if (it == m_scenario.paths.end()) {
        return m_scenario.fallback;
    }
    const std::vector<Answer>& answers = it->second;
    // The last answer repeats: with two answers, requests 1, 2 and 3 get indexes 0, 1 and 1. A
    // listed path needs at least one answer.
    return answers[std::min<size_t>(rCount, answers.size()) - 1];
}

// Completes the record, then plays the scripted action. Actions that break the connection return
// early; the others shape the status, headers and body of the common response built at the end.
void GatewaySim::answer(Connection& c, RequestRecord& record)
{
    record.sequence = ++m_sequence;
    record.connection = c.id;
    record.tlsVersion = c.tlsVersion;
    record.cipher = c.cipher;
    record.clientCertSubject = c.clientSubject;
    const Answer& a = pick(record.path, record.pathCount);
    // Sleeps only this connection's thread. The sequence number is already taken, so log lines can
    // appear out of sequence order.
    if (a.delayMs != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(a.delayMs));
    }

    // No HTTP byte is sent; clearing keepAlive ends serveRequests, and serve closes the socket.
    if (a.action == "empty") {
        record.answered = "empty";
        m_log.request(record);
        c.keepAlive = false;
        return;
    }
    if (a.action == "reset") {
        record.answered = "reset";
        m_log.request(record);
        resetConnection(c);
        c.keepAlive = false;
        return;
    }
    if (a.action == "cut_body" || a.action == "stall_body") {
        record.answered = a.action;
        m_log.request(record);
        // Announces 1024 bytes and delivers 512. cut_body then closes, while stall_body keeps the
        // connection open and discards what the client sends.
        const std::string half(512, 'a');
        sendAll(c, "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nX-Aggregate-Auth: 1\r\nContent-Length: " +
                       std::to_string(half.size() * 2) + "\r\n\r\n" + half);
        char sink[4096];
        while (a.action == "stall_body" && waitReadable(c, -1) && readSome(c, sink, sizeof sink) > 0) {
        }
        c.keepAlive = false;
        return;
    }
    if (a.action == "stall") {
        record.answered = "stall";
        m_log.request(record);
        // Hold the connection, answering nothing, until the client gives up
        // or the simulator stops.
        char sink[4096];
        while (waitReadable(c, -1) && readSome(c, sink, sizeof sink) > 0) {
        }
        c.keepAlive = false;
        return;
    }

    std::string body = a.body;
    // The file is read anew for each request and replaces the inline body; one that cannot be
    // opened gives an empty body.
    if (!a.bodyFile.empty()) {
        std::ifstream in(a.bodyFile, std::ios::binary);
        body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<std::pair<std::string, std::string>> headers = a.headers;
    std::string contentType = a.contentType;
    int status = a.status;
    if (a.action == "posture_wait") {
        // A redirect to the gateway's page says the posture token is valid.
        const bool valid = postureTokenValid(m_scenario.auth, record);
        status = valid ? 302 : 200;
        if (valid) {
            headers.emplace_back("Location", "/");
        } else {
            body = "<html><body>Waiting for the posture assessment.</body></html>";
        }
    }
    record.answered = std::to_string(status);
    if (a.action == "aggauth") {
        AggAuthAnswer agg;
        if (answerCertRequest(m_scenario.auth, record.body, c.clientSubject, agg)) {
            // The login form that answers a certificate reply is not recorded, only the two
            // request documents.
            if (agg.outcome != "multiple-cert-reply") {
                record.sentBody = agg.body;  // what a signature covers
            }
            if (agg.outcome == "client-cert-request") {
                m_certRequestSent = true;
            }
        } else {
            // The token progress is shared by all connections, so the lock covers the whole call.
            std::lock_guard<std::mutex> guard(m_countLock);
            agg = answerAggAuth(m_scenario.auth, record.body, m_tokenProgress);
        }
        body = agg.body;
        headers.insert(headers.end(), agg.headers.begin(), agg.headers.end());
        contentType = "text/xml";
        record.answered += " " + agg.outcome;
    } else if (a.action == "malformed_xml") {
        body = malformedAggAuthDocument();
        contentType = "text/xml";
        record.answered += " malformed_xml";
    } else if (a.action == "error") {
        body = aggAuthErrorDocument();
        contentType = "text/xml";
        record.answered += " error";
    } else if (a.action == "posture_wait") {
        record.answered += status == 302 ? " posture-valid" : " posture-pending";
    }
    // Logged before sending, so a client that has its answer already finds the request in the log.
    m_log.request(record);

    std::string response = "HTTP/1.1 " + std::to_string(status) + " " +
                           (a.reason.empty() ? reasonText(status) : a.reason) + "\r\n";
    if (a.gatewayMarker) {
        response += "X-Brisvane-Version: 1\r\n";
    }
    if (!a.location.empty()) {
        // "{port}" stands for the simulator's own port, which a scenario
        // written before the start cannot know: redirects to another name of
        // this server need it.
        std::string location = a.location;
        // The search resumes at the replaced spot; the digits put there hold no placeholder, so
        // the loop ends.
        for (size_t at = location.find("{port}"); at != std::string::npos; at = location.find("{port}", at)) {
            location.replace(at, 6, std::to_string(m_port));
        }
        response += "Location: " + location + "\r\n";
    }
    if (a.action == "huge_header") {
        response += "X-Filler: " + std::string(a.hugeHeaderBytes, 'a') + "\r\n";
    }
    for (const auto& header : headers) {
        response += header.first + ": " + header.second + "\r\n";
    }
    if (!body.empty() || status >= 200) {
        response += "Content-Type: " + contentType + "\r\n";
    }
    const bool head = record.method == "HEAD";
    // sendFiller adds its own length or chunked header, so this must come before Content-Length is
    // appended.
    if (a.action == "filler") {
        sendFiller(c, response, a.fillerBytes, a.close);
        return;
    }
    response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (a.close || !c.keepAlive) {
        response += "Connection: close\r\n";
        c.keepAlive = false;
    }
    response += "\r\n";
    // A HEAD request gets the length the body would have, but not the body.
    if (!head) {
        response += body;
    }
    if (!sendAll(c, response)) {
        c.keepAlive = false;
    }
}

void GatewaySim::sendFiller(Connection& c, std::string response, long long bytes, bool close)
{
    const std::string chunk(65536, 'a');
    if (bytes >= 0) {
        response += "Content-Length: " + std::to_string(bytes) + "\r\n";
    } else {
        response += "Transfer-Encoding: chunked\r\n";
    }
    if (close || !c.keepAlive) {
        response += "Connection: close\r\n";
        c.keepAlive = false;
    }
    response += "\r\n";
    if (!sendAll(c, response)) {
        c.keepAlive = false;
        return;
    }
    if (bytes >= 0) {
        // A count of 100000, for example, goes out as 65536 and then 34464 bytes.
        for (long long left = bytes; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<long long>(left, static_cast<long long>(chunk.size())));
            if (!sendAll(c, chunk.substr(0, n))) {
                c.keepAlive = false;
                return;
            }
            left -= static_cast<long long>(n);
        }
        return;
    }
    // Without end: only the client's leaving stops it.
    char size[16];
    // Chunk sizes are written in hexadecimal, so 65536 becomes "10000".
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    const std::string piece = size + chunk + "\r\n";
    // A stop ends this too, as run shuts the socket down and the next send fails. No final
    // zero-size chunk is sent, so the connection cannot be reused.
    while (sendAll(c, piece)) {
    }
    c.keepAlive = false;
}

}  // namespace gatewaysim
