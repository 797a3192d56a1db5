// CPU benchmarks without a window: the tick, draw and empty phases on the pool against floors on
// as many bare threads, and the program's own work per frame with its heap allocations.
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include "bench.h"
#include "ent_main.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"
#include "util.h"

void registerCpuBenchmarks();

namespace {

constexpr double HOLD_STEP = 0.0; // seconds: a tick that does all its work and moves nothing
constexpr int WARM_UP_FRAMES = 3; // frames run before counting allocations
constexpr int PHASE_BLOCK = 8;    // phases, then floor runs, back to back in turn
constexpr int ATLAS_SIZE = 512;   // pixels: the atlas's size, for packing texture coordinates

// Allocations of the process's first draw phase, while the lists still grow: the proof that the
// counter sees them, against which the zero measured once they have grown stands.
int64_t first_phase_allocs = -1;

// The world and the pool as start-up makes them, without a window; made once per process.
void ensureWorld() {
    static const bool built = [] {
        util::seed(BENCH_SEED);
        tex_width = ATLAS_SIZE;
        tex_height = ATLAS_SIZE;
        key_query = [](int) { return 0; }; // no key is held
        modelsAllocStore();
        modelsBuildGlyphs(); // so that cluster models start where they do in the program
        threadsInit(bench_threads);
        graphicsInitDrawLists();
        entitiesGenerate();
        aspect = static_cast<double>(WINDOW_WIDTH) / WINDOW_HEIGHT;
        benchCamera(graphicsCameraCompute);
        allocCountBegin();
        threadsDrawPhase();
        first_phase_allocs = allocCountEnd();
        benchClearLists();
        return true;
    }();
    (void)built;
}

// The program's phase against its floor: job(thread, begin, end) on the calling thread and
// thread_count - 1 bare ones, each on its share [begin, end) of count items, between two waits on
// a POSIX barrier of their own, as the pool's phases run.
template <typename Program>
void againstFloor(benchmark::State& state, Program program, size_t count,
                  const std::function<void(int, size_t, size_t)>& job) {
    const int n = thread_count;
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(n));
    std::atomic<bool> stop{false};
    auto phase = [&](int thread) { // false once the floor's threads are to end
        pthread_barrier_wait(&barrier);
        if (stop)
            return false;
        const auto share = [&](int k) { return count * static_cast<size_t>(k) / n; };
        job(thread, share(thread), share(thread + 1));
        pthread_barrier_wait(&barrier);
        return true;
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < n; i++)
        workers.emplace_back([&phase, i] {
            while (phase(i))
                ;
        });
    PairedTimes times(state, PHASE_BLOCK);
    for (auto _ : state)
        times.iteration(program, [&] { phase(0); });
    stop = true;
    pthread_barrier_wait(&barrier);
    for (std::thread& w : workers)
        w.join();
    pthread_barrier_destroy(&barrier);
    times.report(state);
    state.counters["threads"] = n;
}

// The world at scene time t, or false (the run skipped) once it has passed t.
bool worldAt(benchmark::State& state, double t) {
    ensureWorld();
    if (benchAdvanceTo(t))
        return true;
    benchFail(state, "world already past this scene time");
    return false;
}

void BM_DrawPhase(benchmark::State& state, double t) {
    if (!worldAt(state, t))
        return;
    benchCamera(graphicsCameraCompute);
    threadsDrawPhase();
    int visible = 0;
    for (int i = 0; i < thread_count; i++)
        visible += draw_lists[i].length;
    benchClearLists();
    const std::vector<FlatCluster> clusters = flattenClusters();
    std::vector<DrawOp> ops(clusters.size());
    auto program = [] {
        threadsDrawPhase();
        benchClearLists();
    };
    againstFloor(state, program, clusters.size(), [&](int, size_t begin, size_t end) {
        drawFloor(clusters.data(), begin, end, ops.data() + begin);
    });
    if (drawFloor(clusters.data(), 0, clusters.size(), ops.data()) != visible)
        benchFail(state, "the floor and the draw phase disagree on the visible clusters");
    state.counters["visible"] = visible;
}

void BM_TickPhase(benchmark::State& state) {
    ensureWorld();
    std::vector<FlatCluster> clusters = flattenClusters();
    againstFloor(
        state, [] { threadsTick(HOLD_STEP); }, clusters.size(),
        [&](int, size_t begin, size_t end) { tickFloor(clusters.data(), begin, end, HOLD_STEP); });
    state.counters["entities"] = entities.length;
}

// A phase with no work, its two barrier waits alone, against the same two waits of bare threads.
void BM_EmptyPhase(benchmark::State& state) {
    ensureWorld();
    againstFloor(
        state,
        [] {
            threads_do = PHASE_IDLE;
            sysBarrierWait(threads_barrier);
            sysBarrierWait(threads_barrier);
        },
        0, [](int, size_t, size_t) {});
}

// Everything a frame does outside OpenGL and the window library: frame-rate count, tick phase
// and merge, camera, overlay line, draw phase and overlay glyphs; with its heap allocations. The
// world holds still, so the lists meet the same visible clusters every frame.
void BM_FrameCpu(benchmark::State& state, double t) {
    if (!worldAt(state, t))
        return;
    double now = 1.0;
    auto frame = [&] {
        updateFps(now += MIN_FRAME_GAP);
        threadsTick(HOLD_STEP);
        benchCamera(graphicsCameraCompute);
        formatOverlay(debug_txt, sizeof debug_txt, fps_num, render_distance);
        threadsDrawPhase();
        graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, debug_txt, HUD_TEXT_SCALE);
        benchClearLists();
    };
    for (int i = 0; i < WARM_UP_FRAMES; i++)
        frame();
    allocCountBegin();
    for (auto _ : state)
        frame();
    const auto allocs = static_cast<double>(allocCountEnd()); // negative: not counted
    state.counters["allocs_per_frame"] = {allocs, benchmark::Counter::kAvgIterations};
    state.counters["first_phase_allocs"] = static_cast<double>(first_phase_allocs);
    if (first_phase_allocs == 0)
        benchFail(state, "the counter saw no allocation while the draw lists grew");
    else if (bench_fail_on_frame_allocs && allocs > 0.0)
        benchFail(state, "a frame allocated heap memory");
}

} // namespace

void registerCpuBenchmarks() {
    // Registration order is run order: the scene clock only moves forward.
    for (int t : SCENE_TIMES) {
        benchRegister("DrawPhase/" + std::to_string(t), BM_DrawPhase, t);
        benchRegister("FrameCpu/" + std::to_string(t), BM_FrameCpu, t);
    }
    benchRegister("TickPhase", BM_TickPhase);
    benchRegister("EmptyPhase", BM_EmptyPhase);
}
