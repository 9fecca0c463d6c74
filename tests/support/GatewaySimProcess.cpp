/*
 * Runs the simulator as a child process and learns its port from the first line it prints. start()
 * writes the scenario, spawns the child with standard output on a pipe and reads up to a line end;
 * stop() ends the child and then collects the remaining output. The log path outlives stop(), so
 * the records can still be read afterwards.
 */
#include "support/GatewaySimProcess.h"

#include <chrono>
#include <fstream>
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include "support/TimeoutScale.h"

namespace testsupport {

std::string GatewaySimProcess::executable()
{
    return std::string(VPN_BINARY_DIR) + "/tools/gateway-sim/gateway-sim";
}

GatewaySimProcess::~GatewaySimProcess() { stop(); }

bool GatewaySimProcess::start(const std::string& dir, const std::string& name, const std::string& scenarioJson,
                              uint16_t port, unsigned int readyTimeoutMs)
{
    // A second start would overwrite the pid and pipe of the running child.
    if (running()) {
        return false;
    }
    const std::string scenarioPath = dir + "/" + name + ".json";
    m_logPath = dir + "/" + name + ".jsonl";
    {
        // The inner scope closes the stream, so the whole scenario is on disk before the child is
        // spawned.
        std::ofstream out(scenarioPath, std::ios::binary | std::ios::trunc);
        out << scenarioJson;
        if (!out) {
            return false;
        }
    }
    m_output.clear();
    m_pid = spawnWithStdoutPipe(executable(), {"--scenario", scenarioPath, "--log", m_logPath, "--port",
                                               std::to_string(port)},
                                {}, &m_stdout);
    if (m_pid < 0) {
        return false;
    }

    const std::string ready = "gateway-sim listening on 127.0.0.1:";
    const auto deadline = std::chrono::steady_clock::now() + Patience(readyTimeoutMs);
    // The line may come in pieces, and one deadline covers all the reads. Running out of time, a
    // failed poll and end of file from a child that exited all stop the child and return false.
    while (m_output.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {m_stdout, POLLIN, 0};
        char buffer[256];
        ssize_t got = 0;
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0 ||
            (got = read(m_stdout, buffer, sizeof buffer)) <= 0) {
            stop();
            return false;
        }
        m_output.append(buffer, static_cast<size_t>(got));
    }
    if (m_output.compare(0, ready.size(), ready) != 0) {
        stop();
        return false;
    }
    // stoul stops at the first character that is not a digit, so "40123" followed by a line end
    // gives 40123.
    m_port = static_cast<uint16_t>(std::stoul(m_output.substr(ready.size())));
    return m_port != 0;
}

AgentSimProcess::Exit GatewaySimProcess::stop(unsigned int waitMs)
{
    AgentSimProcess::Exit result = stopChild(m_pid, waitMs);
    // From here running() is false and start() can be used again.
    m_pid = -1;
    drainAndClose(m_stdout, m_output);
    return result;
}

std::vector<boost::property_tree::ptree> GatewaySimProcess::records() const { return readReceiveLog(m_logPath); }

std::vector<boost::property_tree::ptree> GatewaySimProcess::requests() const
{
    return recordsWith(records(), "event", "request");
}

std::vector<std::string> headerValues(const boost::property_tree::ptree& record, const std::string& name)
{
    std::vector<std::string> values;
    // The entries are array elements, so the name and value sit in the subtree h.second. get_child
    // throws when the record has no "headers".
    for (const auto& h : record.get_child("headers")) {
        if (strcasecmp(h.second.get<std::string>("name").c_str(), name.c_str()) == 0) {
            values.push_back(h.second.get<std::string>("value"));
        }
    }
    return values;
}

size_t headerCount(const boost::property_tree::ptree& record, const std::string& name, std::string* value)
{
    const std::vector<std::string> values = headerValues(record, name);
    // Without a match the caller's string keeps what it held.
    if (value != nullptr && !values.empty()) {
        *value = values.back();
    }
    return values.size();
}

}  // namespace testsupport
