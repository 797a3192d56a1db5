// Probe of the machine's last-level cache, per CPU: how long a load takes from a block the size
// of the world's records, as each CPU sees it at that moment.
//
// The world's entity and model records span about 10 MB, and every phase streams through all of
// them, so the phases' times depend on whether that block stays in the last-level cache between
// frames. On a virtual machine that cache is shared with whatever else the host runs, and how
// much of it a CPU gets changes from CPU to CPU and from minute to minute. The probe makes that
// visible next to the phase figures: a dependent chain of loads through a block, one cache line
// per hop in a random order (so no prefetcher can help), timed on each CPU in turn.
#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr size_t PROBE_BYTES = 8u << 20; // size of the block the chain runs through
constexpr size_t LINE_BYTES = 64;        // one hop per cache line
constexpr int PROBE_PASSES = 3;          // timed passes over the chain; the fastest counts

struct alignas(LINE_BYTES) Line {
    uint32_t next; // index of the next line in the chain
};
static_assert(sizeof(Line) == LINE_BYTES, "one chain entry per cache line");

// A single cycle through every line of the block, in a fixed random order.
std::vector<Line> makeChain() {
    const size_t count = PROBE_BYTES / LINE_BYTES;
    std::vector<uint32_t> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::mt19937 rng(12345u);
    std::shuffle(order.begin() + 1, order.end(), rng);
    std::vector<Line> chain(count);
    for (size_t i = 0; i < count; i++)
        chain[order[i]].next = order[(i + 1) % count];
    return chain;
}

// Nanoseconds per load through the chain, on the CPU the caller runs on. The caller has just
// written the block on that CPU, so it starts in that CPU's caches as far as the host lets it
// stay there.
double nsPerHop(const std::vector<Line>& chain) {
    double best = 1e300;
    uint32_t at = 0;
    for (int pass = 0; pass < PROBE_PASSES; pass++) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t hop = 0; hop < chain.size(); hop++)
            at = chain[at].next;
        const auto end = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(at);
        const double ns = std::chrono::duration<double, std::nano>(end - start).count();
        best = std::min(best, ns / static_cast<double>(chain.size()));
    }
    return best;
}

void BM_CacheProbe(benchmark::State& state, int cpu) {
    cpu_set_t previous;
    CPU_ZERO(&previous);
    if (sched_getaffinity(0, sizeof previous, &previous) != 0) {
        state.SkipWithError("the CPU set cannot be read");
        return;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) {
        state.SkipWithError("the probe cannot be moved to this CPU");
        return;
    }
    const std::vector<Line> chain = makeChain();
    double ns = 0.0;
    for (auto _ : state)
        ns = nsPerHop(chain);
    sched_setaffinity(0, sizeof previous, &previous);
    state.counters["cpu"] = cpu;
    state.counters["ns_per_hop"] = ns;
    state.counters["block_mib"] = static_cast<double>(PROBE_BYTES >> 20);
}

} // namespace

void registerCacheBenchmarks() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++) {
        if (!CPU_ISSET(cpu, &allowed))
            continue;
        benchmark::RegisterBenchmark(("CacheProbe/" + std::to_string(cpu)).c_str(), BM_CacheProbe,
                                     cpu)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
}
