// Process launching: argument vectors, exit statuses, waits, termination and
// reaping, launches as another user, and launches that must first prove the
// signature of exactly the bytes they run.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Common/Event/CCEvent.h"
#include "Common/Logging/CAppLog.h"
#include "Common/Process/CProcessApi.h"
#include "Common/Utility/linux/CUnixImpersonate.h"
#include "CommonCrypt/CVerifyFileSignatureOpenSSL.h"
#include "TestSeams.h"
#include "errors/GLOBALErrors.h"
#include "errors/TLVErrors.h"
#include "support/CaptureLogger.h"
#include "support/CodeSigningKit.h"
#include "support/TempDir.h"
#include "support/ThreadAsleep.h"
#include "support/TimeoutScale.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsedMs(Clock::time_point since)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Polls until the condition holds; false once the patience is spent.
template <typename Condition>
bool waitUntil(Condition done)
{
    const auto giveUp = Clock::now() + testsupport::Patience(20000);
    while (!done()) {
        if (Clock::now() >= giveUp) {
            return false;
        }
        ::usleep(5000);
    }
    return true;
}

bool waitForFile(const std::string& path)
{
    return waitUntil([&path] {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
    });
}

std::vector<std::string> environmentOf(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> entries;
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        entries.push_back(entry);
    }
    return entries;
}

uid_t uidOf(int pid)
{
    struct stat st {};
    ::stat(("/proc/" + std::to_string(pid)).c_str(), &st);
    return st.st_uid;
}

// Runs a command line through the launcher and waits for it.
uint32_t runAndWait(CProcessApi& api, CProcessApi::ATTRIBUTES& attrs, std::vector<const char*> args,
                    long expectedWait = 0)
{
    EXPECT_EQ(0, api.Launch(attrs, args));
    uint32_t code = 999;
    EXPECT_EQ(expectedWait, api.WaitForProcess(attrs.processId, code, nullptr, false, 0xFFFFFFFF));
    return code;
}

class ProcessApiTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<testsupport::CaptureStore> logs = std::make_shared<testsupport::CaptureStore>();
    long logStatus = 0;
    CAppLog log{logStatus, "wrb_vpnapi", new testsupport::CaptureLogger(logs)};
    CProcessApi api;
    CProcessApi::ATTRIBUTES attrs;

    bool logged(const std::string& text) const { return logs->has(text); }
};

}  // namespace

TEST_F(ProcessApiTest, LaunchesArgumentVectorsAndReportsExitStatus)
{
    std::vector<const char*> args = {"/bin/sh", "-c", "exit $0", "3"};
    ASSERT_EQ(0, api.Launch(attrs, args));
    ASSERT_EQ(5u, args.size());  // the terminator was appended
    EXPECT_EQ(nullptr, args.back());
    EXPECT_GT(attrs.processId, 0);
    uint32_t code = 0;
    EXPECT_EQ(0, api.WaitForProcess(attrs.processId, code, nullptr, false, 0xFFFFFFFF));
    EXPECT_EQ(3u, code);

    // The variadic form; arguments travel untouched by any shell.
    const std::string out = dir.file("args");
    ASSERT_EQ(0, api.Launch(attrs, "/usr/bin/touch", (out + "; echo").c_str(), nullptr));
    ASSERT_EQ(0, api.WaitForProcess(attrs.processId, code, nullptr, false, 0xFFFFFFFF));
    struct stat st {};
    EXPECT_EQ(0, ::stat((out + "; echo").c_str(), &st));

    // A bare name is looked up along PATH; pAppPath names the directory.
    EXPECT_EQ(4u, runAndWait(api, attrs, {"sh", "-c", "exit 4"}));
    attrs.pAppPath = "/bin";
    EXPECT_EQ(5u, runAndWait(api, attrs, {"sh", "-c", "exit 5"}));
    attrs.pAppPath = nullptr;

    // A missing program still makes a child, which ends with 238.
    EXPECT_EQ(238u, runAndWait(api, attrs, {"/nonexistent/program"}));
    EXPECT_TRUE(logged("/nonexistent/program"));
    EXPECT_EQ(239u, runAndWait(api, attrs, {dir.path().c_str()}));

    std::vector<const char*> none;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attrs, none));
    std::vector<const char*> nullProgram = {nullptr};
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, api.Launch(attrs, nullProgram));
    EXPECT_EQ(0, attrs.processId);
}

TEST_F(ProcessApiTest, WorkingDirectoryAndEnvironmentEntries)
{
    const std::string out = dir.file("pwd");
    char extra[] = "EXTRA_SETTING=on";
    char* env[] = {extra, nullptr};
    attrs.pCurrentDirectory = dir.path().c_str();
    attrs.ppszEnv = env;
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/sh", "-c", "echo \"$(pwd) $EXTRA_SETTING\" > pwd"}));
    EXPECT_EQ(dir.path() + " on\n", TempDir::read(out));

    // A directory that cannot be entered is a warning; the program still runs.
    attrs.pCurrentDirectory = "/nonexistent";
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/true"}));
    EXPECT_TRUE(logged("chdir"));

    // A malformed entry ends the child with 255; only its name is logged.
    char bad[] = "SESSION_TOKEN";
    char* badEnv[] = {extra, bad, nullptr};
    attrs.pCurrentDirectory = nullptr;
    attrs.ppszEnv = badEnv;
    EXPECT_EQ(255u, runAndWait(api, attrs, {"/bin/true"}));
    EXPECT_TRUE(logged("Cannot set environment variable: SESSION_TOKEN Error:"));
    EXPECT_FALSE(logged("EXTRA_SETTING"));
}

TEST_F(ProcessApiTest, WaitsReportSignalsTimeoutsAndInterrupts)
{
    uint32_t code = 0;
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    ::kill(attrs.processId, SIGKILL);
    EXPECT_EQ(PROCESS_API_ERROR_PROCESS_ABORTED, api.WaitForProcess(attrs.processId, code, nullptr, false, 5000));
    EXPECT_EQ(1u, code);

    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    auto start = Clock::now();
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_TIMEOUT, api.WaitForProcess(attrs.processId, code, nullptr, false, 100));
    // Whole milliseconds on the library's clock: ours may read one fewer.
    EXPECT_GE(elapsedMs(start) + 1, 100);
    EXPECT_EQ(0, api.IsRunning(attrs.processId));

    STATUSCODE rc = 0;
    CCEvent interrupt(rc, 0, CCEvent::EHT_UNDEFINED);
    ASSERT_EQ(0, rc);
    const pid_t waiter = testsupport::ThreadId();
    std::thread setter([&interrupt, waiter] {
        testsupport::AwaitThreadAsleep(waiter);
        interrupt.SetEvent();
    });
    EXPECT_EQ(PROCESS_API_ERROR_WAIT_INTERRUPTED,
              api.WaitForProcess(attrs.processId, code, &interrupt, false, 0xFFFFFFFF));
    setter.join();
    EXPECT_EQ(0, api.IsRunning(attrs.processId));  // interrupted, not ended

    ASSERT_EQ(0, api.Terminate(attrs.processId));
    EXPECT_EQ(-1, ::waitpid(attrs.processId, nullptr, WNOHANG));  // already reaped
    EXPECT_EQ(ECHILD, errno);

    // A child that ends is reported once by IsRunning, which reaps it.
    ASSERT_EQ(0, api.Launch(attrs, "/bin/true", nullptr));
    EXPECT_TRUE(waitUntil([&] { return api.IsRunning(attrs.processId) != 0; }));
    EXPECT_EQ(-1, ::waitpid(attrs.processId, nullptr, WNOHANG));
}

TEST_F(ProcessApiTest, TerminateEscalatesToKillAndReaps)
{
    const std::string ready = dir.file("ready");
    const std::string script = "trap '' TERM; echo x > " + ready + "; exec /bin/sleep 30";
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sh", "-c", script.c_str(), nullptr));
    ASSERT_TRUE(waitForFile(ready));
    auto start = Clock::now();
    ASSERT_EQ(0, api.Terminate(attrs.processId));
    // The library counts whole milliseconds on its own clock reading; ours can
    // fall one truncated millisecond short of the same interval.
    EXPECT_GE(elapsedMs(start) + 1, static_cast<long>(CProcessApi::sm_uiTerminateGraceMs));
    EXPECT_EQ(-1, ::waitpid(attrs.processId, nullptr, WNOHANG));
    EXPECT_TRUE(logged("did not end after SIGTERM"));

    // A child that honours SIGTERM ends on it: no escalation.
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    ASSERT_EQ(0, api.Terminate(attrs.processId));
    EXPECT_EQ(1u, logs->count("did not end after SIGTERM"));
    EXPECT_EQ(-1, ::waitpid(attrs.processId, nullptr, WNOHANG));

    EXPECT_EQ(PROCESS_API_ERROR_UNKNOWN, api.Terminate(attrs.processId));  // gone
}

TEST_F(ProcessApiTest, ProgramsStartWithDefaultSignalHandling)
{
    // The launching thread blocks SIGTERM and the process ignores SIGPIPE;
    // neither may reach the program.
    sigset_t term;
    sigset_t previousMask;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ASSERT_EQ(0, pthread_sigmask(SIG_BLOCK, &term, &previousMask));
    struct sigaction ignore {};
    struct sigaction previousPipe {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGPIPE, &ignore, &previousPipe));

    const uint32_t code = runAndWait(api, attrs, {"/bin/sh", "-c",
                                                  "grep -Eq '^SigBlk:[[:space:]]*0+$' /proc/self/status && "
                                                  "grep -Eq '^SigIgn:[[:space:]]*0+$' /proc/self/status"});
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    const long terminated = api.Terminate(attrs.processId);

    sigaction(SIGPIPE, &previousPipe, nullptr);
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    EXPECT_EQ(0u, code);
    EXPECT_EQ(0, terminated);
    EXPECT_FALSE(logged("did not end after SIGTERM"));  // SIGTERM was enough
}

TEST_F(ProcessApiTest, LaunchAndForgetLeavesNoChild)
{
    const std::string pidFile = dir.file("pid");
    const std::string script = "echo $$ > " + pidFile + "; exec /bin/sleep 30";
    attrs.bLaunchAndForget = true;
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sh", "-c", script.c_str(), nullptr));
    EXPECT_EQ(0, attrs.processId);
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));  // the intermediate child was reaped
    ASSERT_TRUE(waitForFile(pidFile));
    int pid = std::stoi(TempDir::read(pidFile));
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    char state = 0;
    int ppid = 0;
    fields >> state >> ppid;
    EXPECT_NE(::getpid(), ppid);
    ::kill(pid, SIGKILL);
}

// A program that may outlive the caller is cut off from it: the caller's
// standard output (a pipe a shell reads, as in out=$(...)) reaches end of file
// once the caller lets go of it, although the program writes and runs on;
// the program is in a session and process group of its own, so the caller's
// terminal, its hang-up and a signal to the caller's group miss it. A plain
// launch still shares them, as a program the caller waits for may.
TEST_F(ProcessApiTest, AProgramLeftRunningHoldsNothingOfTheCaller)
{
    struct Case {
        const char* name;
        bool detach;
        bool forget;
    };
    const Case cases[] = {
        {"cut off from the caller", true, false},
        {"launched and forgotten", false, true},
        {"a plain launch", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string pidFile = dir.file(std::string("pid-") + (c.detach ? "d" : "") + (c.forget ? "f" : ""));
        // It writes to its standard output, notes itself, and waits for a
        // signal.
        const std::string script = "echo started; echo $$ > " + pidFile + ".tmp; mv " + pidFile + ".tmp " +
                                   pidFile + "; while :; do echo more; sleep 1; done";
        int out[2];
        ASSERT_EQ(0, ::pipe2(out, O_CLOEXEC));
        // The caller's standard output is the pipe for the launch.
        const int saved = ::dup(1);
        ASSERT_GE(saved, 0);
        ASSERT_EQ(1, ::dup2(out[1], 1));
        CProcessApi::ATTRIBUTES launch;
        launch.bDetachFromCaller = c.detach;
        launch.bLaunchAndForget = c.forget;
        const long status = api.Launch(launch, "/bin/sh", "-c", script.c_str(), nullptr);
        ::dup2(saved, 1);
        ::close(saved);
        ::close(out[1]);
        ASSERT_EQ(0, status);
        ASSERT_TRUE(waitForFile(pidFile));
        const pid_t pid = std::stoi(TempDir::read(pidFile));

        // What the caller reads once it holds no writer itself.
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        char buffer[64];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        ::close(out[0]);
        const bool cutOff = c.detach || c.forget;
        if (cutOff) {
            EXPECT_EQ(0, n) << "end of file";
        } else {
            EXPECT_GT(n, 0) << "the program's own output";
        }
        EXPECT_EQ(cutOff, ::getsid(pid) != ::getsid(0));
        EXPECT_EQ(cutOff, ::getpgid(pid) != ::getpgrp());
        EXPECT_EQ(cutOff, ::getsid(pid) == pid);

        ::kill(pid, SIGKILL);
        if (!c.forget) {
            int reaped = 0;
            EXPECT_EQ(pid, ::waitpid(pid, &reaped, 0));
        }
    }
}

TEST_F(ProcessApiTest, LoggedOnUserGetsExactlyTheDisplayEnvironment)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching users needs root";
    }
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const std::string home = nobody->pw_dir;
    const uid_t nobodyUid = nobody->pw_uid;
    char user[] = "nobody";
    char extra[] = "EXTRA=1";
    char* env[] = {extra, nullptr};
    attrs.bAsLoggedOnUser = true;
    attrs.pszUserName = user;
    attrs.ppszEnv = env;

    attrs.pDesktop = ":7";
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    EXPECT_EQ((std::vector<std::string>{"DISPLAY=:7", "XAUTHORITY=" + home + "/.Xauthority", "EXTRA=1"}),
              environmentOf(attrs.processId));
    EXPECT_EQ(nobodyUid, uidOf(attrs.processId));
    ASSERT_EQ(0, api.Terminate(attrs.processId));

    attrs.pDesktop = nullptr;
    ASSERT_EQ(0, api.Launch(attrs, "/bin/sleep", "30", nullptr));
    EXPECT_EQ(std::vector<std::string>{"EXTRA=1"}, environmentOf(attrs.processId));
    ASSERT_EQ(0, api.Terminate(attrs.processId));

    char unknown[] = "no-such-user-here";
    attrs.pszUserName = unknown;
    EXPECT_EQ(255u, runAndWait(api, attrs, {"/bin/true"}));
    EXPECT_TRUE(logged("getpwnam"));
}

TEST_F(ProcessApiTest, ImpersonationSwitchesAndRestoresIds)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "switching users needs root";
    }
    std::string owner;
    ASSERT_EQ(0, CUnixImpersonate::GetUsernameOwningProcess(static_cast<unsigned>(::getpid()), owner));
    EXPECT_EQ("root", owner);
    EXPECT_EQ(GLOBAL_ERROR_BAD_HANDLE, CUnixImpersonate::GetUsernameOwningProcess(0x7FFFFFF0u, owner));

    // Id switches affect the whole process: make them in a child.
    pid_t pid = ::fork();
    if (pid == 0) {
        uid_t nobody = ::getpwnam("nobody")->pw_uid;
        int failures = 0;
        {
            CUnixImpersonate temporary("nobody");
            failures += temporary.Start() != 0 || ::geteuid() != nobody;
        }  // the destructor switches back
        failures += ::geteuid() != 0;
        failures += CUnixImpersonate("no-such-user-here").Start() != GLOBAL_ERROR_UNEXPECTED;
        CUnixImpersonate permanent("nobody");
        failures += permanent.PermanentlyBecomeUser() != 0 || ::getuid() != nobody || ::setuid(0) == 0;
        ::_exit(failures);
    }
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(ProcessApiTest, ASetIdLaunchDropsToTheRealIdsBeforeTheExec)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "making real and effective ids differ needs root";
    }
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nullptr, nobody);
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    // The program runs as nobody, who may write only here.
    char outTemplate[] = "/tmp/dropXXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(outTemplate));
    const std::string out = outTemplate;
    ASSERT_EQ(0, ::chmod(out.c_str(), 0777));
    const std::string ids = "echo $(id -ru) $(id -u) $(id -rg) $(id -g) $(id -G) > ";

    // Id changes affect the whole process: a child of the test plays a
    // set-id program (real ids nobody's, effective ids root's, with root's
    // supplementary groups). The shell runs privileged (-p): it keeps the
    // ids it is given instead of dropping them itself.
    pid_t pid = ::fork();
    if (pid == 0) {
        int failures = 0;
        const gid_t rootGroups[] = {0, 4};
        failures += ::setgroups(2, rootGroups) != 0;
        failures += ::setresgid(gid, 0, 0) != 0;
        failures += ::setresuid(uid, 0, 0) != 0;
        CProcessApi childApi;
        CProcessApi::ATTRIBUTES dropped;
        dropped.bDropToRealIds = true;
        std::string line = ids + out + "/dropped";
        std::vector<const char*> args{"/bin/sh", "-p", "-c", line.c_str()};
        uint32_t code = 1;
        failures += childApi.Launch(dropped, args) != 0 ||
                    childApi.WaitForProcess(dropped.processId, code, nullptr, false, 0xFFFFFFFF) != 0 || code != 0;
        // Without the attribute the effective ids stay.
        CProcessApi::ATTRIBUTES kept;
        line = ids + out + "/kept";
        std::vector<const char*> keptArgs{"/bin/sh", "-p", "-c", line.c_str()};
        failures += childApi.Launch(kept, keptArgs) != 0 ||
                    childApi.WaitForProcess(kept.processId, code, nullptr, false, 0xFFFFFFFF) != 0 || code != 0;
        // The launching process itself keeps its ids.
        failures += ::geteuid() != 0;
        ::_exit(failures);
    }
    int status = -1;
    ASSERT_EQ(pid, ::waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string u = std::to_string(uid);
    const std::string g = std::to_string(gid);
    // Real and effective user and group are nobody's; the only group is his.
    EXPECT_EQ(u + " " + u + " " + g + " " + g + " " + g + "\n", TempDir::read(out + "/dropped"));
    EXPECT_EQ(u + " 0 " + g + " 0 " + g + " 0 4\n", TempDir::read(out + "/kept"));
    // Ids that agree are left as they are.
    attrs.bDropToRealIds = true;
    const std::string line = ids + out + "/same";
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/sh", "-p", "-c", line.c_str()}));
    EXPECT_EQ("0 0 0 0", TempDir::read(out + "/same").substr(0, 7));
    for (const char* name : {"/dropped", "/kept", "/same"}) {
        ::unlink((out + name).c_str());
    }
    ::rmdir(out.c_str());
}

TEST_F(ProcessApiTest, ProcessQueries)
{
    EXPECT_EQ(::getpid(), CProcessApi::GetCurrentProcessId());
    char path[4096];
    ASSERT_EQ(0, CProcessApi::GetProcessPathName(::getpid(), path, sizeof(path)));
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(self, static_cast<size_t>(n)), path);
    char tiny[4];
    ASSERT_EQ(0, CProcessApi::GetProcessPathName(::getpid(), tiny, sizeof(tiny)));
    EXPECT_EQ(3u, std::strlen(tiny));
    EXPECT_EQ(PROCESS_API_ERROR_PROCESS_NOT_FOUND, CProcessApi::GetProcessPathName(0x7FFFFFF0, path, sizeof(path)));

    EXPECT_TRUE(CProcessApi::ProcessIsAlive(::getpid()));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(0x7FFFFFF0));
    ASSERT_EQ(0, api.Launch(attrs, "/bin/true", nullptr));
    waitUntil([&] { return !CProcessApi::ProcessIsAlive(attrs.processId); });
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(attrs.processId));  // a zombie until reaped
    uint32_t code = 1;
    EXPECT_EQ(0, api.WaitForProcess(attrs.processId, code, nullptr, false, 0xFFFFFFFF));

    // The state follows the last ")": a command name may hold one itself.
    const std::string procRoot = dir.file("proc");
    ::mkdir(procRoot.c_str(), 0755);
    ::mkdir((procRoot + "/41").c_str(), 0755);
    ::mkdir((procRoot + "/42").c_str(), 0755);
    codesign::writeFile(procRoot + "/41/stat", "41 (evil) Z x) S 1 41 41 0\n");
    codesign::writeFile(procRoot + "/42/stat", "42 (fake) S y) Z 1 42 42 0\n");
    ::setenv("QUILLON_TEST_PROC_ROOT", procRoot.c_str(), 1);
    TestSeams::Reload();
    EXPECT_TRUE(CProcessApi::ProcessIsAlive(41));
    EXPECT_FALSE(CProcessApi::ProcessIsAlive(42));
    ::unsetenv("QUILLON_TEST_PROC_ROOT");
    TestSeams::Reload();

    int priority = ::getpriority(PRIO_PROCESS, 0);
    const int before = priority;
    ASSERT_EQ(0, CProcessApi::SetThreadPriority(priority));
    EXPECT_EQ(before, priority);
}

namespace {

// Verifies for real, then rewrites the file on disk, as an attacker racing the
// launch would.
class RacingVerifier : public CVerifyFileSignatureOpenSSL {
public:
    std::string originalPath;
    std::string replacement;
    std::string verifiedPath;
    std::vector<std::string> signers;

    using CVerifyFileSignatureOpenSSL::IsValid;
    long IsValid(const char* pszFile, std::vector<const char*> commonNames, unsigned long uKillEarlierDate,
                 const char* pszOriginalName, const char* pSupportedVersion) override
    {
        verifiedPath = pszFile;
        signers.assign(commonNames.begin(), commonNames.end());
        long rc = CVerifyFileSignatureOpenSSL::IsValid(pszFile, commonNames, uKillEarlierDate, pszOriginalName,
                                                       pSupportedVersion);
        if (!replacement.empty()) {
            std::ofstream out(originalPath, std::ios::binary | std::ios::trunc);  // same file, new bytes
            out << replacement;
        }
        return rc;
    }
};

class CheckedLaunchTest : public ProcessApiTest {
protected:
    const time_t now = std::time(nullptr);
    codesign::Identity root = codesign::makeRoot("Quillon Test Root");
    codesign::Identity signer = codesign::issue(root, codesign::kSignerName, false, now - 86400, now + 86400);
    RacingVerifier verifier;

    void SetUp() override
    {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the machine store trusts only a root-owned directory";
        }
        codesign::trustRoots(dir.file("etc"), {&root});
        ASSERT_EQ(0, api.SetVerifyFileSignature(&verifier));
        attrs.bCheckSignature = true;
        attrs.pszCNName = codesign::kSignerName;
    }
    codesign::Signing signing()
    {
        codesign::Signing s;
        s.signer = &signer;
        s.timestamp = static_cast<uint64_t>(now);
        s.objname = "tool.sh";
        return s;
    }
    std::string signedScript(const std::string& body)
    {
        return codesign::signedScript(signing(), body, "#!/bin/sh");
    }
    std::string put(const std::string& name, const std::string& bytes)
    {
        std::string path = dir.file(name);
        codesign::writeFile(path, bytes, 0755);
        return path;
    }
};

}  // namespace

TEST_F(CheckedLaunchTest, RunsTheVerifiedScriptThroughTheShell)
{
    const std::string out = dir.file("out");
    const std::string script = put("tool.sh", signedScript("echo \"signed $1\" > " + out + "\nexit 7\n"));
    EXPECT_EQ(7u, runAndWait(api, attrs, {"/bin/sh", script.c_str(), "arg"}));
    EXPECT_EQ("signed arg\n", TempDir::read(out));
    // The shell's script was verified, with the one expected signer.
    EXPECT_EQ(0u, verifier.verifiedPath.find("/proc/self/fd/"));
    EXPECT_EQ(std::vector<std::string>{codesign::kSignerName}, verifier.signers);

    // The shell still reads the verified copy after dropping to a user who
    // cannot even enter the script's directory.
    char user[] = "nobody";
    attrs.bAsLoggedOnUser = true;
    attrs.pszUserName = user;
    const std::string quiet = put("quiet.sh", signedScript("exit 9\n"));
    EXPECT_EQ(9u, runAndWait(api, attrs, {"/bin/bash", quiet.c_str()}));
}

TEST_F(CheckedLaunchTest, AScriptChangedAfterVerificationIsNeverRun)
{
    const std::string out = dir.file("out");
    const std::string script = put("tool.sh", signedScript("echo original > " + out + "\nexit 0\n"));
    verifier.originalPath = script;
    verifier.replacement = "#!/bin/sh\necho replaced > " + out + "\nexit 0\n";
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/sh", script.c_str()}));
    EXPECT_EQ("original\n", TempDir::read(out));
    EXPECT_EQ(verifier.replacement, TempDir::read(script));  // the race did happen on disk

    // Changed before the launch: refused, nothing started.
    ::unlink(out.c_str());
    verifier.replacement.clear();
    std::string tampered = signedScript("echo original > " + out + "\nexit 0\n");
    tampered[tampered.find("original")] = 'O';
    put("tool.sh", tampered);
    std::vector<const char*> args = {"/bin/sh", script.c_str()};
    EXPECT_EQ(CERTIFICATE_ERROR_SIGN_VERIFY_FAILED, api.Launch(attrs, args));
    EXPECT_EQ(0, attrs.processId);
    EXPECT_TRUE(logged("VerifyFileSignature IsValid"));
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));
    EXPECT_EQ("", TempDir::read(out));
}

TEST_F(CheckedLaunchTest, RunsTheVerifiedExecutable)
{
    const std::string program = put("tool", codesign::signedElf(signing(), dir.path()));
    EXPECT_EQ(0u, runAndWait(api, attrs, {program.c_str(), "ignored"}));

    if (::geteuid() == 0) {
        // Also after dropping to another user, who cannot even read the directory.
        char user[] = "nobody";
        attrs.bAsLoggedOnUser = true;
        attrs.pszUserName = user;
        EXPECT_EQ(0u, runAndWait(api, attrs, {program.c_str()}));
        attrs.bAsLoggedOnUser = false;
    }

    // The same bytes from another signer are refused.
    attrs.pszCNName = "Someone Else, Inc.";
    std::vector<const char*> args = {program.c_str()};
    EXPECT_EQ(CERTIFICATE_ERROR_UNTRUSTED_CERT_DISALLOWED, api.Launch(attrs, args));
    EXPECT_EQ(0, attrs.processId);
}

TEST_F(CheckedLaunchTest, RefusesWhatCannotBeCheckedExactly)
{
    const std::string script = put("tool.sh", signedScript("exit 0\n"));
    struct Case {
        const char* what;
        std::vector<const char*> args;
        const char* signer;
        long expected;
    };
    const Case cases[] = {
        {"no expected signer", {"/bin/sh", script.c_str()}, nullptr, PROCESS_API_ERROR_BAD_PARAMETER},
        {"empty expected signer", {"/bin/sh", script.c_str()}, "", PROCESS_API_ERROR_BAD_PARAMETER},
        {"relative program", {"tool.sh"}, codesign::kSignerName, PROCESS_API_ERROR_BAD_PARAMETER},
        {"relative script", {"/bin/sh", "tool.sh"}, codesign::kSignerName, PROCESS_API_ERROR_BAD_PARAMETER},
        {"shell without a script", {"/bin/sh"}, codesign::kSignerName, PROCESS_API_ERROR_BAD_PARAMETER},
        // Paths compare exactly: this is not the shell, so the "program" itself is checked.
        {"shell named in other letters", {"/BIN/SH", script.c_str()}, codesign::kSignerName,
         PROCESS_API_ERROR_BAD_PARAMETER},
        {"directory", {dir.path().c_str()}, codesign::kSignerName, PROCESS_API_ERROR_BAD_PARAMETER},
        {"unsigned program", {"/bin/true"}, codesign::kSignerName, TLV_ERROR_NO_ATTRIBUTE},
    };
    for (const Case& c : cases) {
        std::vector<const char*> args = c.args;
        attrs.pszCNName = c.signer;
        EXPECT_EQ(c.expected, api.Launch(attrs, args)) << c.what;
        EXPECT_EQ(0, attrs.processId) << c.what;
    }
    EXPECT_EQ(-1, ::waitpid(-1, nullptr, WNOHANG));

    CProcessApi withoutVerifier;
    std::vector<const char*> args = {"/bin/sh", script.c_str()};
    attrs.pszCNName = codesign::kSignerName;
    EXPECT_EQ(PROCESS_API_ERROR_BAD_HANDLE, withoutVerifier.Launch(attrs, args));
    EXPECT_EQ(PROCESS_API_ERROR_BAD_PARAMETER, withoutVerifier.SetVerifyFileSignature(nullptr));
}

TEST_F(CheckedLaunchTest, OnlyTheSignedPartRuns)
{
    // An attribute of a defined type slipped in before the block verifies:
    // nothing in the block is signed. Its bytes must never reach the shell.
    const std::string out = dir.file("out");
    const std::string part = codesign::scriptText("echo signed >> " + out + "\n", static_cast<uint64_t>(now),
                                                  "tool.sh", "#!/bin/bash");
    const std::string injected = codesign::attr(5, "\necho unsigned >> " + out + "\nexit 3\n");
    const std::string script = put("tool.sh", part + injected + codesign::block(signing(), part));
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/bash", script.c_str()}));
    EXPECT_EQ("signed\n", TempDir::read(out));
}

TEST_F(CheckedLaunchTest, TheEnvironmentAddsNoCodeToACheckedLaunch)
{
    const std::string out = dir.file("out");
    const std::string marker = dir.file("marker");
    const std::string startup = put("startup", "echo injected >> " + marker + "\n");
    const std::string script = put("tool.sh", signedScript("echo signed > " + out + "\nexit 0\n"));
    const std::string startupEntry = "BASH_ENV=" + startup;
    const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
        {{"BASH_ENV", startup}},
        {{"ENV", startup}},
        {{"BASH_FUNC_echo%%", "() { builtin echo injected >> " + marker + "; }"}},
        {{"SHELLOPTS", "xtrace"}, {"PS4", "$(echo injected >> " + marker + ")"}},
    };
    for (const char* shell : {"/bin/bash", "/bin/sh"}) {
        for (const auto& entries : cases) {
            const std::string what = std::string(shell) + " with " + entries.front().first;
            for (const auto& e : entries) {
                ::setenv(e.first.c_str(), e.second.c_str(), 1);
            }
            EXPECT_EQ(0u, runAndWait(api, attrs, {shell, script.c_str()})) << what;
            for (const auto& e : entries) {
                ::unsetenv(e.first.c_str());
            }
            EXPECT_EQ("signed\n", TempDir::read(out)) << what;
            EXPECT_EQ("", TempDir::read(marker)) << what;
            ::unlink(out.c_str());
        }
    }
    // Nor an entry the caller hands to the launch.
    std::vector<char> entry(startupEntry.begin(), startupEntry.end());
    entry.push_back('\0');
    char* env[] = {entry.data(), nullptr};
    attrs.ppszEnv = env;
    EXPECT_EQ(0u, runAndWait(api, attrs, {"/bin/bash", script.c_str()}));
    EXPECT_EQ("signed\n", TempDir::read(out));
    EXPECT_EQ("", TempDir::read(marker));
}

// A signed script that calls a command by name runs the system's, never one
// planted first in the caller's PATH (or in a PATH the launch is handed).
TEST_F(CheckedLaunchTest, ACheckedLaunchSearchesOnlyTheSystemsDirectories)
{
    const std::string out = dir.file("out");
    ::chmod(dir.write("planted/uname", "#!/bin/sh\necho planted\n").c_str(), 0755);
    const std::string script =
        put("tool.sh", signedScript("uname -s > " + out + "\necho \"$PATH\" >> " + out + "\nexit 0\n"));
    const std::string planted = dir.file("planted");
    const char* saved = std::getenv("PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    const std::string entryText = "PATH=" + planted;
    std::vector<char> entry(entryText.begin(), entryText.end());
    entry.push_back('\0');
    char* env[] = {entry.data(), nullptr};
    const struct {
        const char* what;
        const char* path;  // nullptr: no PATH at all
        bool handed;       // the PATH entry comes through the launch's own entries
    } cases[] = {
        {"planted first", nullptr, false},
        {"planted only", "", false},
        {"no PATH", nullptr, false},
        {"handed to the launch", nullptr, true},
    };
    for (const auto& c : cases) {
        for (const char* shell : {"/bin/sh", "/bin/bash", ""}) {
            SCOPED_TRACE(std::string(c.what) + " " + shell);
            if (std::string(c.what) == "planted first") {
                ::setenv("PATH", (planted + ":" + savedPath).c_str(), 1);
            } else if (std::string(c.what) == "planted only") {
                ::setenv("PATH", planted.c_str(), 1);
            } else {
                ::unsetenv("PATH");
            }
            attrs.ppszEnv = c.handed ? env : nullptr;
            std::vector<const char*> args;
            if (shell[0] != '\0') {
                args.push_back(shell);
            }
            args.push_back(script.c_str());
            const uint32_t code = runAndWait(api, attrs, args);
            ::setenv("PATH", savedPath.c_str(), 1);
            EXPECT_EQ(0u, code);
            EXPECT_EQ("Linux\n/usr/sbin:/usr/bin:/sbin:/bin\n", TempDir::read(out));
            ::unlink(out.c_str());
        }
    }
}
