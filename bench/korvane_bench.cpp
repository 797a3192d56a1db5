// Entry of the benchmark binary: our own flags first, then Google Benchmark's.
//
//   korvane_bench [--threads=N] [--unplaced] [--gl] [--startup] [--cache-probe]
//                 [--fail-on-frame-allocs] [benchmark flags]
//
// Without --gl or --startup it runs the CPU benchmarks (no window) on a pool of N threads. The
// pool is made once per process, so each thread count is its own run. --gl runs submission and
// world generation in a hidden window and whole frames in a shown one (needs DISPLAY);
// --startup times the program's start-up;
// --cache-probe times loads from a block of the world's size on each CPU in turn.
// --unplaced lets every thread of the pool run on any CPU again (the program gives each a group
// of CPUs of its own), for a reference run of the CPU phases.
// The exit status is 1 if a benchmark reported an error, or, with --fail-on-frame-allocs, if
// a per-frame benchmark of the program's own code counted a heap allocation in its timed loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_world.h"

void registerCpuBenchmarks();
void registerGlBenchmarks();
void registerStartupBenchmarks();
void registerCacheBenchmarks();
int startupChildMain();

namespace {

// The console output as usual, noting the runs that failed.
class CheckingReporter : public benchmark::ConsoleReporter {
  public:
    CheckingReporter() : ConsoleReporter(OO_None) {}

    bool fail_on_frame_allocs = false;
    bool failed = false;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(),
                             run.error_message.c_str());
                failed = true;
            }
            const auto allocs = run.counters.find("allocs_per_iter");
            if (fail_on_frame_allocs && isFramePath(run.benchmark_name()) &&
                allocs != run.counters.end() && allocs->second.value > 0.0) {
                std::fprintf(stderr, "%s: %g heap allocations per frame\n",
                             run.benchmark_name().c_str(), allocs->second.value);
                failed = true;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

  private:
    // Benchmarks timing only the program's own per-frame code (no driver calls).
    static bool isFramePath(const std::string& name) {
        return name.rfind("DrawPhase", 0) == 0 || name.rfind("TickPhase", 0) == 0 ||
               name.rfind("FrameCpu", 0) == 0;
    }
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> rest;
    bool fail_on_frame_allocs = false;
    bool cache_probe = false;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            bench_options.threads = std::atoi(argv[i] + 10);
        } else if (std::strcmp(argv[i], "--gl") == 0) {
            bench_options.gl = true;
        } else if (std::strcmp(argv[i], "--unplaced") == 0) {
            bench_options.unplaced = true;
        } else if (std::strcmp(argv[i], "--fail-on-frame-allocs") == 0) {
            fail_on_frame_allocs = true;
        } else if (std::strcmp(argv[i], "--startup") == 0) {
            bench_options.startup = true;
        } else if (std::strcmp(argv[i], "--cache-probe") == 0) {
            cache_probe = true;
        } else if (std::strcmp(argv[i], "--startup-child") == 0) {
            return startupChildMain();
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (bench_options.threads < 1)
        bench_options.threads = 1;

    if (cache_probe)
        registerCacheBenchmarks();
    else if (bench_options.startup)
        registerStartupBenchmarks();
    else if (bench_options.gl)
        registerGlBenchmarks();
    else
        registerCpuBenchmarks();

    int rest_count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data()))
        return 1;
    CheckingReporter reporter;
    reporter.fail_on_frame_allocs = fail_on_frame_allocs;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return reporter.failed ? 1 : 0;
}
