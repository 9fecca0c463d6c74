#pragma once
// The record of what gateway-sim received: one JSON object per line in a file
// only its owner can read (request bodies may hold passwords). Nothing of a
// request is printed on standard output.
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace gatewaysim {

struct RequestRecord {
    unsigned long sequence = 0;
    unsigned long connection = 0;
    unsigned long pathCount = 0;  // this request's number for its path, from 1
    std::string method;
    std::string path;  // query stripped
    bool hasQuery = false;
    std::string target;  // as the request line had it, query included
    std::vector<std::pair<std::string, std::string>> headers;  // in order, repeats kept
    std::string body;
    std::string tlsVersion;
    std::string cipher;
    std::string clientCertSubject;
    std::string answered;  // status or action, aggregate-auth outcome
    std::string sentBody;  // logged when set: a certificate request's document
};

class RequestLog {
public:
    // Creates or truncates the file with mode 0600; false when it cannot.
    bool open(const std::string& path, std::string& error);
    ~RequestLog();
    void request(const RequestRecord& record);
    // A connection that ended before a request: handshake failures, garbage.
    void event(unsigned long connection, const std::string& what, const std::string& detail);

private:
    void writeLine(const std::string& line);
    std::mutex m_lock;
    FILE* m_file = nullptr;
};

}  // namespace gatewaysim
