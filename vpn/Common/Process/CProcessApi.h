#pragma once
// Starts other programs: optionally only after their code signature (or that
// of the script a shell runs) has been verified, as the user logged on to the
// desktop, or detached for good. Waits for children, terminates them and
// answers a few questions about processes.
//
// A launch with a signature check runs exactly the bytes that were verified:
// the file is copied into a sealed anonymous memory file, the copy is
// verified, and the child executes a sealed copy of only the signed part (a
// script is handed to the shell as "/proc/self/fd/N"), with the environment
// entries that would let a shell or the loader add code removed. Changing or
// replacing the file on disk after the check changes nothing. Such a launch
// needs absolute paths and the expected signer's name.
#include <cstdint>
#include <vector>

#include "PlatformTypes.h"
#include "StatusCode.h"
#include "errors/PROCESS_APIErrors.h"

class CCEvent;
class IVerifyFileSignature;

typedef int ProcessId;
typedef std::vector<int> PROCINFOVECTOR;

class CProcessApi {
public:
    struct ProcessAttributes {
        bool bAsLoggedOnUser = false;
        bool bShowWindow = false;  // not used on this platform
        const char* pAppPath = nullptr;  // directory of the program
        const char* pCurrentDirectory = nullptr;
        const char* pDesktop = nullptr;  // DISPLAY of the logged-on user
        uint32_t uiCreationFlags = 0;  // not used on this platform
        bool bUserEnvironment = false;  // not used on this platform
        bool bCheckSignature = false;
        bool bTryCreateProcess = false;  // not used on this platform
        bool bInheritHandles = false;  // not used on this platform
        bool bCreateSuspended = false;  // not used on this platform
        char* pszUserName = nullptr;  // user to run as with bAsLoggedOnUser
        char** ppszEnv = nullptr;  // extra "NAME=value" entries, null-terminated
        // The program is left to run detached; its exit status is seen only
        // when it ends within sm_uiForgetWaitMs (uiExitCode). It is also cut
        // off from the caller as with bDetachFromCaller.
        bool bLaunchAndForget = false;
        // The program may outlive the caller: it gets a session of its own
        // (no controlling terminal; out of the caller's process group, so a
        // signal to that group or the terminal's hang-up misses it) and
        // standard input, output and error on /dev/null, so it holds no
        // pipe or terminal of the caller open. A failure starts nothing
        // (exit status 255).
        bool bDetachFromCaller = false;
        const char* pszCNName = nullptr;  // expected signer, required with bCheckSignature
        const char* pszOriginalName = nullptr;
        uint64_t uiKillDate = 1337659200;  // earliest accepted signing time (2012-05-22 04:00:00 UTC)
        ProcessId processId = 0;  // out
        uint32_t uiExitCode = 0;  // out, bLaunchAndForget: exit status of a program that ended within the wait
        const char* pSupportedVersion = nullptr;
        // An open descriptor run in place of looking args[0] up (a script
        // already checked on this descriptor); args[0] is then only its name.
        // Not with bCheckSignature.
        int iProgramFd = -1;
        // When the process's effective ids differ from its real ones (a
        // set-id program), the child drops to the real user and group ids,
        // and checks that they cannot be regained, before the exec; a failed
        // drop starts nothing (exit status 255). Nothing changes when the
        // ids agree.
        bool bDropToRealIds = false;
    };
    typedef ProcessAttributes ATTRIBUTES;

    // How long Terminate lets a process handle SIGTERM before it is killed.
    static const uint32_t sm_uiTerminateGraceMs = 2000;
    // How long a launch-and-forget waits for the program to end (an opener
    // that hands its work on ends at once); one still running is left to run.
    static const uint32_t sm_uiForgetWaitMs = 5000;

    explicit CProcessApi(bool bCreateAllProcessesSuspended = false);
    virtual ~CProcessApi();
    CProcessApi(const CProcessApi&) = delete;
    CProcessApi& operator=(const CProcessApi&) = delete;

    // The program and its arguments up to a terminating null.
    virtual long Launch(ATTRIBUTES& attrs, LPCTSTR pszProgram, ...);
    // args[0] is the program; a null entry is appended to args. 0 means the
    // child was created; whether the program started shows in its exit status
    // (238: not found, 239: not executable, 255: user switch, environment
    // entry or second fork failed).
    virtual long Launch(ATTRIBUTES& attrs, std::vector<const char*>& args);

    long SetVerifyFileSignature(IVerifyFileSignature* pIVerifyFileSignature);

    // exitCode is the child's exit status when it exited (result 0). A child
    // killed by a signal gives PROCESS_API_ERROR_PROCESS_ABORTED; a child still
    // running when the time runs out PROCESS_API_ERROR_WAIT_TIMEOUT (it is
    // neither killed nor reaped then: call Terminate).
    long WaitForProcess(ProcessId pid, uint32_t& exitCode, CCEvent* pInterruptEvent, bool bNoMessageLoop,
                        uint32_t timeoutMilliSeconds);
    // SIGTERM, up to sm_uiTerminateGraceMs for the child to end, then SIGKILL;
    // the child is reaped in every case.
    long Terminate(ProcessId pid);
    // 0 while the child runs; PROCESS_API_ERROR_NOTRUNNING once it has ended
    // (it is reaped by this call).
    long IsRunning(ProcessId pid);

    static ProcessId GetCurrentProcessId();
    // Sets the calling process's priority; the argument receives the previous one.
    static long SetThreadPriority(int& priority);
    static long GetProcessPathName(int pid, char* buf, int bufLen);
    // Running, in a disk wait or sleeping; a zombie or stopped process is not alive.
    static bool ProcessIsAlive(int pid);

private:
    PROCINFOVECTOR m_vecProcesses;
    bool m_bCreateAllProcessesSuspended;
    IVerifyFileSignature* m_pIVerifyFileSignature;
    uint32_t m_StartTime;
};
