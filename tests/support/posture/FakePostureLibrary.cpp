// A stand-in for the gateway's posture library. It appends each call it
// receives to the file named by QUILLON_TEST_RLM_RECORD, one line per call
// ("init", "setarg <id> <text>", "setarg 45 context", "setarg 30 callback",
// "prelogin", "run", "free"), and answers as QUILLON_TEST_RLM_ANSWERS says
// ("init=0 prelogin=-503 run=1"; a missing entry answers 0). During
// rlm_run it reports QUILLON_TEST_RLM_REPORTS to the registered callback:
// "<state>,<msg_type>,<text>" entries separated by "|".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Api/RlmApi.h"

namespace {

void* g_context = nullptr;
RLM_STATE_CB g_callback = nullptr;

void record(const std::string& line)
{
    const char* path = std::getenv("QUILLON_TEST_RLM_RECORD");
    if (path == nullptr) {
        return;
    }
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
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

void report()
{
    const char* reports = std::getenv("QUILLON_TEST_RLM_REPORTS");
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

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int rlm_init(void)
{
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
    report();
    return answer("run");
}

#ifndef FAKE_RLM_WITHOUT_FREE
__attribute__((visibility("default"))) int rlm_free(void)
{
    record("free");
    return 0;
}
#endif
}
