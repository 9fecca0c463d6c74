#pragma once
// Watches a run of the command-line client from a thread of its own: the
// stop signals (SIGINT, SIGTERM, and SIGHUP unless it is ignored, as under
// nohup) and the wait for an agent that may never
// answer. The signals are blocked in every thread and read from a signalfd
// here, so no library thread is ever interrupted in a system call and no
// code runs in signal context at all.
//
// Start it first thing in main, before the library makes any thread, so that
// every later thread inherits the blocked signals:
//
//   RunSupervisor supervisor;
//   if (!supervisor.start()) ...
//   supervisor.endAtOnce(limitMs);       // attach: nothing to cancel yet
//   client.attach(...);
//   supervisor.reportStops();            // the loop reads stopFd()
//
// What a signal does depends on the phase. While ending at once (before a
// request exists) it ends the process with status 1; while the run winds
// down, with the run's own status, which says whether the tunnel is up. While stops are reported, the first signal makes stopFd()
// readable so the loop can cancel the request through the library; a second
// one gives that cancel a short, bounded while to reach the agent (the run
// ends by itself as soon as it has) and then ends the process with status 1.
// The terminal's settings handed over with holdTerminal are put back before
// any such end.
#include <cstdint>
#include <mutex>
#include <termios.h>
#include <thread>

class RunSupervisor {
public:
    RunSupervisor() = default;
    ~RunSupervisor();
    RunSupervisor(const RunSupervisor&) = delete;
    RunSupervisor& operator=(const RunSupervisor&) = delete;

    // Blocks the stop signals in the calling thread and starts watching.
    // False when that cannot be done; the signals then keep their default
    // action.
    bool start();

    // A signal ends the process at once. With a non-zero limit, a request to
    // the agent left unanswered that long (AgentAnswerWatch) ends the process
    // with "No answer from the VPN service.": the call this guards waits on
    // an agent that does not answer. The time before the first request goes
    // out, the client's own start-up, does not count.
    void endAtOnce(uint64_t limitMs = 0);
    // The run's outcome is known and it is detaching: a signal ends the
    // process at once with that status.
    void windDown(int exitStatus);
    // The first signal is reported on stopFd(); a second ends the process
    // once the cancel the first started had its while.
    void reportStops();

    // Readable once the first stop signal arrived.
    int stopFd() const { return m_stopPipe[0]; }

    // Settings to put back on standard input before the process ends on a
    // signal, while the terminal's echo is off.
    void holdTerminal(const termios& settings);
    void releaseTerminal();

private:
    void run();
    void wake();
    [[noreturn]] void endProcess(const char* line, int exitStatus = 1);

    int m_signalFd = -1;
    int m_wakePipe[2] = {-1, -1};
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;

    // Guards the fields below; never held while the library is called.
    std::mutex m_lock;
    bool m_endAtOnce = true;
    // The status a signal ends the process with while ending at once.
    int m_signalExitStatus = 1;
    bool m_hasDeadline = false;
    uint64_t m_limitMs = 0;
    bool m_stopping = false;
    // A second stop signal came while the first one's cancel runs: the
    // process ends at m_graceEndMs whatever the phase.
    bool m_graceArmed = false;
    uint64_t m_graceEndMs = 0;
    bool m_holdsTerminal = false;
    termios m_terminal{};
    unsigned m_signals = 0;
};
