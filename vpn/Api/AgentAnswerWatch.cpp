#include "Api/AgentAnswerWatch.h"

#include <atomic>

#include "Common/Base/CTimeVal.h"

namespace AgentAnswerWatch {
namespace {

// 0: nothing awaited; else the monotonic time of the first unanswered
// request, in milliseconds, plus one (so that no start reads as 0).
std::atomic<uint64_t> g_awaitedSince{0};

}  // namespace

void RequestSent()
{
    uint64_t none = 0;
    g_awaitedSince.compare_exchange_strong(none, CTimeVal::MonotonicMs() + 1);
}

void AnswerReceived() { g_awaitedSince = 0; }

bool Awaited(uint64_t& waitedMs)
{
    const uint64_t since = g_awaitedSince.load();
    if (since == 0) {
        waitedMs = 0;
        return false;
    }
    const uint64_t now = CTimeVal::MonotonicMs() + 1;
    waitedMs = now > since ? now - since : 0;
    return true;
}

}  // namespace AgentAnswerWatch
