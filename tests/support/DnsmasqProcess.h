#pragma once
// A real dnsmasq (package dnsmasq-base) on a loopback address and port, for
// DNS tests: a configuration file of its own in the test's directory that
// forwards nothing (no-resolv, no-hosts, local=/test/: unknown names under
// .test get NXDOMAIN), logs every query to a file there, and holds the
// records the test gives (host-record, cname, txt-record, ptr-record,
// address lines). Run in the foreground, stopped by its process id with
// SIGTERM (SIGKILL after a bounded wait) and always reaped.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

class DnsmasqProcess {
public:
    DnsmasqProcess() = default;
    ~DnsmasqProcess();
    DnsmasqProcess(const DnsmasqProcess&) = delete;
    DnsmasqProcess& operator=(const DnsmasqProcess&) = delete;

    static bool available();
    // Starts on address:port with the configuration lines given; false when
    // dnsmasq is missing or does not answer in time.
    bool start(const std::string& dir, const std::string& address, uint16_t port,
               const std::vector<std::string>& records, unsigned int readyTimeoutMs = 20000);
    void stop();

    // Queries logged for the name so far ("query[AAAA] name from ...").
    size_t queries(const std::string& name) const;
    const std::string& address() const { return m_address; }

private:
    pid_t m_pid = -1;
    std::string m_address;
    std::string m_log;
};

}  // namespace testsupport
