#pragma once
// The agent stand-in (tools/agent-sim) as a child process of a test: started
// with its own environment, waited for until it listens, stopped with SIGTERM
// (SIGKILL after a bounded wait) and always reaped. Its receive log is read
// back as one property tree per line.
#include <boost/property_tree/ptree.hpp>
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// A loopback TCP port kept from every other process while the object lives:
// a socket bound to it that never listens. Bound with SO_REUSEADDR, as the
// agent's listening socket is, so a stand-in can still listen there; the
// kernel gives the port to no bind to port 0 and no outgoing connection. A
// stand-in stopped and started again on it, or killed while a client still
// tries to reach it, finds the port as the test left it, never taken by
// another test's stand-in or client meanwhile; with nothing listening, a
// connection to it is refused. A server that binds without SO_REUSEADDR
// cannot listen there. (A port chosen free and released at once would leave
// all of this to chance under parallel tests.)
class ReservedLoopbackPort {
public:
    ReservedLoopbackPort();
    ~ReservedLoopbackPort();
    ReservedLoopbackPort(const ReservedLoopbackPort&) = delete;
    ReservedLoopbackPort& operator=(const ReservedLoopbackPort&) = delete;

    // 0 when no port could be bound.
    uint16_t port() const { return m_port; }

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

class AgentSimProcess {
public:
    // How the child ended.
    struct Exit {
        bool exited = false;  // exit status in code
        int code = -1;
        bool killed = false;  // ended by the signal in code (also after SIGKILL)
        bool forced = false;  // did not stop on SIGTERM in time
    };

    AgentSimProcess() = default;
    ~AgentSimProcess();
    AgentSimProcess(const AgentSimProcess&) = delete;
    AgentSimProcess& operator=(const AgentSimProcess&) = delete;

    // The executable in the build tree.
    static std::string executable();

    // Runs agent-sim with the arguments (after the program name) and these
    // variables added to the environment, and waits until it prints that it
    // listens. False (with the child stopped) when it does not.
    bool start(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
               unsigned int readyTimeoutMs = 20000);
    // SIGTERM, up to waitMs (fitted to the build: Patience) for the child to
    // end, then SIGKILL; always reaps.
    Exit stop(unsigned int waitMs = 5000);
    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // Everything the child printed on standard output so far.
    const std::string& output() const { return m_output; }

private:
    pid_t m_pid = -1;
    int m_stdout = -1;
    std::string m_output;
};

// Runs program with the arguments (after its name) and these variables added
// to the environment, its standard output on a pipe whose read end goes to
// stdoutFd. The child's pid, or -1.
pid_t spawnWithStdoutPipe(const std::string& program, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env, int* stdoutFd);
// Reads what is left on fd into out and closes it; fd becomes -1.
void drainAndClose(int& fd, std::string& out);

// SIGTERM, up to waitMs (fitted to the build: Patience) for the child to
// end, then SIGKILL; always reaps.
AgentSimProcess::Exit stopChild(pid_t pid, unsigned int waitMs);

// The records of a receive log, in order; a line that does not parse is an
// empty tree.
std::vector<boost::property_tree::ptree> readReceiveLog(const std::string& path);
// The records whose field has the value.
std::vector<boost::property_tree::ptree> recordsWith(const std::vector<boost::property_tree::ptree>& records,
                                                     const std::string& field, const std::string& value);

}  // namespace testsupport
