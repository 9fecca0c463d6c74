#pragma once
// The gateway stand-in (tools/gateway-sim) as a child process of a test: the
// scenario is written into the test's directory, the simulator listens on a
// free loopback port it reports itself, and is stopped with SIGTERM (SIGKILL
// after a bounded wait) and always reaped. Its request log is read back as
// one property tree per line.
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "support/AgentSimProcess.h"

namespace testsupport {

class GatewaySimProcess {
public:
    GatewaySimProcess() = default;
    ~GatewaySimProcess();
    GatewaySimProcess(const GatewaySimProcess&) = delete;
    GatewaySimProcess& operator=(const GatewaySimProcess&) = delete;

    static std::string executable();

    // Writes scenarioJson to dir/name.json and runs the simulator with its log
    // at dir/name.jsonl. False (with the child stopped) when it does not start
    // listening.
    // port 0 lets the simulator pick a free port.
    bool start(const std::string& dir, const std::string& name, const std::string& scenarioJson, uint16_t port = 0,
               unsigned int readyTimeoutMs = 20000);
    AgentSimProcess::Exit stop(unsigned int waitMs = 5000);
    bool running() const { return m_pid > 0; }
    uint16_t port() const { return m_port; }
    const std::string& logPath() const { return m_logPath; }
    // Everything the simulator printed on standard output (complete after stop).
    const std::string& output() const { return m_output; }
    // The request log so far.
    std::vector<boost::property_tree::ptree> records() const;
    // The request records only, in order.
    std::vector<boost::property_tree::ptree> requests() const;

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    uint16_t m_port = 0;
    std::string m_output;
    std::string m_logPath;
};

// The values of every header of that name in a request record, in order; the
// name without regard to case.
std::vector<std::string> headerValues(const boost::property_tree::ptree& record, const std::string& name);
// How many headers of that name the record holds; value, when given, gets
// the last one's value.
size_t headerCount(const boost::property_tree::ptree& record, const std::string& name,
                   std::string* value = nullptr);

}  // namespace testsupport
