#pragma once
// Runs a program's benchmarks with the usual console output, keeps the real
// time per iteration of every run by name, and lets the program print its
// ratios against the floors measured in the same run. Repetitions of the
// benchmarks are interleaved at random and the best repetition of each
// counts, so that a load that comes and goes on a shared machine weighs on
// a measurement and its floor alike.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace benchratio {

// Nanoseconds of real time per iteration, by benchmark name.
typedef std::map<std::string, double> Times;

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                const double ns = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
                const std::string name = withoutRepeats(run.benchmark_name());
                const auto found = times.find(name);
                if (found == times.end() || ns < found->second) {
                    times[name] = ns;
                }
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    Times times;

private:
    static std::string withoutRepeats(const std::string& name)
    {
        const size_t at = name.find("/repeats:");
        if (at == std::string::npos) {
            return name;
        }
        const size_t next = name.find('/', at + 1);
        return name.substr(0, at) + (next == std::string::npos ? "" : name.substr(next));
    }
};

// The time of a run, or NaN when it did not run (filtered out or failed).
inline double timeOf(const Times& times, const std::string& name)
{
    const auto found = times.find(name);
    return found == times.end() ? std::nan("") : found->second;
}

// "name: 12.3 ns against floor 4.5 ns = 2.73x (target <= 3x) ok"; a target
// of 0 prints the ratio alone.
inline void printRatio(const Times& times, const std::string& name, const std::string& floor, double target)
{
    const double t = timeOf(times, name);
    const double f = timeOf(times, floor);
    if (std::isnan(t) || std::isnan(f)) {
        std::printf("%s against %s: not measured\n", name.c_str(), floor.c_str());
        return;
    }
    const double ratio = t / f;
    if (target <= 0) {
        std::printf("%s: %.1f ns against %s %.1f ns = %.2fx\n", name.c_str(), t, floor.c_str(), f, ratio);
        return;
    }
    std::printf("%s: %.1f ns against %s %.1f ns = %.2fx (target <= %gx) %s\n", name.c_str(), t, floor.c_str(), f,
                ratio, target, ratio <= target ? "ok" : "MISSED");
}

// repetitions: of every benchmark unless the command line says otherwise.
inline int run(int argc, char** argv, const std::function<void(const Times&)>& report, int repetitions = 3)
{
    std::vector<std::string> defaults = {"--benchmark_enable_random_interleaving=true",
                                         "--benchmark_repetitions=" + std::to_string(repetitions),
                                         "--benchmark_report_aggregates_only=false"};
    std::vector<char*> args = {argv[0]};
    for (std::string& flag : defaults) {
        args.push_back(&flag[0]);
    }
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);  // later flags win
    }
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    report(reporter.times);
    return 0;
}

}  // namespace benchratio
