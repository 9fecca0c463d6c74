#pragma once
// A test's work run in a forked child of the test program, its failures
// told by the child's exit status: for work that changes what the process
// holds for good (its user ids, a library's one state per process) or that
// must not reach the test program itself.
//
//   EXPECT_EQ(0, testsupport::runInChild([&] { ... EXPECT_... }));
#include <functional>

namespace testsupport {

// How the child leaves once the work is done.
enum class ChildExit {
    // By exit(): the exit-time handlers run, the leak check among them. For
    // a child of a process in which no other thread runs.
    Handlers,
    // By _exit(): none of them run. For a child forked beside other threads
    // (whose memory the leak check cannot account for), or one whose
    // inherited state must not be torn down.
    Immediate,
};

// Runs work in a forked child and returns the child's exit status: 0 when
// the work ran without a test failure, 1 when one was reported (the failure
// messages appear in the child's output), -1 when the child could not be
// made or did not exit normally. A fatal assertion in work ends the work,
// never the child's way back into the test program.
int runInChild(const std::function<void()>& work, ChildExit exit = ChildExit::Handlers);

}  // namespace testsupport
