// Entry of the benchmark binary: our own flags first, then Google Benchmark's.
//
//   korvane_bench [--threads=N] [--gl] [--startup] [benchmark flags]
//
// Without --gl or --startup it runs the CPU benchmarks (no window) on a pool of N threads. The
// pool is made once per process, so each thread count is its own run. --gl runs submission and
// world generation in a hidden window (needs DISPLAY); --startup times the program's start-up.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_world.h"

void registerCpuBenchmarks();
void registerGlBenchmarks();
void registerStartupBenchmarks();
int startupChildMain();

int main(int argc, char** argv) {
    std::vector<char*> rest;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            bench_options.threads = std::atoi(argv[i] + 10);
        } else if (std::strcmp(argv[i], "--gl") == 0) {
            bench_options.gl = true;
        } else if (std::strcmp(argv[i], "--startup") == 0) {
            bench_options.startup = true;
        } else if (std::strcmp(argv[i], "--startup-child") == 0) {
            return startupChildMain();
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (bench_options.threads < 1)
        bench_options.threads = 1;

    if (bench_options.startup)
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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
