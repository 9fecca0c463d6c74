#pragma once
// A point where the program under test holds one of its threads, through
// the pause seam (QUILLON_TEST_PAUSE_DIR and a FIFO named after the point):
// the test waits until a thread has reached it, makes the other threads
// move on meanwhile, and then lets the held thread go. Once released (or
// destroyed) the point is gone, so later passes of the same code run on.
//
//   PausePoint held(dir.path(), "selection-complete");   // before the run starts
//   env["QUILLON_TEST_PAUSE_DIR"] = dir.path();
//   ... ASSERT_TRUE(held.waitReached()); ...; held.release();
#include <string>

namespace testsupport {

class PausePoint {
public:
    PausePoint(const std::string& dir, const std::string& name);
    ~PausePoint();
    PausePoint(const PausePoint&) = delete;
    PausePoint& operator=(const PausePoint&) = delete;

    // True once a thread waits at the point; false when none came within the
    // test's patience.
    bool waitReached();
    // Removes the point and lets the waiting thread go on.
    void release();

private:
    std::string m_path;
    int m_fd = -1;
    bool m_present = false;
};

}  // namespace testsupport
