#include "Common/Process/CProcessApi.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "Common/CBinaryFile.h"
#include "Common/Base/CTimeVal.h"
#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Base/CScopedFd.h"
#include "Common/Utility/SysUtils.h"
#include "Common/Utility/linux/CUnixImpersonate.h"
#include "Common/IVerifyFileSignature.h"
#include "TestSeams.h"

extern char** environ;

static_assert(PROCESS_API_ERROR_NOTRUNNING == 0xFE2B000A, "status layout");
static_assert(PROCESS_API_ERROR_WAIT_TIMEOUT == 0xFE2B002D, "status layout");
static_assert(PROCESS_API_ERROR_PROCESS_NOT_FOUND == 0xFE2B0035, "status layout");
static_assert(PROCESS_API_ERROR_UNKNOWN == 0xFE2B003A, "status layout");

namespace {

const int kExitNotFound = 238;
const int kExitNotExecutable = 239;
const int kExitSetupFailed = 255;

// What the child tells the parent about a step that failed between fork and
// exec. The child writes it with a plain write(); the parent logs it, so the
// child never touches the log or any lock.
enum ChildStep : int32_t {
    STEP_SECOND_FORK = 1,
    STEP_USER_LOOKUP,
    STEP_USER_SWITCH,
    STEP_CHDIR,  // the only step the child goes on after
    STEP_PUTENV,
    STEP_EXEC,
    STEP_DROP_IDS,
    STEP_DETACH,
};

struct ChildReport {
    int32_t step;
    int32_t err;
    int32_t detail;  // failed switch step, or index of the environment entry
};

void report(int fd, ChildStep step, int err, int detail)
{
    ChildReport r{step, err, detail};
    ssize_t n;
    do {
        n = ::write(fd, &r, sizeof(r));
    } while (n < 0 && errno == EINTR);
}

[[noreturn]] void failChild(int fd, ChildStep step, int err, int detail, int exitCode)
{
    report(fd, step, err, detail);
    ::_exit(exitCode);
}

// Everything the child needs, prepared in the parent so that the child only
// makes system calls.
struct LaunchPlan {
    std::string programPath;
    std::vector<const char*> argv;
    std::string verifiedScriptArg;  // "/proc/self/fd/N" for a verified shell launch
    int verifiedFd = -1;            // sealed copy of the verified file
    bool bExecVerifiedFd = false;   // execute the copy itself (not a shell script argument)
    bool bVerifiedIsScript = false;
    int programFd = -1;  // the caller's checked descriptor, run as it is

    bool bSwitchUser = false;
    bool bUserFound = false;
    int userLookupErr = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    bool bReplaceEnvironment = false;
    std::vector<std::string> userEnvironment;
    uint64_t forgetWaitMs = 0;
};

// A blocking wait for one child, resumed after signals.
pid_t waitForChild(pid_t pid, int& status)
{
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    return waited;
}

// Copies bytes from srcFd, from its current offset, into a sealed anonymous
// memory file: nobody can change the copy, so the bytes verified are the bytes
// that run. A whole file (bWhole) is copied to its end and may not exceed
// uiLength bytes; otherwise exactly uiLength bytes are copied.
long copyIntoSealedMemory(int srcFd, const char* pszFile, bool bWhole, unsigned long long uiLength, int& rFd,
                          bool& rIsScript)
{
    CScopedFd copy(::memfd_create("quillon-verified", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (copy.get() < 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "memfd_create", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    unsigned long long total = 0;
    unsigned char head[2] = {0, 0};
    std::vector<unsigned char> buffer(65536);
    while (bWhole || total < uiLength) {
        // A whole file reads one byte beyond the limit to see that it is too large.
        const unsigned long long left = uiLength - total + (bWhole ? 1 : 0);
        ssize_t n = ::read(srcFd, buffer.data(), static_cast<size_t>(std::min<unsigned long long>(buffer.size(), left)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            int err = errno;
            CAPPLOG_RC(DBG_Error, "read", PROCESS_API_ERROR_UNKNOWN, "File (%s): %s", pszFile, std::strerror(err));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (n == 0) {
            break;
        }
        for (ssize_t i = 0; i < n && total + i < 2; ++i) {
            head[total + i] = buffer[i];
        }
        total += static_cast<unsigned long long>(n);
        if (total > uiLength) {
            CAPPLOG_RC(DBG_Error, "read", PROCESS_API_ERROR_BAD_PARAMETER, "File (%s) is too large", pszFile);
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        for (ssize_t done = 0; done < n;) {
            ssize_t w = ::write(copy.get(), buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                int err = errno;
                CAPPLOG_RC(DBG_Error, "write", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
                return PROCESS_API_ERROR_UNKNOWN;
            }
            done += w;
        }
    }
    if (!bWhole && total != uiLength) {
        CAPPLOG_RC(DBG_Error, "read", PROCESS_API_ERROR_UNKNOWN, "File (%s) is shorter than its signed part", pszFile);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    if (::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "fcntl", PROCESS_API_ERROR_UNKNOWN, "F_ADD_SEALS errno %d: %s", err, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    rIsScript = head[0] == '#' && head[1] == '!';
    rFd = copy.release();
    return 0;
}

long makeSealedCopy(const char* pszFile, int& rFd, bool& rIsScript)
{
    CScopedFd src(::open(pszFile, O_RDONLY | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (src.get() < 0 || ::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "open", PROCESS_API_ERROR_BAD_PARAMETER, "File (%s) is not a readable regular file: %s",
                   pszFile, std::strerror(err));
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    return copyIntoSealedMemory(src.get(), pszFile, true, CBinaryFile::sm_uiMaxFileSizeInBytes, rFd, rIsScript);
}

// The signed part of a verified copy, in a sealed copy of its own: the
// signature block and anything put beside it never reach the program that
// runs, whatever bytes they hold.
long makeSignedPartCopy(int verifiedFd, const char* pszFile, unsigned int uiSignedLength, int& rFd, bool& rIsScript)
{
    if (uiSignedLength == 0 || ::lseek(verifiedFd, 0, SEEK_SET) != 0) {
        CAPPLOG_RC(DBG_Error, "lseek", PROCESS_API_ERROR_UNKNOWN, "File (%s)", pszFile);
        return PROCESS_API_ERROR_UNKNOWN;
    }
    return copyIntoSealedMemory(verifiedFd, pszFile, false, uiSignedLength, rFd, rIsScript);
}

// Environment entries through which a shell or the dynamic loader would add
// code of its own choosing to a verified launch: startup files, exported
// functions, trace prompts and preloaded libraries.
bool addsCode(const char* pszEntry)
{
    static const char* const kNames[] = {"BASH_ENV", "ENV", "SHELLOPTS", "BASHOPTS", "PS4",
                                         "LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"};
    for (const char* pszName : kNames) {
        const size_t n = std::strlen(pszName);
        if (std::strncmp(pszEntry, pszName, n) == 0 && pszEntry[n] == '=') {
            return true;
        }
    }
    return std::strncmp(pszEntry, "BASH_FUNC_", 10) == 0;
}

// The search path of a verified launch: a signed script that calls a
// command by name gets the system's own, never one planted first in the
// caller's PATH.
char kVerifiedPath[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";

// Runs in the child between fork and exec: only moves pointers (and adds
// PATH where the environment had none).
void dropCodeAddingEnvironment()
{
    bool pathSet = false;
    if (environ != nullptr) {
        char** out = environ;
        for (char** in = environ; *in != nullptr; ++in) {
            if (std::strncmp(*in, "PATH=", 5) == 0) {
                if (!pathSet) {
                    *out++ = kVerifiedPath;
                    pathSet = true;
                }
            } else if (!addsCode(*in)) {
                *out++ = *in;
            }
        }
        *out = nullptr;
    }
    if (!pathSet) {
        ::putenv(kVerifiedPath);
    }
}

bool isShell(const std::string& path)
{
    return path == "/bin/sh" || path == "/bin/bash";
}

void logChildReport(const ChildReport& r, const LaunchPlan& plan, const CProcessApi::ATTRIBUTES& attrs)
{
    const char* pszErr = std::strerror(r.err);
    switch (r.step) {
    case STEP_SECOND_FORK:
        CAPPLOG_RC(DBG_Error, "fork", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", r.err, pszErr);
        break;
    case STEP_USER_LOOKUP:
        CAPPLOG_RC(DBG_Error, "getpwnam", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", r.err, pszErr);
        break;
    case STEP_USER_SWITCH:
        CAPPLOG_RC(DBG_Error, "CUnixImpersonate::PermanentlyBecomeUser", GLOBAL_ERROR_UNEXPECTED, "%s: errno %d: %s",
                   CUnixImpersonate::StepName(static_cast<CUnixImpersonate::SwitchStep>(r.detail), true), r.err,
                   pszErr);
        break;
    case STEP_CHDIR:
        CAPPLOG_RC(DBG_Warning, "chdir", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", r.err, pszErr);
        break;
    case STEP_PUTENV: {
        // The value may be a secret: name the entry only.
        std::string entry = attrs.ppszEnv ? attrs.ppszEnv[r.detail] : "";
        std::string name = entry.substr(0, entry.find('='));
        CAPPLOG_DEBUG(DBG_Error, "Cannot set environment variable: %s Error: %s", name.c_str(), pszErr);
        break;
    }
    case STEP_DROP_IDS:
        CAPPLOG_RC(DBG_Error, "CProcessApi::Launch", PROCESS_API_ERROR_UNKNOWN,
                   "Dropping to the real user and group ids failed at step %d: errno %d: %s", r.detail, r.err, pszErr);
        break;
    case STEP_DETACH:
        CAPPLOG_RC(DBG_Error, r.detail == 0 ? "setsid" : "dup2", PROCESS_API_ERROR_UNKNOWN,
                   "Cutting the program off from the caller failed: errno %d: %s", r.err, pszErr);
        break;
    case STEP_EXEC:
        CAPPLOG_RC(DBG_Error, plan.bExecVerifiedFd || plan.programFd >= 0 ? "fexecve" : "execvp",
                   PROCESS_API_ERROR_UNKNOWN,
                   "%s: errno %d: %s", plan.programPath.c_str(), r.err, pszErr);
        break;
    default:
        break;
    }
}

// The program starts with default signal handling and nothing blocked,
// whatever the launching thread had: a thread that blocks SIGTERM, or a
// process that ignores SIGPIPE, would otherwise hand that on through exec,
// and Terminate could not reach the program. Dispositions go first, so that
// a pending signal, once unblocked, never runs one of the parent's handlers
// in the child.
void resetSignals()
{
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) {
            ::sigaction(sig, &defaultAction, nullptr);  // the C library's own signals refuse: harmless
        }
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Runs in the intermediate child of a launch-and-forget: the program's exit
// status when it ends within the wait (a signal counts as a failure), 0 when
// it still runs and is left to init. Only system calls.
int waitBriefly(pid_t pid, uint64_t waitMs)
{
    const uint64_t deadline = CTimeVal::MonotonicMs() + waitMs;
    for (;;) {
        int status = 0;
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : kExitSetupFailed;
        }
        if (waited < 0 && errno != EINTR) {
            return 0;
        }
        if (CTimeVal::MonotonicMs() >= deadline) {
            return 0;
        }
        struct timespec pause {0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

// Runs in the child: makes the real user and group ids the only ones left,
// when the effective ones differ, and checks that the others cannot be
// regained. 0, or the failed step (errno tells why). Only system calls.
int dropToRealIds()
{
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0 || ::getresgid(&rgid, &egid, &sgid) != 0) {
        return 1;
    }
    if (ruid == euid && ruid == suid && rgid == egid && rgid == sgid) {
        return 0;
    }
    // Supplementary groups can only be changed with privilege; then they
    // become the real group alone.
    if (euid == 0 && ::setgroups(1, &rgid) != 0) {
        return 2;
    }
    if (::setresgid(rgid, rgid, rgid) != 0) {
        return 3;
    }
    if (::setresuid(ruid, ruid, ruid) != 0) {
        return 4;
    }
    uid_t u[3] = {1, 1, 1};
    gid_t g[3] = {1, 1, 1};
    if (::getresuid(&u[0], &u[1], &u[2]) != 0 || ::getresgid(&g[0], &g[1], &g[2]) != 0 || u[0] != ruid ||
        u[1] != ruid || u[2] != ruid || g[0] != rgid || g[1] != rgid || g[2] != rgid) {
        errno = EPERM;
        return 5;
    }
    if ((euid != ruid && ::setreuid(static_cast<uid_t>(-1), euid) == 0) ||
        (egid != rgid && ::setregid(static_cast<gid_t>(-1), egid) == 0)) {
        errno = EPERM;
        return 6;
    }
    return 0;
}

// Runs in the child: a session of its own and the standard streams on
// /dev/null. 0, or the failed step (1 setsid, 2 the streams; errno tells
// why). Only system calls.
int detachFromCaller()
{
    if (::setsid() < 0) {
        return 1;
    }
    const int null = ::open("/dev/null", O_RDWR | O_NOCTTY);
    if (null < 0) {
        return 2;
    }
    for (int fd = 0; fd <= 2; ++fd) {
        if (fd != null && ::dup2(null, fd) < 0) {
            return 2;
        }
    }
    if (null > 2) {
        ::close(null);
    }
    return 0;
}

// The child's side of a launch. Returns only through exec or _exit.
[[noreturn]] void runChild(const LaunchPlan& plan, const CProcessApi::ATTRIBUTES& attrs, int reportFd)
{
    resetSignals();
    if (attrs.bLaunchAndForget) {
        pid_t pid = ::fork();
        if (pid < 0) {
            failChild(reportFd, STEP_SECOND_FORK, errno, 0, kExitSetupFailed);
        }
        if (pid > 0) {
            // The program goes on in the grandchild, adopted by init once
            // this child has ended.
            ::_exit(waitBriefly(pid, plan.forgetWaitMs));
        }
    }
    if (attrs.bDetachFromCaller || attrs.bLaunchAndForget) {
        // A caller without standard streams may have been handed the report
        // pipe as one of them: it moves out of their way first.
        if (reportFd >= 0 && reportFd <= 2) {
            const int moved = ::fcntl(reportFd, F_DUPFD_CLOEXEC, 3);
            reportFd = moved >= 0 ? moved : -1;
        }
        const int step = detachFromCaller();
        if (step != 0) {
            failChild(reportFd, STEP_DETACH, errno, step - 1, kExitSetupFailed);
        }
    }
    if (plan.bSwitchUser) {
        if (!plan.bUserFound) {
            failChild(reportFd, STEP_USER_LOOKUP, plan.userLookupErr, 0, kExitSetupFailed);
        }
        if (plan.bReplaceEnvironment) {
            ::clearenv();
            for (const std::string& entry : plan.userEnvironment) {
                ::putenv(const_cast<char*>(entry.c_str()));
            }
        }
        CUnixImpersonate::SwitchStep step = CUnixImpersonate::SwitchIds(plan.uid, plan.gid, plan.groups, true);
        if (step != CUnixImpersonate::SWITCH_OK) {
            failChild(reportFd, STEP_USER_SWITCH, errno, step, kExitSetupFailed);
        }
    }
    if (attrs.bDropToRealIds) {
        const int step = dropToRealIds();
        if (step != 0) {
            failChild(reportFd, STEP_DROP_IDS, errno, step, kExitSetupFailed);
        }
    }
    if (attrs.pCurrentDirectory != nullptr && ::chdir(attrs.pCurrentDirectory) != 0) {
        report(reportFd, STEP_CHDIR, errno, 0);
    }
    for (int i = 0; attrs.ppszEnv != nullptr && attrs.ppszEnv[i] != nullptr; ++i) {
        if (std::strchr(attrs.ppszEnv[i], '=') == nullptr) {
            failChild(reportFd, STEP_PUTENV, EINVAL, i, kExitSetupFailed);
        }
        if (::putenv(attrs.ppszEnv[i]) != 0) {
            failChild(reportFd, STEP_PUTENV, errno, i, kExitSetupFailed);
        }
    }
    if (plan.verifiedFd >= 0) {
        dropCodeAddingEnvironment();
    }
    char* const* argv = const_cast<char* const*>(plan.argv.data());
    if (plan.verifiedFd >= 0 && (!plan.bExecVerifiedFd || plan.bVerifiedIsScript)) {
        // The interpreter reads the copy through /proc/self/fd, so it must survive exec.
        ::fcntl(plan.verifiedFd, F_SETFD, 0);
    }
    if (plan.programFd >= 0) {
        // A script's interpreter reads it through /dev/fd: it must survive exec.
        ::fcntl(plan.programFd, F_SETFD, 0);
    }
    if (plan.bExecVerifiedFd || plan.programFd >= 0) {
        // An emptied environment leaves environ null, which fexecve refuses.
        char* noEnvironment[] = {nullptr};
        ::fexecve(plan.bExecVerifiedFd ? plan.verifiedFd : plan.programFd, argv,
                  environ != nullptr ? environ : noEnvironment);
    } else {
        ::execvp(plan.programPath.c_str(), argv);
    }
    int err = errno;
    failChild(reportFd, STEP_EXEC, err, 0, err == ENOENT ? kExitNotFound : kExitNotExecutable);
}

void lookupUser(const char* pszUserName, const char* pDesktop, LaunchPlan& plan)
{
    plan.bSwitchUser = true;
    plan.bReplaceEnvironment = true;
    struct passwd entry {};
    struct passwd* pEntry = nullptr;
    std::vector<char> buffer(16384);
    int err = ::getpwnam_r(pszUserName, &entry, buffer.data(), buffer.size(), &pEntry);
    if (pEntry == nullptr) {
        plan.userLookupErr = err != 0 ? err : ENOENT;
        return;
    }
    plan.uid = entry.pw_uid;
    plan.gid = entry.pw_gid;
    if (!CUnixImpersonate::GroupListOf(&entry, plan.groups)) {
        plan.userLookupErr = ENOMEM;
        return;
    }
    plan.bUserFound = true;
    if (pDesktop != nullptr) {
        char display[256];
        std::snprintf(display, sizeof(display), "%s=%s", "DISPLAY", pDesktop);
        std::vector<char> xauthority(4096);
        const char* home = (entry.pw_dir != nullptr && entry.pw_dir[0] != '\0') ? entry.pw_dir : "/";
        std::snprintf(xauthority.data(), xauthority.size(), "%s=%s/%s", "XAUTHORITY", home, ".Xauthority");
        plan.userEnvironment.emplace_back(display);
        plan.userEnvironment.emplace_back(xauthority.data());
    }
}

}  // namespace

CProcessApi::CProcessApi(bool bCreateAllProcessesSuspended)
    : m_bCreateAllProcessesSuspended(bCreateAllProcessesSuspended), m_pIVerifyFileSignature(nullptr), m_StartTime(0)
{
}

CProcessApi::~CProcessApi() = default;

long CProcessApi::SetVerifyFileSignature(IVerifyFileSignature* pIVerifyFileSignature)
{
    if (pIVerifyFileSignature == nullptr) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    m_pIVerifyFileSignature = pIVerifyFileSignature;
    return 0;
}

long CProcessApi::Launch(ATTRIBUTES& attrs, LPCTSTR pszProgram, ...)
{
    std::vector<const char*> args;
    args.push_back(pszProgram);
    if (pszProgram != nullptr) {
        va_list ap;
        va_start(ap, pszProgram);
        while (const char* pszArg = va_arg(ap, const char*)) {
            args.push_back(pszArg);
        }
        va_end(ap);
    }
    return Launch(attrs, args);
}

long CProcessApi::Launch(ATTRIBUTES& attrs, std::vector<const char*>& args)
{
    attrs.processId = 0;
    if (args.empty() || args[0] == nullptr) {
        CAPPLOG_ERROR_RC("CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER);
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    args.push_back(nullptr);

    attrs.uiExitCode = 0;
    LaunchPlan plan;
    plan.forgetWaitMs = TestSeams::ScaledMs(sm_uiForgetWaitMs);
    plan.programPath = attrs.pAppPath ? std::string(attrs.pAppPath) + "/" + args[0] : std::string(args[0]);
    plan.argv = args;

    CScopedFd verified;
    if (attrs.iProgramFd >= 0) {
        if (attrs.bCheckSignature) {
            CAPPLOG_RC(DBG_Error, "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                       "A checked launch verifies its own copy, never a given descriptor");
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        plan.programFd = attrs.iProgramFd;
    }
    if (attrs.bCheckSignature) {
        if (m_pIVerifyFileSignature == nullptr) {
            CAPPLOG_ERROR_RC("CProcessApi::Launch", PROCESS_API_ERROR_BAD_HANDLE);
            return PROCESS_API_ERROR_BAD_HANDLE;
        }
        // A shell launch verifies the script the shell runs.
        const bool bShell = isShell(plan.programPath);
        const char* pszFile = bShell ? args[1] : plan.programPath.c_str();
        if (attrs.pszCNName == nullptr || attrs.pszCNName[0] == '\0' || pszFile == nullptr || pszFile[0] != '/' ||
            plan.programPath[0] != '/') {
            CAPPLOG_RC(DBG_Error, "CProcessApi::Launch", PROCESS_API_ERROR_BAD_PARAMETER,
                       "A checked launch needs an absolute program%s path and the expected signer",
                       bShell ? " and script" : "");
            return PROCESS_API_ERROR_BAD_PARAMETER;
        }
        int fd = -1;
        long rc = makeSealedCopy(pszFile, fd, plan.bVerifiedIsScript);
        if (rc != 0) {
            return rc;
        }
        verified.reset(fd);
        std::string copyPath = "/proc/self/fd/" + std::to_string(fd);
        std::vector<const char*> signers{attrs.pszCNName};
        rc = m_pIVerifyFileSignature->IsValid(copyPath.c_str(), signers, attrs.uiKillDate, attrs.pszOriginalName,
                                              attrs.pSupportedVersion);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "VerifyFileSignature IsValid", rc, "File (%s)", pszFile);
            return rc;
        }
        unsigned int uiSignedLength = 0;
        rc = m_pIVerifyFileSignature->GetSignedLength(copyPath.c_str(), uiSignedLength);
        if (rc != 0) {
            CAPPLOG_RC(DBG_Error, "VerifyFileSignature GetSignedLength", rc, "File (%s)", pszFile);
            return rc;
        }
        rc = makeSignedPartCopy(verified.get(), pszFile, uiSignedLength, fd, plan.bVerifiedIsScript);
        if (rc != 0) {
            return rc;
        }
        verified.reset(fd);
        copyPath = "/proc/self/fd/" + std::to_string(fd);
        plan.verifiedFd = fd;
        if (bShell) {
            plan.verifiedScriptArg = copyPath;  // the same descriptor number in the child
            plan.argv[1] = plan.verifiedScriptArg.c_str();
        } else {
            plan.bExecVerifiedFd = true;
        }
    }
    if (attrs.bAsLoggedOnUser && attrs.pszUserName != nullptr) {
        lookupUser(attrs.pszUserName, attrs.pDesktop, plan);
    }

    int reportPipe[2];
    if (::pipe2(reportPipe, O_CLOEXEC) != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "pipe2", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    CScopedFd reportRead(reportPipe[0]);
    CScopedFd reportWrite(reportPipe[1]);

    pid_t pid = ::fork();
    if (pid < 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "fork", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    if (pid == 0) {
        runChild(plan, attrs, reportWrite.get());
    }
    reportWrite.reset();
    verified.reset();

    if (attrs.bLaunchAndForget) {
        int status = 0;
        if (waitForChild(pid, status) != pid) {
            int err = errno;
            CAPPLOG_RC(DBG_Error, "waitpid", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
        } else {
            attrs.uiExitCode = WIFEXITED(status) ? static_cast<uint32_t>(WEXITSTATUS(status))
                                                 : static_cast<uint32_t>(kExitSetupFailed);
        }
    } else {
        attrs.processId = pid;
    }

    // The report pipe closes when the program has started (or the child has
    // ended); what went wrong in between is logged here, in the parent.
    ChildReport r{};
    for (;;) {
        ssize_t n = ::read(reportRead.get(), &r, sizeof(r));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != static_cast<ssize_t>(sizeof(r))) {
            break;
        }
        logChildReport(r, plan, attrs);
    }
    return 0;
}

long CProcessApi::WaitForProcess(ProcessId pid, uint32_t& exitCode, CCEvent* pInterruptEvent, bool bNoMessageLoop,
                                 uint32_t timeoutMilliSeconds)
{
    exitCode = 1;
    int status = -1;
    bool bEnded = false;
    if (pInterruptEvent == nullptr && timeoutMilliSeconds == 0xFFFFFFFF) {
        if (waitForChild(pid, status) != pid) {
            int err = errno;
            CAPPLOG_RC(DBG_Error, "waitpid", PROCESS_API_ERROR_UNKNOWN, "errno %d: %s", err, std::strerror(err));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        bEnded = true;
    } else {
        m_StartTime = GetCurrentTimeMillis();
        while (static_cast<uint32_t>(GetCurrentTimeMillis() - m_StartTime) < timeoutMilliSeconds) {
            pid_t waited = ::waitpid(pid, &status, WNOHANG);
            if (waited < 0 && errno != EINTR) {
                CAPPLOG_DEBUG(DBG_Error, "waitpid failed: %s", std::strerror(errno));
                return PROCESS_API_ERROR_UNKNOWN;
            }
            if (waited == pid) {
                bEnded = true;
                break;
            }
            if (pInterruptEvent != nullptr) {
                long rc = pInterruptEvent->WaitEvent(20, bNoMessageLoop, false);
                if (rc == 0) {
                    return PROCESS_API_ERROR_WAIT_INTERRUPTED;  // the child goes on running
                }
                if (rc != EVENT_ERROR_WAIT_TIMEOUT) {
                    CAPPLOG_ERROR_RC("CCEvent::WaitEvent", rc);
                    return PROCESS_API_ERROR_UNKNOWN;
                }
            } else {
                ::usleep(20000);
            }
        }
    }
    if (!bEnded) {
        return PROCESS_API_ERROR_WAIT_TIMEOUT;
    }
    if (WIFSIGNALED(status)) {
        CAPPLOG_DEBUG(DBG_Warning, "Process %d was killed by signal %d", pid, WTERMSIG(status));
        return PROCESS_API_ERROR_PROCESS_ABORTED;
    }
    exitCode = static_cast<uint32_t>(WEXITSTATUS(status));
    return 0;
}

long CProcessApi::Terminate(ProcessId pid)
{
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "kill", PROCESS_API_ERROR_UNKNOWN, "SIGTERM to %d: %s", pid, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    const uint32_t start = GetCurrentTimeMillis();
    for (;;) {
        int status = 0;
        pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) {
            return 0;
        }
        if (waited < 0 && errno != EINTR) {
            int err = errno;
            CAPPLOG_RC(DBG_Error, "waitpid", PROCESS_API_ERROR_UNKNOWN, "%d: %s", pid, std::strerror(err));
            return PROCESS_API_ERROR_UNKNOWN;
        }
        if (static_cast<uint32_t>(GetCurrentTimeMillis() - start) >= sm_uiTerminateGraceMs) {
            break;
        }
        ::usleep(10000);
    }
    CAPPLOG_DEBUG(DBG_Warning, "Process %d did not end after SIGTERM; killing it", pid);
    ::kill(pid, SIGKILL);
    int status = 0;
    if (waitForChild(pid, status) != pid) {
        int err = errno;
        CAPPLOG_RC(DBG_Error, "waitpid", PROCESS_API_ERROR_UNKNOWN, "%d: %s", pid, std::strerror(err));
        return PROCESS_API_ERROR_UNKNOWN;
    }
    return 0;
}

long CProcessApi::IsRunning(ProcessId pid)
{
    int status = 0;
    pid_t waited = ::waitpid(pid, &status, WNOHANG);
    if (waited == 0) {
        return 0;
    }
    if (waited == pid) {
        return PROCESS_API_ERROR_NOTRUNNING;
    }
    int err = errno;
    CAPPLOG_RC(DBG_Error, "waitpid", PROCESS_API_ERROR_UNKNOWN, "%d: %s", pid, std::strerror(err));
    return PROCESS_API_ERROR_UNKNOWN;
}

ProcessId CProcessApi::GetCurrentProcessId()
{
    return ::getpid();
}

long CProcessApi::SetThreadPriority(int& priority)
{
    errno = 0;
    int previous = ::getpriority(PRIO_PROCESS, 0);
    if (previous == -1 && errno != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Warning, "getpriority", PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED, "errno %d", err);
        return PROCESS_API_ERROR_GET_THREAD_PRIORITY_FAILED;
    }
    if (::setpriority(PRIO_PROCESS, 0, priority) != 0) {
        int err = errno;
        CAPPLOG_RC(DBG_Warning, "setpriority", PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED, "errno %d", err);
        return PROCESS_API_ERROR_SET_THREAD_PRIORITY_FAILED;
    }
    priority = previous;
    return 0;
}

long CProcessApi::GetProcessPathName(int pid, char* buf, int bufLen)
{
    if (buf == nullptr || bufLen <= 0) {
        return PROCESS_API_ERROR_BAD_PARAMETER;
    }
    const std::string link = TestSeams::ProcRoot() + "/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, static_cast<size_t>(bufLen - 1));
    if (n < 0) {
        buf[0] = '\0';
        return errno == ENOENT ? PROCESS_API_ERROR_PROCESS_NOT_FOUND : PROCESS_API_ERROR_UNEXPECTED;
    }
    buf[n] = '\0';
    return 0;
}

bool CProcessApi::ProcessIsAlive(int pid)
{
    const std::string path = TestSeams::ProcRoot() + "/" + std::to_string(pid) + "/stat";
    FILE* pFile = std::fopen(path.c_str(), "re");
    if (pFile == nullptr) {
        return false;
    }
    char line[1024];
    size_t n = std::fread(line, 1, sizeof(line) - 1, pFile);
    std::fclose(pFile);
    line[n] = '\0';
    // The command name in parentheses may itself hold ")": the state follows the last one.
    const char* close = std::strrchr(line, ')');
    if (close == nullptr || close[1] == '\0' || close[2] == '\0') {
        return false;
    }
    char state = close[2];
    return state == 'R' || state == 'D' || state == 'S';
}
