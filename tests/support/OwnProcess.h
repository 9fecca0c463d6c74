#pragma once
// A test that needs a process no earlier test has touched: a message
// catalogue not yet bound, NSS not yet loaded, a once-per-process notice not
// yet shown, the journal as the program starts, or this thread alone. Run
// whole, a test program has run other tests before it; CTest's one file per
// process is no help to a developer running the program as it is.
//
//   TEST_F(ReminderTest, IsShownOncePerProcess)
//   {
//       if (!testsupport::InOwnProcess()) {
//           return;  // it ran, and passed or failed, in a process of its own
//       }
//       ...
//   }
//
// The test runs again, alone, in a new run of this program (started from
// /proc/self/exe with the environment the program started with), fixture
// set-up and tear-down included, and its output goes with this one's.
namespace testsupport {

// True in the run made for the current test, which then goes on with its
// body. Elsewhere: starts that run, waits for it, fails the current test
// when it failed, and returns false.
bool InOwnProcess();

// Whether this run was made for one test alone: for suite-wide set-up that
// must happen only there (SetUpTestSuite), never in the run that starts it.
bool IsOwnProcessRun();

}  // namespace testsupport
