#pragma once
// Owns one file descriptor and closes it when it goes away.
#include <unistd.h>

class CScopedFd {
public:
    explicit CScopedFd(int fd = -1) : m_fd(fd) {}
    ~CScopedFd() { reset(); }
    CScopedFd(const CScopedFd&) = delete;
    CScopedFd& operator=(const CScopedFd&) = delete;

    int get() const { return m_fd; }
    // Closes the held descriptor and holds fd instead.
    void reset(int fd = -1)
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    // Stops holding the descriptor without closing it.
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};
