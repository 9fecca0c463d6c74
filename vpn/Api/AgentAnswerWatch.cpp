#include "Api/AgentAnswerWatch.h"

#include <mutex>

#include "Common/Base/CTimeVal.h"

namespace AgentAnswerWatch {
namespace {

std::mutex g_lock;
bool g_asked = false;        // a request has gone to the agent
bool g_outstanding = false;  // one went since the agent's last frame
uint64_t g_sinceMs = 0;      // when the present silence began

}  // namespace

void RequestSent()
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_outstanding) {
        g_outstanding = true;
        g_asked = true;
        g_sinceMs = CTimeVal::MonotonicMs();
    }
}

void AnswerReceived()
{
    std::lock_guard<std::mutex> guard(g_lock);
    g_outstanding = false;
    if (g_asked) {
        g_sinceMs = CTimeVal::MonotonicMs();
    }
}

bool Awaited(uint64_t& waitedMs)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_asked) {
        waitedMs = 0;
        return false;
    }
    const uint64_t now = CTimeVal::MonotonicMs();
    waitedMs = now > g_sinceMs ? now - g_sinceMs : 0;
    return true;
}

}  // namespace AgentAnswerWatch
