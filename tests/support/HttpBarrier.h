#pragma once
// Loopback HTTP listeners that show requests overlapping without looking at a
// clock: each listener holds the first request it receives, unanswered, until
// every listener holds one, then answers them all. Requests made one after
// another never get there: the first waits until its client gives up, which
// gaveUp() then tells. Every later request is answered at once with an empty
// 200. One thread serves them all and stops with the object.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace testsupport {

class HttpBarrier {
public:
    explicit HttpBarrier(size_t listeners);
    ~HttpBarrier();
    HttpBarrier(const HttpBarrier&) = delete;
    HttpBarrier& operator=(const HttpBarrier&) = delete;

    // Whether every listener is listening and the serving thread runs.
    bool ok() const { return m_ok; }
    const std::vector<uint16_t>& ports() const { return m_ports; }
    // Whether every listener held a request at the same time.
    bool reached() const { return m_reached; }
    // Whether a held request's client closed before that.
    bool gaveUp() const { return m_gaveUp; }

private:
    void serve();

    bool m_ok = false;
    std::vector<int> m_listeners;
    std::vector<uint16_t> m_ports;
    int m_stop[2] = {-1, -1};
    std::atomic<bool> m_reached{false};
    std::atomic<bool> m_gaveUp{false};
    std::thread m_thread;
};

}  // namespace testsupport
