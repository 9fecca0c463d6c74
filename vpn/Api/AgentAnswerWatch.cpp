#include "Api/AgentAnswerWatch.h"

#include <atomic>
#include <ctime>

namespace AgentAnswerWatch {
namespace {

// 0: nothing awaited; else the monotonic time of the first unanswered
// request, in milliseconds, plus one (so that no start reads as 0).
std::atomic<uint64_t> g_awaitedSince{0};

uint64_t monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

}  // namespace

void RequestSent()
{
    uint64_t none = 0;
    g_awaitedSince.compare_exchange_strong(none, monotonicMs() + 1);
}

void AnswerReceived() { g_awaitedSince = 0; }

bool Awaited(uint64_t& waitedMs)
{
    const uint64_t since = g_awaitedSince.load();
    if (since == 0) {
        waitedMs = 0;
        return false;
    }
    const uint64_t now = monotonicMs() + 1;
    waitedMs = now > since ? now - since : 0;
    return true;
}

}  // namespace AgentAnswerWatch
