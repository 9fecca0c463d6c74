#pragma once
// A scripted DNS server on a loopback address and port, for what a real
// server will not do on request: error codes, silence, a delay, datagrams
// with another id, question, question type or class, a query or a second
// question before the right reply, an empty datagram, replies without a
// question section, answers for another owner. Replies are built here byte
// by byte from RFC 1035's layout (the question copied from the query,
// answers named by a pointer to it). It runs on a thread of its own and
// counts the datagrams it receives, per name.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct DnsStandInRecord {
    uint16_t type;
    uint32_t ttl;
    std::string rdata;  // raw RDATA bytes
    std::string owner;  // dotted; empty: the question's name
};

struct DnsStandInScript {
    enum Act { Answer, Silent };
    Act act = Answer;
    unsigned rcode = 0;
    std::vector<DnsStandInRecord> records;
    unsigned delayMs = 0;
    bool wrongIdFirst = false;        // a forged reply with another id comes first
    bool wrongQuestionFirst = false;  // a forged reply for another question comes first
    bool wrongTypeFirst = false;      // a forged reply for another type of the name comes first
    // Forged datagrams with the query's id and question, each sent before the
    // right reply: a query (QR clear); a question for the name with ".evil"
    // appended; two questions, the query's first; the question in class CH.
    bool queryFirst = false;
    bool longerNameFirst = false;
    bool twoQuestionsFirst = false;
    bool otherClassFirst = false;
    // An empty datagram comes first; a forged reply with the query's id, no
    // question and an answer owned by the name comes first.
    bool emptyFirst = false;
    bool unquestionedAnswerFirst = false;
    // The reply itself carries no question section.
    bool withoutQuestion = false;
};

// An A or AAAA record's RDATA from address text.
std::string dnsAddressBytes(const std::string& address);

class DnsStandIn {
public:
    DnsStandIn() = default;
    ~DnsStandIn();
    DnsStandIn(const DnsStandIn&) = delete;
    DnsStandIn& operator=(const DnsStandIn&) = delete;

    bool start(const std::string& address, uint16_t port);
    void stop();

    // The script for every name without one of its own.
    void setScript(const DnsStandInScript& script);
    void setScript(const std::string& name, const DnsStandInScript& script);
    // For one question type of a name only (1 A, 28 AAAA, ...).
    void setScript(const std::string& name, uint16_t type, const DnsStandInScript& script);

    size_t datagrams() const;
    size_t datagrams(const std::string& name) const;
    size_t datagrams(const std::string& name, uint16_t type) const;
    const std::string& address() const { return m_address; }

private:
    void run();
    DnsStandInScript scriptFor(const std::string& name, uint16_t type) const;
    static std::string key(const std::string& name, uint16_t type) { return name + "/" + std::to_string(type); }

    std::string m_address;
    int m_fd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    DnsStandInScript m_default;
    std::map<std::string, DnsStandInScript> m_scripts;
    std::map<std::string, size_t> m_counts;
    size_t m_total = 0;
};

// A UDP port free on 127.0.0.1 at the time of asking.
uint16_t freeUdpPort();

}  // namespace testsupport
