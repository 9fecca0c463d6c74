#include "Api/apiDoc/examples/CLI/RunSupervisor.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "Api/AgentAnswerWatch.h"
#include "Common/Base/CTimeVal.h"
#include "TestSeams.h"

namespace {

// How long a second stop signal lets the cancel of the first one take to
// reach the agent: the library ends every wait of a cancelled attempt at
// once, so this is only met when the agent itself does not read.
const uint64_t kCancelGraceMs = 3000;

// How often the wait for a first request is looked at.
const int kLookAgainMs = 100;

// A closed terminal or session (SIGHUP) stops the run as SIGTERM does,
// unless the run was started to outlive it (nohup): a signal ignored at the
// start stays ignored.
sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) {
        sigaddset(&set, SIGHUP);
    }
    return set;
}

void closeBoth(int (&fds)[2])
{
    for (int& fd : fds) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
}

}  // namespace

RunSupervisor::~RunSupervisor()
{
    if (m_thread.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_stopping = true;
        }
        wake();
        m_thread.join();
    }
    if (m_signalFd >= 0) {
        close(m_signalFd);
    }
    closeBoth(m_wakePipe);
    closeBoth(m_stopPipe);
}

bool RunSupervisor::start()
{
    const sigset_t set = stopSignals();
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        return false;
    }
    m_signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (m_signalFd < 0 || pipe2(m_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
        pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return false;
    }
    m_thread = std::thread(&RunSupervisor::run, this);
    return true;
}

void RunSupervisor::endAtOnce(uint64_t limitMs)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_endAtOnce = true;
        m_signalExitStatus = 1;
        m_hasDeadline = limitMs != 0;
        m_limitMs = limitMs;
    }
    wake();
}

void RunSupervisor::windDown(int exitStatus)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_endAtOnce = true;
        m_signalExitStatus = exitStatus;
        m_hasDeadline = false;
    }
    wake();
}

void RunSupervisor::reportStops()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_endAtOnce = false;
        m_hasDeadline = false;
    }
    wake();
}

void RunSupervisor::holdTerminal(const termios& settings)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_terminal = settings;
    m_holdsTerminal = true;
}

void RunSupervisor::releaseTerminal()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdsTerminal = false;
}

void RunSupervisor::wake()
{
    // A full pipe already holds a wake-up.
    const char byte = 0;
    (void)!write(m_wakePipe[1], &byte, 1);
}

void RunSupervisor::endProcess(const char* line, int exitStatus)
{
    // Called with m_lock held: the main thread cannot change the terminal
    // meanwhile.
    if (m_holdsTerminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &m_terminal);
        (void)!write(STDOUT_FILENO, "\n", 1);
    }
    if (line != nullptr) {
        (void)!write(STDOUT_FILENO, line, strlen(line));
    }
    // The process's own exit would run destructors under the feet of the
    // threads still inside the library.
    _exit(exitStatus);
}

void RunSupervisor::run()
{
    for (;;) {
        int timeoutMs = -1;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            if (m_stopping) {
                return;
            }
            const uint64_t now = CTimeVal::MonotonicMs();
            if (m_graceArmed && now >= m_graceEndMs) {
                endProcess(nullptr);
            }
            uint64_t waited = 0;
            if (m_hasDeadline && AgentAnswerWatch::Awaited(waited)) {
                if (waited >= m_limitMs) {
                    endProcess("No answer from the VPN service.\n");
                }
                const uint64_t left = m_limitMs - waited;
                timeoutMs = left > 60000 ? 60000 : static_cast<int>(left);
            } else if (m_hasDeadline) {
                // Nothing awaited yet: look again soon, a request may go out.
                timeoutMs = kLookAgainMs;
            }
            if (m_graceArmed) {
                const uint64_t left = m_graceEndMs - now;
                const int graceMs = left > 60000 ? 60000 : static_cast<int>(left);
                timeoutMs = timeoutMs < 0 || graceMs < timeoutMs ? graceMs : timeoutMs;
            }
        }
        pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakePipe[0], POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) < 0) {
            continue;  // interrupted: look again
        }
        if ((fds[1].revents & POLLIN) != 0) {
            char drain[64];
            while (read(m_wakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        signalfd_siginfo info{};
        if (read(m_signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_signals;
        if (m_endAtOnce) {
            endProcess(nullptr, m_signalExitStatus);
        }
        if (m_signals > 1) {
            // The agent may hold the start parameters by now: the cancel the
            // first signal started tells it to let go, and ending the
            // process first would leave it holding them.
            if (!m_graceArmed) {
                m_graceArmed = true;
                m_graceEndMs = CTimeVal::MonotonicMs() + TestSeams::ScaledUpMs(kCancelGraceMs);
            }
            continue;
        }
        const char byte = 1;
        (void)!write(m_stopPipe[1], &byte, 1);
    }
}
