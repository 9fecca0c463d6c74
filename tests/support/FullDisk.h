#pragma once
// A full disk played by one process: its files are limited in size, so a
// write past the limit fails (EFBIG, SIGXFSZ ignored) as it would when the
// disk has no room left. Meant for a forked child, whose limit no other
// test sees.
#include <string>

namespace testsupport {

// Limits the size of each file this process writes to bytes; true when set.
bool limitFileSize(long bytes);
// Lifts the limit again (the disk has room); true when done.
bool liftFileSizeLimit();

// The size of a file in bytes; -1 when it is not there.
long fileSize(const std::string& path);

}  // namespace testsupport
