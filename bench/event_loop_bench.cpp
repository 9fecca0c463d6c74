// Wake-up latency of the event loop: SetEvent on one thread until the
// callback runs in the loop of another, measured as a round trip (the
// callback answers through a second event). The bare pipe round trip between
// two threads beside it gives the floor, so the loop's overhead reads as the
// ratio of the two.
#include <benchmark/benchmark.h>

#include "BenchRatio.h"

#include <atomic>
#include <thread>
#include <unistd.h>

#include "Common/IPC/CCEvent.h"
#include "Common/Utility/CExecutionContext.h"

namespace {

void answer(void* pContext, int32_t) { static_cast<CCEvent*>(pContext)->SetEvent(true); }

void BM_SetEventToLoopCallback(benchmark::State& state)
{
    CExecutionContext* ctx = nullptr;
    if (CExecutionContext::CreateMultitonInstance(ctx, CExecutionContext::SW_UPDATE_MONITOR_PLUGIN_INSTANCE) != 0) {
        state.SkipWithError("no execution context");
        return;
    }
    STATUSCODE rc = 0, rc2 = 0;
    CCEvent pong(rc, 0, CCEvent::EHT_UNDEFINED);
    CCEvent ping(rc2, ctx->GetEventList(), CCEvent::ET_UNCONDITIONAL_LIST_WAIT, answer, &pong, 0, 0,
                 CCEvent::EHT_UNDEFINED);
    if (rc != 0 || rc2 != 0) {
        state.SkipWithError("no events");
        ctx->releaseInstance();
        return;
    }
    std::atomic<bool> stop{false};
    std::thread loop([&] {
        while (!stop) ctx->WaitOnTimersAndEvents(false);
    });
    for (auto _ : state) {
        ping.SetEvent(true);
        pong.WaitEvent(0xFFFFFFFFu, false, false);
    }
    stop = true;
    ping.SetEvent(true);
    loop.join();
    pong.ResetEvent();
    ctx->releaseInstance();
}
BENCHMARK(BM_SetEventToLoopCallback)->UseRealTime();

void BM_BarePipeRoundTrip(benchmark::State& state)
{
    int request[2], reply[2];
    if (pipe(request) != 0 || pipe(reply) != 0) {
        state.SkipWithError("no pipes");
        return;
    }
    std::thread echo([&] {
        char byte = 0;
        while (read(request[0], &byte, 1) == 1 && byte != 'q') {
            if (write(reply[1], &byte, 1) != 1) break;
        }
    });
    char byte = 'x';
    for (auto _ : state) {
        if (write(request[1], "x", 1) != 1 || read(reply[0], &byte, 1) != 1) {
            state.SkipWithError("pipe failed");
            break;
        }
    }
    if (write(request[1], "q", 1) != 1) {
        state.SkipWithError("pipe failed");
    }
    echo.join();
    for (int fd : {request[0], request[1], reply[0], reply[1]}) close(fd);
}
BENCHMARK(BM_BarePipeRoundTrip)->UseRealTime();

void report(const benchratio::Times& times)
{
    benchratio::printRatio(times, "BM_SetEventToLoopCallback/real_time", "BM_BarePipeRoundTrip/real_time", 1.3);
}

}  // namespace

int main(int argc, char** argv) { return benchratio::run(argc, argv, report, 9); }
