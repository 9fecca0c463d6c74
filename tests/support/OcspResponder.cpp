/*
 * Gives tests two kinds of OCSP endpoint on loopback. For the real one, start() writes the index
 * and PEM files, forks openssl on the reserved port and polls its log until it listens; stop()
 * ends it, and the destructor calls stop(). The misbehaving one lives in the test process: its
 * constructor binds a port and starts a thread on run(), which keeps accepted clients open until
 * the destructor sets the shared atomic m_stop.
 */
#include "support/OcspResponder.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <openssl/bn.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/AgentSimProcess.h"

namespace testsupport {
namespace {

// With a null buffer OpenSSL allocates the text itself, so it has to be released with
// OPENSSL_free.
std::string subjectLine(const testpki::Identity& id)
{
    char* pText = X509_NAME_oneline(X509_get_subject_name(id.cert.get()), nullptr, 0);
    std::string text = pText == nullptr ? "" : pText;
    OPENSSL_free(pText);
    return text;
}

}  // namespace

std::string serialHex(const testpki::Identity& id)
{
    BIGNUM* pSerial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(id.cert.get()), nullptr);
    char* pHex = pSerial == nullptr ? nullptr : BN_bn2hex(pSerial);
    std::string text = pHex == nullptr ? "" : pHex;
    // Pads to whole bytes: "ABC" would become "0ABC". A failed conversion leaves the text empty,
    // and it stays so.
    if (text.size() % 2 != 0) {
        text = "0" + text;
    }
    OPENSSL_free(pHex);
    BN_free(pSerial);
    return text;
}

OcspResponderProcess::~OcspResponderProcess() { stop(); }

bool OcspResponderProcess::start(const std::string& dir, const testpki::Identity& issuer,
                                 const testpki::Identity& signer, const std::vector<Entry>& entries,
                                 int nextUpdateMinutes)
{
    // One object runs one responder at a time, and none without a reserved port.
    if (m_pid > 0 || port() == 0) {
        return false;
    }
    {
        // The enclosing block closes the index, and so flushes it, before the child is forked to
        // read it.
        std::ofstream index(dir + "/index.txt", std::ios::trunc);
        for (const Entry& entry : entries) {
            // Six fields parted by tabs: status, expiry, revocation time, serial, file name and
            // subject. A good certificate keeps the third field empty, so that the later ones stay
            // in their places.
            index << (entry.revoked ? "R" : "V") << "\t491231235959Z\t" << (entry.revoked ? "200101000000Z" : "")
                  << "\t" << serialHex(*entry.cert) << "\tunknown\t" << subjectLine(*entry.cert) << "\n";
        }
        // Lets several entries share one subject.
        std::ofstream(dir + "/index.txt.attr", std::ios::trunc) << "unique_subject = no\n";
        std::ofstream(dir + "/ca.pem", std::ios::trunc) << issuer.certPem();
        std::ofstream(dir + "/rsigner.pem", std::ios::trunc) << signer.certPem();
        std::ofstream(dir + "/rkey.pem", std::ios::trunc) << signer.keyPem();
    }
    std::vector<std::string> args{"/usr/bin/openssl", "ocsp", "-index", dir + "/index.txt", "-rsigner",
                                  dir + "/rsigner.pem", "-rkey", dir + "/rkey.pem", "-CA", dir + "/ca.pem",
                                  "-port", std::to_string(port())};
    if (nextUpdateMinutes != 0) {
        args.push_back("-nmin");
        args.push_back(std::to_string(nextUpdateMinutes));
    }
    // These pointers lead into the strings of args, which must not change or go away before execv.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    const std::string logPath = dir + "/responder.log";
    const pid_t pid = fork();
    if (pid < 0) {
        return false;
    }
    if (pid == 0) {
        const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
        execv(argv[0], argv.data());
        // _exit ends a child whose execv failed without running the test program's exit handlers.
        // The log then never shows the ready line, and start() gives up at its deadline.
        _exit(127);
    }
    // Stored before the wait, because stop() needs the pid when the deadline passes.
    m_pid = pid;
    // Ready once it says it listens: a bare connect-and-close probe would
    // leave this single-threaded responder waiting on that connection for ever.
    auto listening = [&logPath] {
        std::ifstream log(logPath);
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        return text.find("waiting for OCSP client connections") != std::string::npos;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listening()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            return false;
        }
        usleep(20000);
    }
    return true;
}

void OcspResponderProcess::stop()
{
    if (m_pid > 0) {
        stopChild(m_pid, 5000);
    }
    // Makes a second stop() do nothing and lets start() run again on the same port.
    m_pid = -1;
}

HostileOcspListener::HostileOcspListener(Mode mode, std::string body, unsigned int trickleMs)
    : m_mode(mode), m_body(std::move(body)), m_trickleMs(trickleMs)
{
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 here, so the kernel picks a free one; getsockname then reads back which.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listenFd < 0 || bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 8) != 0 || getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (m_listenFd >= 0) {
            close(m_listenFd);
        }
        // After a failure ok() is false, the port stays 0 and no thread runs.
        m_listenFd = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

HostileOcspListener::~HostileOcspListener()
{
    // The order matters: run() polls the listening descriptor until it sees the flag, so the
    // descriptor is closed only after the join.
    m_stop = true;
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_listenFd >= 0) {
        close(m_listenFd);
    }
}

void HostileOcspListener::run()
{
    std::vector<int> clients;
    auto lastTrickle = std::chrono::steady_clock::now();
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The 50 ms limit lets the loop notice m_stop and keep trickling when nobody connects.
        if (poll(&p, 1, 50) == 1) {
            const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back(fd);
                if (m_mode == Mode::Reply || m_mode == Mode::Raw) {
                    char request[4096];
                    pollfd r{fd, POLLIN, 0};
                    // Waits up to two seconds for the request, whose content is then ignored; the
                    // reply goes out even if none came.
                    if (poll(&r, 1, 2000) == 1) {
                        (void)!read(fd, request, sizeof request);
                    }
                    const std::string response =
                        m_mode == Mode::Raw ? m_body
                                            : "HTTP/1.0 200 OK\r\nContent-Type: application/ocsp-response\r\n"
                                              "Content-Length: " + std::to_string(m_body.size()) + "\r\n\r\n" + m_body;
                    (void)!write(fd, response.data(), response.size());
                    // Tells the client that the reply is complete, while the descriptor stays open
                    // until the thread ends.
                    shutdown(fd, SHUT_WR);
                } else if (m_mode == Mode::Trickle) {
                    const std::string head = "HTTP/1.0 200 OK\r\n";
                    (void)!write(fd, head.data(), head.size());
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // One timer serves all clients, so a new one may get its first byte sooner than
        // m_trickleMs.
        if (m_mode == Mode::Trickle && now - lastTrickle >= std::chrono::milliseconds(m_trickleMs)) {
            lastTrickle = now;
            for (int fd : clients) {
                (void)!write(fd, "X", 1);  // a header line that never ends
            }
        }
    }
    for (int fd : clients) {
        close(fd);
    }
}

}  // namespace testsupport
