/*
 * Serves HTTP for tests from one background thread, which takes a connection, reads one request,
 * sends one answer and closes before it accepts the next. The answer is assembled in two steps: a
 * script set for the operation supplies status, body or misbehaviour, and whatever it leaves unset
 * comes from the configured bytes or from the ScepCa. The test's thread changes settings and
 * copies the recorded requests under the same mutex the server thread uses. Shutdown goes through
 * a pipe that is polled beside the sockets, so a wait for a client ends as soon as stop() writes
 * to it.
 */
#include "support/ScepResponder.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

namespace testsupport {

namespace {

// -1 marks a character that is no hex digit, which lets urlDecode tell a real escape from a stray
// percent sign. For example 'b' gives 1 + 10 = 11.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Turns "%2B" into 2 * 16 + 11 = 43, a plus sign. A literal '+' stays a plus instead of becoming a
// space, because base64 text uses it as a digit. An incomplete or malformed escape is copied
// through unchanged.
std::string urlDecode(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

Bytes base64Decode(const std::string& text)
{
    BIO* b64 = BIO_new(BIO_f_base64());
    // The memory BIO reads the string in place, so text has to outlive the loop below. Once
    // pushed, both BIOs form one chain and BIO_free_all releases them together.
    BIO* mem = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    BIO_push(b64, mem);
    Bytes out;
    unsigned char chunk[4096];
    int n;
    while ((n = BIO_read(b64, chunk, sizeof chunk)) > 0) {
        out.insert(out.end(), chunk, chunk + n);
    }
    BIO_free_all(b64);
    return out;
}

// Returns the value still URL-coded; an absent name and an empty value both give an empty string.
// In "operation=PKIOperation&message=abc" the first pair ends at 22, so the second search starts
// at 23.
std::string queryValue(const std::string& query, const std::string& name)
{
    size_t pos = 0;
    while (pos <= query.size()) {
        size_t end = query.find('&', pos);
        if (end == std::string::npos) {
            end = query.size();
        }
        const std::string pair = query.substr(pos, end - pos);
        // Comparing with the '=' included keeps a longer parameter name that merely starts with
        // this one from matching.
        if (pair.compare(0, name.size() + 1, name + "=") == 0) {
            return pair.substr(name.size() + 1);
        }
        pos = end + 1;
    }
    return std::string();
}

bool sendAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        // MSG_NOSIGNAL turns a client that has already closed into an error return; a SIGPIPE
        // would end the whole test process. send may also take only part of the data, hence the
        // loop.
        const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads it
// back. The thread starts last, in the body, because it uses the listener, the pipe and members
// declared after m_thread.
ScepResponder::ScepResponder(ScepCa& ca) : m_ca(ca)
{
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 16) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("ScepResponder: cannot listen");
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

ScepResponder::~ScepResponder()
{
    // The thread must be joined before the descriptors are closed, since it polls them until it
    // ends.
    stop();
    close(m_listen);
    close(m_stopPipe[0]);
    close(m_stopPipe[1]);
}

// Can be called again, as the destructor does after a test's own call: the exchange lets one byte
// be written and a joined thread is not joined twice. The byte is never read, so the pipe stays
// readable and every later poll in the thread sees the stop.
void ScepResponder::stop()
{
    if (!m_stopped.exchange(true)) {
        const char byte = 1;
        (void)!write(m_stopPipe[1], &byte, 1);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::string ScepResponder::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

void ScepResponder::setCaps(const std::string& words)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_caps = words;
}

void ScepResponder::setCaCertForm(CaCertForm form)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_caCertForm = form;
}

void ScepResponder::setNextCaCert(const Bytes& der)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_nextCaCert = der;
}

void ScepResponder::setCrl(const Bytes& der)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_crl = der;
}

// Replaces an earlier script for the same operation. A count of zero or below means no limit,
// since answerFor counts down positive values alone.
void ScepResponder::answerWith(const std::string& operation, const ScepHttpAnswer& answer, int times)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_scripts[operation] = Scripted{answer, times};
}

std::vector<ScepHttpRequest> ScepResponder::requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

std::vector<std::string> ScepResponder::operations() const
{
    std::vector<std::string> out;
    // Works on the copy requests() returns. Taking m_lock here as well would deadlock, because the
    // mutex is not recursive.
    for (const ScepHttpRequest& request : requests()) {
        out.push_back(request.operation);
    }
    return out;
}

// With fd -1 this is a pause of waitMs that a stop can cut short; waitMs -1 waits without limit.
// False covers readable data, a timeout and a poll error alike, and a stop wins when both
// descriptors are ready.
bool ScepResponder::stopping(int fd, int waitMs)
{
    pollfd fds[2] = {{m_stopPipe[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int rc = poll(fds, fd >= 0 ? 2 : 1, waitMs);
    return rc > 0 && (fds[0].revents & POLLIN) != 0;
}

void ScepResponder::serve()
{
    for (;;) {
        pollfd fds[2] = {{m_stopPipe[0], POLLIN, 0}, {m_listen, POLLIN, 0}};
        // After EINTR the revents still hold their initial zeros, so the checks below fall through
        // to another poll.
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            return;
        }
        if ((fds[1].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            handle(fd);
            close(fd);
        }
    }
}

// Collects bytes until the header block and the announced body are in. With 120 bytes of header
// and a Content-Length of 300 it stops at 420 or more. It returns false, and the request goes
// unrecorded, if the client closes early or the server is stopping.
bool ScepResponder::readRequest(int fd, ScepHttpRequest& request)
{
    std::string& raw = request.raw;
    size_t headerEnd = std::string::npos;
    size_t wanted = 0;
    char chunk[8192];
    for (;;) {
        if (headerEnd == std::string::npos) {
            // The whole buffer is searched again after each recv, so a blank line split between
            // two reads is still found.
            headerEnd = raw.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                headerEnd += 4;
                const size_t at = raw.find("Content-Length: ");
                // The position check keeps the same words inside a body from counting as a header;
                // 16 is the length of "Content-Length: ". Without the header the body is taken as
                // empty.
                wanted = at != std::string::npos && at < headerEnd ? std::stoul(raw.substr(at + 16)) : 0;
            }
        }
        if (headerEnd != std::string::npos && raw.size() >= headerEnd + wanted) {
            break;
        }
        if (stopping(fd, -1)) {
            return false;
        }
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        raw.append(chunk, static_cast<size_t>(n));
    }
    const size_t lineEnd = raw.find("\r\n");
    const std::string line = raw.substr(0, lineEnd);
    const size_t space = line.find(' ');
    const size_t space2 = line.find(' ', space + 1);
    request.method = line.substr(0, space);
    request.target = line.substr(space + 1, space2 - space - 1);
    const size_t question = request.target.find('?');
    const std::string query = question == std::string::npos ? std::string() : request.target.substr(question + 1);
    request.operation = queryValue(query, "operation");
    request.message = queryValue(query, "message");
    request.body.assign(raw.begin() + static_cast<long>(headerEnd), raw.end());
    if (request.operation == "PKIOperation") {
        // The URL coding has to come off first, because it hides base64 characters such as '+' and
        // '='.
        request.pkiMessage = request.method == "POST" ? request.body : base64Decode(urlDecode(request.message));
    }
    return true;
}

ScepHttpAnswer ScepResponder::answerFor(ScepHttpRequest& request)
{
    ScepHttpAnswer answer;
    std::string type;
    Bytes body;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto scripted = m_scripts.find(request.operation);
        if (scripted != m_scripts.end()) {
            answer = scripted->second.answer;
            // With times at 2, the first request leaves 1 and the second reaches 0 and erases the
            // script, so the third gets the default. The answer was copied before the erase.
            if (scripted->second.times > 0 && --scripted->second.times == 0) {
                m_scripts.erase(scripted);
            }
        }
        if (request.operation == "GetCACaps") {
            type = "text/plain";
            body.assign(m_caps.begin(), m_caps.end());
        } else if (request.operation == "GetCACert") {
            const bool single = m_caCertForm == CaCertForm::SingleDer;
            type = single ? "application/x-x509-ca-cert" : "application/x-x509-ca-ra-cert";
            body = single ? m_ca.ca().der() : m_ca.certsOnlyDer();
        } else if (request.operation == "GetNextCACert") {
            type = "application/x-x509-ca-ra-cert";
            body = m_nextCaCert;
        } else if (request.operation == "GetCRL") {
            type = "application/pkix-crl";
            body = m_crl;
        } else if (request.operation == "PKIOperation") {
            type = "application/x-pki-message";
        } else {
            // An operation not listed above gets 404 unless its script chose a status other than
            // 200.
            answer.status = answer.status == 200 ? 404 : answer.status;
            type = "text/plain";
        }
        m_requests.push_back(request);
    }
    // Called after m_lock is released, so the CA's work does not block the setters. A scripted
    // body or Raw skips the CA and uses up no step of its plan; any other script without a body
    // still does.
    if (request.operation == "PKIOperation" && !answer.body && answer.behaviour != ScepHttpAnswer::Raw) {
        body = m_ca.answer(request.pkiMessage);
    }
    // From here on both optionals are filled, which respond relies on when it dereferences them.
    if (!answer.contentType) {
        answer.contentType = type;
    }
    if (!answer.body) {
        answer.body = body;
    }
    return answer;
}

void ScepResponder::respond(int fd, const ScepHttpAnswer& answer)
{
    if (answer.behaviour == ScepHttpAnswer::Raw) {
        sendAll(fd, reinterpret_cast<const char*>(answer.raw.data()), answer.raw.size());
        return;
    }
    if (answer.behaviour == ScepHttpAnswer::Silent) {
        // Until the client gives up (its close reads as 0) or the test ends.
        char chunk[256];
        while (!stopping(fd, -1) && recv(fd, chunk, sizeof chunk, 0) > 0) {
        }
        return;
    }
    const char* eol = answer.lfOnly ? "\n" : "\r\n";
    std::string head = "HTTP/1.0 " + std::to_string(answer.status) + (answer.status == 200 ? " OK" : " Status") + eol;
    head += "Content-Type: " + *answer.contentType + eol;
    // A scripted length is sent as it stands, even when it disagrees with the body.
    const std::string length = answer.contentLength ? *answer.contentLength : std::to_string(answer.body->size());
    if (!length.empty()) {
        head += "Content-Length: " + length + eol;
    }
    head += eol;
    std::string whole = head;
    whole.append(answer.body->begin(), answer.body->end());
    // Holds the server's only thread until the client goes away or stop() is called, so other
    // clients wait in the backlog meanwhile.
    if (answer.behaviour == ScepHttpAnswer::NeverClose) {
        const std::string start = answer.raw.empty() ? head : std::string(answer.raw.begin(), answer.raw.end());
        sendAll(fd, start.data(), start.size());
        for (;;) {
            if (stopping(-1, answer.pauseMs) || !sendAll(fd, "A", 1)) {
                return;
            }
        }
    }
    if (answer.behaviour == ScepHttpAnswer::Slow) {
        const size_t piece = 64;
        // Pauses before each piece, the first included; 150 bytes go out as 64, 64 and 22.
        for (size_t at = 0; at < whole.size(); at += piece) {
            if (stopping(-1, answer.pauseMs) || !sendAll(fd, whole.data() + at, std::min(piece, whole.size() - at))) {
                return;
            }
        }
        return;
    }
    sendAll(fd, whole.data(), whole.size());
}

void ScepResponder::handle(int fd)
{
    ScepHttpRequest request;
    if (!readRequest(fd, request)) {
        return;
    }
    respond(fd, answerFor(request));
}

}  // namespace testsupport
