#pragma once
// A SCEP server for tests: an HTTP/1.0 listener on 127.0.0.1, on a port it
// chooses, in front of a ScepCa. It answers GetCACaps with a configured word
// list, GetCACert with the CA's DER certificate or a certificates-only
// PKCS#7 of the CA and its RAs, GetNextCACert and GetCRL with configured
// bytes, and PKIOperation (GET with base64 and URL coding, POST with the raw
// body) with the CA's planned CertRep. Any answer can be replaced per
// operation by a scripted misbehaviour, and every request is recorded.
//
//   testsupport::ScepCa ca;
//   testsupport::ScepResponder server(ca);
//   server.setCaps("POSTPKIOperation\nSHA-256\n");
//   ... scep_url_to_peer(server.url().c_str()) ...
//   EXPECT_EQ(server.requests().size(), 2u);
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/ScepCa.h"

namespace testsupport {

struct ScepHttpRequest {
    std::string raw;  // every byte received, body included
    std::string method;
    std::string target;
    std::string operation;  // from the query
    std::string message;    // the query's message, as sent
    Bytes body;
    Bytes pkiMessage;  // a PKIOperation's DER message, decoded from the query or taken from the body
};

struct ScepHttpAnswer {
    enum Behaviour {
        Normal,      // status line, headers, body, close
        Slow,        // the same in small pieces, `pauseMs` apart
        Silent,      // reads the request, never answers, closes when the client does
        NeverClose,  // status line and headers (or `raw`), then a byte every `pauseMs` for ever
        Raw,         // the bytes of `raw`, then close
    };
    Behaviour behaviour = Normal;
    int status = 200;
    std::optional<std::string> contentType;    // default: the operation's type
    std::optional<Bytes> body;                 // default: the operation's answer
    std::optional<std::string> contentLength;  // default: the body's length; "" leaves the header out
    bool lfOnly = false;                       // header lines end in LF alone
    Bytes raw;
    int pauseMs = 10;
};

class ScepResponder {
public:
    enum class CaCertForm { SingleDer, Bundle };

    explicit ScepResponder(ScepCa& ca);
    ~ScepResponder();
    ScepResponder(const ScepResponder&) = delete;
    ScepResponder& operator=(const ScepResponder&) = delete;

    uint16_t port() const { return m_port; }
    // "http://127.0.0.1:<port><path>"
    std::string url(const std::string& path = "/cgi-bin/pkiclient.exe") const;

    void setCaps(const std::string& words);
    void setCaCertForm(CaCertForm form);
    void setNextCaCert(const Bytes& der);
    void setCrl(const Bytes& der);
    // Every later request of `operation` ("GetCACert", "PKIOperation", ...)
    // gets this answer; `times` limits it to that many requests.
    void answerWith(const std::string& operation, const ScepHttpAnswer& answer, int times = -1);
    std::vector<ScepHttpRequest> requests() const;
    std::vector<std::string> operations() const;
    void stop();

private:
    struct Scripted {
        ScepHttpAnswer answer;
        int times;
    };
    void serve();
    void handle(int fd);
    bool readRequest(int fd, ScepHttpRequest& request);
    ScepHttpAnswer answerFor(ScepHttpRequest& request);
    void respond(int fd, const ScepHttpAnswer& answer);
    bool stopping(int fd, int waitMs);  // waits for `fd` or the stop signal; true when stopping

    ScepCa& m_ca;
    int m_listen = -1;
    int m_stopPipe[2] = {-1, -1};
    uint16_t m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stopped{false};
    mutable std::mutex m_lock;  // guards everything below
    std::string m_caps = "POSTPKIOperation\nSHA-256\n";
    CaCertForm m_caCertForm = CaCertForm::Bundle;
    Bytes m_nextCaCert;
    Bytes m_crl;
    std::map<std::string, Scripted> m_scripts;
    std::vector<ScepHttpRequest> m_requests;
};

}  // namespace testsupport
