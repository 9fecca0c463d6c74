// A stand-in for the gateway's posture library. It appends each call it
// receives to the file named by QUILLON_TEST_RLM_RECORD, one line per call
// ("init", "setarg <id> <text>", "setarg 45 context", "setarg 30 callback",
// "prelogin", "run", "free"), and answers as QUILLON_TEST_RLM_ANSWERS says
// ("init=0 prelogin=-503 run=1"; a missing entry answers 0). During
// rlm_run it reports QUILLON_TEST_RLM_REPORTS to the registered callback:
// "<state>,<msg_type>,<text>" entries separated by "|". With
// QUILLON_TEST_RLM_LATE_REPORTS and QUILLON_TEST_RLM_STOP_FILE set, rlm_run
// also starts a thread of its own, as a scanning library does, that reports
// the late entries every QUILLON_TEST_RLM_LATE_MS (100) ms until the stop
// file exists (at most a minute) and then reports the end state 10;
// rlm_init and rlm_free stop it at once and join it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Api/RlmApi.h"

namespace {

void* g_context = nullptr;
RLM_STATE_CB g_callback = nullptr;

// Written straight to the descriptor and wiped after: a test may watch the
// heap for a secret the client handed over, and finds no copy of ours.
void record(std::string line)
{
    const char* path = std::getenv("QUILLON_TEST_RLM_RECORD");
    if (path != nullptr) {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // One write for the line and its end: appends of other threads
            // never land inside it.
            const struct iovec parts[] = {{&line[0], line.size()}, {const_cast<char*>("\n"), 1}};
            const ssize_t written = ::writev(fd, parts, 2);
            (void)written;
            ::close(fd);
        }
    }
    volatile char* text = &line[0];
    for (size_t i = 0; i < line.size(); ++i) {
        text[i] = 0;
    }
}

int answer(const char* name)
{
    const char* answers = std::getenv("QUILLON_TEST_RLM_ANSWERS");
    if (answers == nullptr) {
        return 0;
    }
    const std::string text = std::string(" ") + answers;
    const std::string key = std::string(" ") + name + "=";
    const size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + key.size());
}

void report(const char* reports)
{
    if (reports == nullptr || g_callback == nullptr) {
        return;
    }
    std::string rest = reports;
    while (!rest.empty()) {
        const size_t bar = rest.find('|');
        const std::string entry = rest.substr(0, bar);
        rest = bar == std::string::npos ? std::string() : rest.substr(bar + 1);
        rlm_state state{};
        const size_t c1 = entry.find(',');
        const size_t c2 = entry.find(',', c1 + 1);
        state.state = std::atoi(entry.substr(0, c1).c_str());
        state.msg_type = std::atoi(entry.substr(c1 + 1, c2 - c1 - 1).c_str());
        std::snprintf(state.msg, sizeof state.msg, "%s", entry.substr(c2 + 1).c_str());
        g_callback(g_context, &state);
    }
}

std::thread g_scanner;
std::atomic<bool> g_stopScanner{false};

void joinScanner()
{
    g_stopScanner = true;
    if (g_scanner.joinable()) {
        g_scanner.join();
    }
}

void startScanner()
{
    const char* late = std::getenv("QUILLON_TEST_RLM_LATE_REPORTS");
    const char* stop = std::getenv("QUILLON_TEST_RLM_STOP_FILE");
    if (late == nullptr || stop == nullptr) {
        return;
    }
    joinScanner();
    g_stopScanner = false;
    const char* interval = std::getenv("QUILLON_TEST_RLM_LATE_MS");
    const useconds_t pause = static_cast<useconds_t>(interval != nullptr ? std::atoi(interval) : 100) * 1000;
    g_scanner = std::thread([late = std::string(late), stop = std::string(stop), pause] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!g_stopScanner && ::access(stop.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline) {
            report(late.c_str());
            ::usleep(pause);
        }
        if (!g_stopScanner) {
            report("10,4,scan done");
        }
    });
}

// A library leaving the process takes its thread with it.
__attribute__((destructor)) void joinScannerAtUnload() { joinScanner(); }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int rlm_init(void)
{
    joinScanner();
    record("init");
    return answer("init");
}

__attribute__((visibility("default"))) int rlm_setarg(int id, void* value)
{
    if (id == 45) {
        g_context = value;
        record("setarg 45 context");
    } else if (id == 30) {
        g_callback = reinterpret_cast<RLM_STATE_CB>(value);
        record("setarg 30 callback");
    } else {
        record("setarg " + std::to_string(id) + " " + static_cast<const char*>(value));
    }
    return 0;
}

__attribute__((visibility("default"))) int rlm_prelogin(void)
{
    record("prelogin");
    return answer("prelogin");
}

__attribute__((visibility("default"))) int rlm_run(void)
{
    record("run");
    report(std::getenv("QUILLON_TEST_RLM_REPORTS"));
    startScanner();
    return answer("run");
}

#ifndef FAKE_RLM_WITHOUT_FREE
__attribute__((visibility("default"))) int rlm_free(void)
{
    joinScanner();
    record("free");
    return 0;
}
#endif
}
