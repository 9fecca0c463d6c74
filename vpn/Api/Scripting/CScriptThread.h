#pragma once
// One script run: a thread that starts the script as a child process, waits
// for it, and, when told to stop before the script has ended, either
// terminates the script (SIGTERM, a bounded wait, SIGKILL; always reaped) or
// leaves it running and hands its process id back for later reaping. A
// script still running when the thread object goes is left running and
// handed off (HandOff), never killed.
//
// Stop only signals and never blocks; Join waits for the thread, and so for
// a termination in progress. The owner decides where it can afford that wait.
#include <atomic>
#include <memory>
#include <string>

#include "Common/Process/CProcessApi.h"
#include "Common/Utility/CThread.h"
#include "StatusCode.h"
#include "errors/SCRIPTTHREADErrors.h"

class CCEvent;

class CScriptThread : public CThread {
public:
    CScriptThread(long& status, const std::string& directory, const std::string& filename,
                  bool bTerminateScriptOnRelease);
    // Stops without terminating, joins, and hands off a script still running.
    ~CScriptThread() override;
    CScriptThread(const CScriptThread&) = delete;
    CScriptThread& operator=(const CScriptThread&) = delete;

    STATUSCODE Run() override;

    // Stop, then Join.
    long Release(ProcessId& pid, bool bSupressTerminate);
    // Interrupts the wait for the script; with bSupressTerminate the script
    // is left running instead of terminated. Never blocks.
    void Stop(bool bSupressTerminate);
    // Same, but the script is terminated whatever was configured.
    void StopAndTerminate();
    // Joins the thread; pid is the script left running, else 0.
    long Join(ProcessId& pid);
    // Leaves a script that nothing of ours waits for any more to run on,
    // and sees that it is reaped once it ends while this process lives on.
    // 0 does nothing.
    static void HandOff(ProcessId pid);
    // Whether Run has returned (a join then does not wait).
    bool IsFinished() const { return m_bFinished.load(); }

private:
    std::string m_scriptDirectory;
    std::string m_scriptFilename;
    std::atomic<bool> m_bTerminateScriptOnRelease;
    std::unique_ptr<CCEvent> m_pInterruptEvent;
    std::atomic<ProcessId> m_scriptPid{0};
    std::atomic<bool> m_bFinished{false};
    bool m_bJoined = false;
};
