#pragma once
// The HTTPS server of gateway-sim: listens on 127.0.0.1, runs one thread per
// connection (TLS through OpenSSL, or plain HTTP when the scenario asks;
// HTTP/1.1 with keep-alive), answers each request from the scenario and
// records it.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AggAuthFlow.h"
#include "CertRequestFlow.h"
#include "RequestLog.h"
#include "Scenario.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace gatewaysim {

class GatewaySim {
public:
    GatewaySim(const Scenario& scenario, RequestLog& log);
    ~GatewaySim();

    // Binds 127.0.0.1:port (0: any free port) and prepares TLS unless the
    // scenario serves plain HTTP.
    bool start(uint16_t port, std::string& error);
    uint16_t port() const { return m_port; }
    // Accepts and serves until stopFd becomes readable; then closes every
    // connection and joins its thread.
    void run(int stopFd);

private:
    struct Connection;
    bool prepareTls(std::string& error);
    void serve(Connection* pConnection);
    void serveRequests(Connection& c);
    int readSome(Connection& c, char* pBuffer, int size);
    bool readRequest(Connection& c, RequestRecord& record, std::string& error);
    void answer(Connection& c, RequestRecord& record);
    const Answer& pick(const std::string& path, unsigned long& rCount);
    bool sendAll(Connection& c, const std::string& bytes);
    // The "filler" answer: response holds the status line and headers so far.
    void sendFiller(Connection& c, std::string response, long long bytes, bool close);
    bool waitReadable(Connection& c, int timeoutMs);
    // Ends the connection with a reset (the descriptor is closed later).
    void resetConnection(Connection& c);

    const Scenario& m_scenario;
    RequestLog& m_log;
    SSL_CTX* m_pCtx = nullptr;
    int m_listenFd = -1;
    int m_stopFd = -1;
    uint16_t m_port = 0;
    std::atomic<unsigned long> m_sequence{0};
    std::atomic<unsigned long> m_connections{0};
    std::mutex m_countLock;
    TokenProgress m_tokenProgress;  // guarded by m_countLock
    std::atomic<bool> m_certRequestSent{false};  // a "client-cert-request" went out
    std::map<std::string, unsigned long> m_pathCounts;
    std::mutex m_threadLock;
    std::vector<std::thread> m_threads;
    std::vector<int> m_openFds;
};

}  // namespace gatewaysim
