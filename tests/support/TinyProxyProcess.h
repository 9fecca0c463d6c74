#pragma once
// A real tinyproxy on loopback for proxy tests: its own configuration file in
// the test's directory, a port reserved while the object lives (tinyproxy
// binds with SO_REUSEADDR, so it can still listen there), only 127.0.0.1
// allowed, run in the foreground and stopped with SIGTERM (SIGKILL after a
// bounded wait), always reaped. With a user and password it demands Basic
// proxy authentication. It logs every connection and request line.
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "support/AgentSimProcess.h"

namespace testsupport {

class TinyProxyProcess {
public:
    TinyProxyProcess() = default;
    ~TinyProxyProcess();
    TinyProxyProcess(const TinyProxyProcess&) = delete;
    TinyProxyProcess& operator=(const TinyProxyProcess&) = delete;

    // False when tinyproxy is missing or does not accept connections in time.
    bool start(const std::string& dir, const std::string& user = std::string(),
               const std::string& password = std::string(), unsigned int readyTimeoutMs = 20000);
    void stop();
    uint16_t port() const { return m_port.port(); }
    // What it logged so far: one "Request (file descriptor N): CONNECT
    // host:port HTTP/1.1" line per tunnel it was asked for.
    std::string log() const;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }

private:
    pid_t m_pid = -1;
    // Held from construction, so that no other test's server or client takes
    // the port before tinyproxy listens there or after it stopped.
    ReservedLoopbackPort m_port;
    std::string m_log;
};

}  // namespace testsupport
