// One headend-selection run over 8 plain-HTTP gateway-sim headends on
// loopback that answer after 50 to 400 ms, against the floor that no run can
// beat: the slowest headend's three probes sent one after another through
// HttpProbe, plus one probe of the last headend (the run's test probe). The
// headends are probed in parallel, so the ratio stays near 1; the sum of
// all probes, sent one after another, is printed beside it for scale.
// The selection cache is switched off by the local policy, so every run
// measures.
#include <benchmark/benchmark.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Api/AHS/CHeadendSelection.h"
#include "Api/ApiThread.h"
#include "Api/IProfilesCB.h"
#include "Api/PreferenceMgr.h"
#include "BenchRatio.h"
#include "Common/Event/CExecutionContext.h"
#include "Common/IP/HttpProbe.h"
#include "Common/Utility/CStoragePath.h"
#include "GatewaySimLauncher.h"
#include "TestSeams.h"
#include "support/NeutralClientHub.h"

namespace {

// Ascending order matters: the floors take front() as the 50 ms headend and back() as the 400 ms
// one. The values must also be distinct, since each names a scenario file and a profile host, such
// as headend50.json and H50.
const unsigned kDelaysMs[] = {50, 100, 150, 200, 250, 300, 350, 400};
// Probes per headend in both sequential benchmarks. It has to match what a selection run sends to
// each headend, or the ratios compare unequal work.
const unsigned kPings = 3;

// The stream closes on return, so the text is flushed before the caller starts a process that
// reads the file.
void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// One plain-HTTP gateway-sim answering after delayMs.
struct Headend {
    pid_t pid = -1;
    int port = 0;

    bool start(const std::string& dir, unsigned delayMs)
    {
        const std::string scenario = dir + "/headend" + std::to_string(delayMs) + ".json";
        // For 50 ms this writes headend50.json with delay_ms 50, and the second path handed to the
        // launcher becomes headend50.jsonl.
        writeFile(scenario, "{\"plain_http\": true, \"default\": {\"status\": 200, \"delay_ms\": " +
                                std::to_string(delayMs) + "}}");
        port = benchsim::startGatewaySim(scenario, scenario + "l", pid);
        return port > 0;
    }
    // Also runs after a failed or skipped start, when pid may still be -1.
    ~Headend() { benchsim::stopGatewaySim(pid); }
};

// Receives the one ranking of each run.
struct Receiver : testsupport::NeutralClientHub {
    void AHSSelectedHost(unsigned int, const std::vector<std::string>& list, long status,
                         const std::string&) override
    {
        ranked = list.size();
        lastStatus = status;
    }
    // Atomic, because the callback may arrive on another thread than the benchmark's. Zero stands
    // until a ranking is delivered, so a run that reports nothing fails the count check.
    std::atomic<size_t> ranked{0};
    std::atomic<long> lastStatus{0};
};

// Install root, profile, headends, preference manager and the API thread's
// loop, for the whole program.
struct World {
    std::string root;
    std::string home;
    // Held by pointer because copying a Headend would copy its pid, and destroying the copy would
    // stop a process still in use.
    std::vector<std::unique_ptr<Headend>> headends;
    CStoragePath* pStoragePath = nullptr;
    PreferenceMgr* pPrefs = nullptr;
    CExecutionContext* pContext = nullptr;
    std::atomic<bool> stop{false};
    std::thread loop;
    bool ready = false;
    std::string why = "set-up failed";

    // An early return still leaves a complete object, so ~World runs and cleans up whatever was
    // made. ready stays false then, and the benchmarks skip with the text in why.
    World()
    {
        // Writable arrays, because mkdtemp replaces the XXXXXX in place.
        char rootTemplate[] = "/tmp/ahsbench-root-XXXXXX";
        char homeTemplate[] = "/tmp/ahsbench-home-XXXXXX";
        root = mkdtemp(rootTemplate);
        home = mkdtemp(homeTemplate);
        mkdir((root + "/vpn").c_str(), 0700);
        mkdir((root + "/vpn/profile").c_str(), 0700);
        mkdir((root + "/etc").c_str(), 0700);
        mkdir((home + "/.vpn").c_str(), 0700);
        std::string hosts;
        for (unsigned delay : kDelaysMs) {
            // Stored before it starts, so that ~World reaches it even when start fails.
            headends.emplace_back(new Headend());
            if (!headends.back()->start(root, delay)) {
                return;
            }
            hosts += "<HostEntry><HostName>H" + std::to_string(delay) + "</HostName><HostAddress>127.0.0.1:" +
                     std::to_string(headends.back()->port) + "</HostAddress></HostEntry>";
        }
        // Written after the loop because the ports in the host entries are known only once the
        // simulators run.
        writeFile(root + "/vpn/profile/bench.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><QuillonProfile><ClientInitialization>"
                  "<EnableAutomaticServerSelection UserControllable=\"false\">true</EnableAutomaticServerSelection>"
                  "</ClientInitialization><ServerList>" + hosts + "</ServerList></QuillonProfile>");
        writeFile(root + "/GlimmerwayLocalPolicy.xml",
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><GlimmerwayLocalPolicy><RestrictPreferenceCaching>"
                  "AutomaticServerSelection</RestrictPreferenceCaching></GlimmerwayLocalPolicy>");
        writeFile(root + "/etc/resolv.conf", "search bench\nnameserver 10.0.0.10\n");
        setenv("QUILLON_TEST_INSTALL_ROOT", root.c_str(), 1);
        setenv("QUILLON_TEST_HOME", home.c_str(), 1);
        setenv("QUILLON_TEST_ETC_ROOT", (root + "/etc").c_str(), 1);
        // Nothing here creates a socket at this path, so a D-Bus client that honours the variable
        // does not reach the machine's system bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
        // Must follow the setenv calls, so that the reload sees the new values.
        TestSeams::Reload();
        if (TestSeams::InstallRoot() != root) {
            // The profile and policy live below a private install root, which
            // only a build with the test seams lets the library read.
            why = "needs a build with the test seams: cmake -S . -B build/bench-seams -G Ninja "
                  "-DCMAKE_BUILD_TYPE=Release -DVPN_TEST_SEAMS=ON -DVPN_BENCH=ON";
            return;
        }
        CStoragePath::CreateSingletonInstance(pStoragePath, "");
        // Preferences load only if the manager was created, since the || stops at the first
        // failure.
        if (PreferenceMgr::createSingletonInstance(pPrefs, false, nullptr, VPN_TUNNEL_SCOPE_USER, true,
                                                   std::weak_ptr<IProfilesCB>()) != 0 ||
            pPrefs->loadPreferences("", "", false, VPN_TUNNEL_SCOPE_USER) != 0) {
            return;
        }
        if (CExecutionContext::CreateMultitonInstance(pContext, CExecutionContext::API_INSTANCE) != 0) {
            return;
        }
        // Started last, once the context exists, so no earlier return leaves a thread running.
        loop = std::thread([this] {
            while (!stop) {
                pContext->WaitOnTimersAndEvents(20, false);
            }
        });
        ready = true;
    }
    ~World()
    {
        // The loop uses pContext, so it has to be stopped and joined before the context is
        // released. The other releases then go in reverse order of creation.
        stop = true;
        if (loop.joinable()) {
            loop.join();
        }
        if (pContext != nullptr) {
            pContext->releaseInstance();
        }
        if (pPrefs != nullptr) {
            pPrefs->releaseInstance();
        }
        if (pStoragePath != nullptr) {
            pStoragePath->releaseInstance();
        }
        // Cleared by hand because members are destroyed only after this body, and the simulators
        // should stop before their scenario files are removed.
        headends.clear();
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::remove_all(home, ignored);
    }
};

World& world()
{
    // Built once, by the first benchmark that asks, before its timed loop begins. A failed set-up
    // is not retried.
    static World instance;
    return instance;
}

// Only success and the time spent matter here; the measured results are dropped.
bool probe(int port)
{
    HttpProbe::HTTP_PROBE_RESULTS results;
    const long rc = HttpProbe::SendHttpProbe("127.0.0.1", false, false, static_cast<unsigned short>(port), "", 1,
                                             PROXY_DATA(), HttpProbe::HTTP_PROBE_RETURN_RTT, results);
    return rc == 0;
}

void BM_SelectionRun(benchmark::State& state)
{
    if (!world().ready) {
        state.SkipWithError(world().why.c_str());
        return;
    }
    for (auto _ : state) {
        // Fresh for each iteration, so a count from an earlier run cannot pass the check. It
        // outlives pRun, which holds its address.
        Receiver receiver;
        long status = 0;
        CHeadendSelection* pRun =
            new CHeadendSelection(&receiver, "H50", CHeadendSelection::ReasonPreferencesChange, status);
        if (status != 0) {
            delete pRun;
            state.SkipWithError("selection could not be made");
            return;
        }
        ApiThread thread(pRun);
        thread.StartThread();
        // Waiting here puts the whole run inside the timed iteration, and it must finish before
        // pRun is deleted and the count is read.
        thread.JoinThread();
        delete pRun;
        // The quotient is the number of headends, 8. A run that ranked fewer could look fast by
        // doing less work.
        if (receiver.ranked != sizeof kDelaysMs / sizeof kDelaysMs[0]) {
            state.SkipWithError("not every headend was ranked");
            return;
        }
    }
}
BENCHMARK(BM_SelectionRun)->Unit(benchmark::kMillisecond)->Iterations(3);

// The slowest headend's probes one after another, and the test probe.
void BM_SlowestHeadendFloor(benchmark::State& state)
{
    if (!world().ready) {
        state.SkipWithError(world().why.c_str());
        return;
    }
    for (auto _ : state) {
        // Delays alone add up to 50 + 3 * 400 = 1250 ms per iteration.
        bool ok = probe(world().headends.front()->port);
        for (unsigned i = 0; i < kPings; ++i) {
            // The probe stands left of &&, so it is sent even after an earlier failure.
            ok = probe(world().headends.back()->port) && ok;
        }
        if (!ok) {
            state.SkipWithError("probe failed");
            return;
        }
    }
}
BENCHMARK(BM_SlowestHeadendFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// Every probe of a run, one after another.
void BM_AllProbesInSequence(benchmark::State& state)
{
    if (!world().ready) {
        state.SkipWithError(world().why.c_str());
        return;
    }
    for (auto _ : state) {
        // Delays alone come to 50 + 3 * 1800 = 5450 ms, against the floor's 1250 ms, so one
        // iteration is enough.
        bool ok = probe(world().headends.front()->port);
        for (const auto& headend : world().headends) {
            for (unsigned i = 0; i < kPings; ++i) {
                ok = probe(headend->port) && ok;
            }
        }
        if (!ok) {
            state.SkipWithError("probe failed");
            return;
        }
    }
}
BENCHMARK(BM_AllProbesInSequence)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv)
{
    return benchratio::run(argc, argv, [](const benchratio::Times& times) {
        // The library appends the fixed iteration count to the name, so these strings must change
        // with the Iterations() calls. With a floor of 1250 ms, a ratio of 1.3 is 1625 ms.
        benchratio::printRatio(times, "BM_SelectionRun/iterations:3", "BM_SlowestHeadendFloor/iterations:3", 1.3);
        benchratio::printRatio(times, "BM_AllProbesInSequence/iterations:1", "BM_SelectionRun/iterations:3", 0);
    });
}
