#pragma once
// What the library leaves when it lets go of an application's request
// without reporting its end (a path that forgot to): the log line, and the
// reason the command-line client then prints. The fixtures fail a test on
// either, whatever the test itself looks at.

namespace testsupport {

inline constexpr char kUnreportedEndLog[] = "was let go of without its end being reported";
inline constexpr char kUnreportedEnd[] = "The request ended without its outcome being reported.";

}  // namespace testsupport
