#include "support/OwnProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace testsupport {
namespace {

// The test a run was made for, and the descriptor on which it says that the
// test began: a filter that matched nothing must not pass for a passed test.
const char kTestVariable[] = "VPN_TEST_OWN_PROCESS";
const char kStartedFdVariable[] = "VPN_TEST_OWN_PROCESS_FD";

std::string currentTestName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

// The environment the program started with: what the fixture has set since
// is the fixture's to set again.
std::vector<std::string> startingEnvironment()
{
    std::ifstream in("/proc/self/environ", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> entries;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\0', at);
        if (end == std::string::npos) {
            end = all.size();
        }
        const std::string entry = all.substr(at, end - at);
        at = end + 1;
        const std::string name = entry.substr(0, entry.find('='));
        // Sharding, repetition, a filter or a report file of the whole run
        // do not apply to the one test.
        if (name.empty() || name.compare(0, 6, "GTEST_") == 0 || name == kTestVariable ||
            name == kStartedFdVariable) {
            continue;
        }
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace

bool IsOwnProcessRun()
{
    const char* test = std::getenv(kTestVariable);
    return test != nullptr && *test != '\0';
}

bool InOwnProcess()
{
    const std::string name = currentTestName();
    const char* test = std::getenv(kTestVariable);
    if (test != nullptr && name == test) {
        if (const char* fd = std::getenv(kStartedFdVariable)) {
            const int started = std::atoi(fd);
            const char mark = '1';
            if (started > 2 && ::write(started, &mark, 1) == 1) {
                ::close(started);
            }
        }
        return true;
    }
    if (name.empty()) {
        ADD_FAILURE() << "InOwnProcess outside a test";
        return false;
    }

    // Started through the link, which names this program even when a
    // rebuild has replaced its file meanwhile.
    char self[] = "/proc/self/exe";
    int startedPipe[2];
    if (::pipe2(startedPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        ADD_FAILURE() << "pipe2: " << std::strerror(errno);
        return false;
    }
    // The run's end of the pipe as descriptor 3, which the run inherits.
    constexpr int kChildFd = 3;
    if (startedPipe[1] == kChildFd) {
        const int moved = ::fcntl(startedPipe[1], F_DUPFD_CLOEXEC, kChildFd + 1);
        ::close(startedPipe[1]);
        startedPipe[1] = moved;
    }
    std::vector<std::string> env = startingEnvironment();
    env.push_back(std::string(kTestVariable) + "=" + name);
    env.push_back(std::string(kStartedFdVariable) + "=" + std::to_string(kChildFd));
    const std::string filter = "--gtest_filter=" + name;
    std::vector<char*> argv{self, const_cast<char*>(filter.c_str()), nullptr};
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(&entry[0]);
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, startedPipe[1], kChildFd);
    std::fflush(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(startedPipe[1]);
    if (rc != 0) {
        ::close(startedPipe[0]);
        ADD_FAILURE() << "posix_spawn " << self << ": " << std::strerror(rc);
        return false;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char mark = 0;
    const bool began = ::read(startedPipe[0], &mark, 1) == 1;
    ::close(startedPipe[0]);
    EXPECT_TRUE(began) << name << " did not run in its own process";
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    EXPECT_TRUE(passed) << name << " failed in its own process (wait status " << status << "); its output is above";
    return false;
}

}  // namespace testsupport
