#include "support/PausePoint.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "support/TimeoutScale.h"

namespace testsupport {

PausePoint::PausePoint(const std::string& dir, const std::string& name) : m_path(dir + "/" + name)
{
    m_present = mkfifo(m_path.c_str(), 0600) == 0;
}

PausePoint::~PausePoint() { release(); }

bool PausePoint::waitReached()
{
    if (!m_present) {
        return false;
    }
    // The writing end opens without waiting only once a reader holds the
    // FIFO open: the held thread, inside its open.
    const auto giveUp = std::chrono::steady_clock::now() + Patience(60000);
    while (m_fd < 0) {
        m_fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (m_fd >= 0) {
            break;
        }
        if (errno != ENXIO || std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void PausePoint::release()
{
    if (m_present) {
        unlink(m_path.c_str());
        m_present = false;
    }
    if (m_fd >= 0) {
        // The held program may have ended at the point (a signal the test
        // sent it there): the write then finds no reader, which must not end
        // the test with SIGPIPE.
        sigset_t pipeSignal;
        sigset_t before;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        const char go = 1;
        if (write(m_fd, &go, 1) < 0 && errno == EPIPE) {
            const timespec none{0, 0};
            sigtimedwait(&pipeSignal, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        close(m_fd);
        m_fd = -1;
    }
}

}  // namespace testsupport
