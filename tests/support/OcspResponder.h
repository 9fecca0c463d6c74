#pragma once
// OCSP responders for tests. OcspResponderProcess runs the real `openssl
// ocsp` with an index of good and revoked certificates, awaits it by its log
// and stops it by its pid (always reaped). Its port is reserved from the
// object's construction to its end (`openssl ocsp` binds with SO_REUSEADDR,
// so it can still listen there): certificates can name it before the
// responder runs, and while the responder is down no other test's server or
// client takes it, so it refuses.
// HostileOcspListener is a loopback listener of our own that misbehaves on
// purpose: it never answers, trickles one byte every few seconds, or sends
// the bytes it is given as the body of an HTTP 200 (Reply) or as the whole
// reply, status line and headers included (Raw).
#include <atomic>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "support/AgentSimProcess.h"
#include "support/TestPki.h"

namespace testsupport {

class OcspResponderProcess {
public:
    struct Entry {
        const testpki::Identity* cert;
        bool revoked;
    };
    OcspResponderProcess() = default;
    ~OcspResponderProcess();
    OcspResponderProcess(const OcspResponderProcess&) = delete;
    OcspResponderProcess& operator=(const OcspResponderProcess&) = delete;

    // The responder answers for certificates issued by `issuer`, signing with
    // `signer` (which needs the OCSPSigning usage unless it is the issuer).
    // nextUpdateMinutes 0: answers carry no nextUpdate.
    bool start(const std::string& dir, const testpki::Identity& issuer, const testpki::Identity& signer,
               const std::vector<Entry>& entries, int nextUpdateMinutes = 0);
    void stop();
    uint16_t port() const { return m_port.port(); }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

private:
    pid_t m_pid = -1;
    ReservedLoopbackPort m_port;
};

class HostileOcspListener {
public:
    enum class Mode { Silent, Trickle, Reply, Raw };
    HostileOcspListener(Mode mode, std::string body = std::string(), unsigned int trickleMs = 4000);
    ~HostileOcspListener();
    HostileOcspListener(const HostileOcspListener&) = delete;
    HostileOcspListener& operator=(const HostileOcspListener&) = delete;

    bool ok() const { return m_listenFd >= 0; }
    uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }

private:
    void run();

    Mode m_mode;
    std::string m_body;
    unsigned int m_trickleMs;
    int m_listenFd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Hexadecimal serial number of the certificate, as `openssl ca` indexes write it.
std::string serialHex(const testpki::Identity& id);

}  // namespace testsupport
