/*
 * Forks, runs the work in the child and carries the test framework's failure flag back to the
 * parent as an exit status.
 */
#include "support/ChildRun.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace testsupport {

int runInChild(const std::function<void()>& work, ChildExit exit)
{
    // What the parent has buffered must not be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        const int code = ::testing::Test::HasFailure() ? 1 : 0;
        // _exit() does not flush the stdio buffers, so failure messages still held there would be
        // lost without this.
        std::fflush(nullptr);
        if (exit == ChildExit::Immediate) {
            _exit(code);
        }
        std::exit(code);
    }
    int status = 0;
    if (pid < 0) {
        return -1;
    }
    pid_t waited = -1;
    while ((waited = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace testsupport
