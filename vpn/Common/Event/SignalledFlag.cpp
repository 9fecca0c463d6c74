#include "Common/Event/SignalledFlag.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

#include "Common/Logging/CAppLog.h"

SignalledFlag::SignalledFlag() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
    if (m_fd < 0) {
        CAPPLOG_RC(DBG_Error, "::eventfd", errno, nullptr);
    }
}

SignalledFlag::~SignalledFlag()
{
    if (m_fd >= 0) {
        close(m_fd);
    }
}

SignalledFlag& SignalledFlag::operator=(bool set)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (set == m_set.load()) {
        return *this;
    }
    // The flag changes first on the way up and the descriptor first on the
    // way down, so whoever the descriptor wakes finds the flag set.
    uint64_t count = 1;
    if (set) {
        m_set = true;
        if (m_fd >= 0 && write(m_fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) {
            CAPPLOG_RC(DBG_Error, "::write", errno, nullptr);
        }
    } else {
        if (m_fd >= 0) {
            (void)!read(m_fd, &count, sizeof count);
        }
        m_set = false;
    }
    return *this;
}
