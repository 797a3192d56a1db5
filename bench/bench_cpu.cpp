// CPU benchmarks without a window: tick, draw and empty phases on the pool, their bare floors.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>
#include <pthread.h>

#include "alloc_counter.h"
#include "bench_world.h"
#include "config.h"
#include "paired.h"
#include "ent_main.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "main.h"
#include "main_local.h"
#include "threads.h"
#include "threads_local.h"

void registerCpuBenchmarks();

namespace {

// Scene times at which the draw phase is measured: the visible share falls as the cloud spreads.
constexpr int SCENE_TIMES[] = {0, 5, 15, 60};
constexpr double TICK_STEP = 1e-4;   // seconds: keeps the world at its scene time while ticking
constexpr int WARM_UP_FRAMES = 3;    // phases run before measuring, so the lists have grown
constexpr int PHASE_BLOCK = 8;       // phases, then floor runs, back to back in turn
constexpr int DRAW_SLICES_TIME = 15; // scene time, seconds, of the draw phase's anatomy
// Bytes written before each cold frame: more than a desktop CPU's last-level cache.
constexpr std::size_t COLD_SWEEP_BYTES = 64u << 20;
constexpr std::size_t CACHE_LINE_BYTES = 64;
constexpr int COLD_FRAMES = 60; // frames per repetition of the cold frame

// Allocations of the process's very first draw phase, while the lists still grow: the proof
// that the counter sees the lists' reallocations, against which the measured zero stands.
double first_phase_allocs = -1.0;

// ---- floors -----------------------------------------------------------------------------------

// One cluster as a flat record, everything the draw of a cluster reads, in one contiguous array.
struct FlatCluster {
    vec3 position;
    double radius;
    vec3 axis;
    double angle;
    int32_t primitive;
    int32_t first;
    int32_t vertex_count;
};

std::vector<FlatCluster> flattenClusters() {
    std::vector<FlatCluster> out;
    out.reserve(static_cast<size_t>(entities.length));
    for (int i = 0; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        if (e == nullptr || e->type != ENTITY_CLUSTER)
            continue;
        const ClusterData& c = e->kind_data.cluster;
        out.push_back(FlatCluster{e->position, c.bound_radius, c.spin_axis, c.spin_angle,
                                  e->model->primitive, e->model->first, e->model->vertex_count});
    }
    return out;
}

// The least a draw phase can do on one thread: the sphere test, the rotation matrix, its product
// with the view and the conversion to floats, written to a flat array. Same arithmetic as the
// program's, all in this loop.
int drawFloor(const std::vector<FlatCluster>& clusters, DrawOp* out) {
    vec4 planes[6];
    for (int i = 0; i < 6; i++)
        planes[i] = frust_planes[i];
    mat4 view;
    for (int i = 0; i < 16; i++)
        view[i] = view_transform[i];
    int n = 0;
    for (const FlatCluster& c : clusters) {
        // Every plane is tested, with no branch per plane: which plane rejects a cluster is a
        // coin toss the branch predictor loses, and that costs more than the planes saved.
        const double limit = -c.radius;
        int visible = 1;
        for (int i = 0; i < 6; i++) {
            const vec4 p = planes[i];
            const double d = ((p.x * c.position.x + p.y * c.position.y) + p.z * c.position.z) + p.w;
            visible &= static_cast<int>(!(d < limit));
        }
        if (visible == 0)
            continue;
        const quat q = quatRotate(c.axis, c.angle);
        mat4 model;
        model[0] = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
        model[1] = 2.0 * (q.x * q.y + q.z * q.w);
        model[2] = 2.0 * (q.x * q.z - q.y * q.w);
        model[3] = 0.0;
        model[4] = 2.0 * (q.x * q.y - q.z * q.w);
        model[5] = 1.0 - 2.0 * (q.x * q.x + q.z * q.z);
        model[6] = 2.0 * (q.y * q.z + q.x * q.w);
        model[7] = 0.0;
        model[8] = 2.0 * (q.x * q.z + q.y * q.w);
        model[9] = 2.0 * (q.y * q.z - q.x * q.w);
        model[10] = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
        model[11] = 0.0;
        model[12] = c.position.x;
        model[13] = c.position.y;
        model[14] = c.position.z;
        model[15] = 1.0;
        mat4 modview;
        mat4MultiplyMatrix(modview, model, view);
        DrawOp* op = &out[n++];
        for (int k = 0; k < 16; k++)
            op->matrix[k] = static_cast<float>(modview[k]);
        op->mode = DRAW_MODE_WORLD;
        op->primitive = c.primitive;
        op->first = c.first;
        op->vertex_count = c.vertex_count;
    }
    return n;
}

// One moving body as a flat record: what a cluster's tick reads and writes.
struct FlatBody {
    vec3 position;
    vec3 velocity;
    double angle;
    double rate;
};

void tickFloor(std::vector<FlatBody>& bodies, double dt) {
    for (FlatBody& b : bodies) {
        double angle = b.rate * dt + b.angle;
        if (angle > PI)
            angle -= TWO_PI;
        if (angle < -PI)
            angle += TWO_PI;
        b.angle = angle;
        if (!vec3IsZero(b.velocity))
            b.position = vec3Add(b.position, vec3Multiply(b.velocity, dt));
    }
}

// ---- helpers ----------------------------------------------------------------------------------

// The world and the pool, made on first use and kept for every benchmark of the process.
void ensureWorld() {
    static bool built = false;
    if (!built) {
        benchWorldNoGl(bench_options.threads);
        built = true;
    }
}

// The world at scene time t with the camera set for a draw phase; false (the run skipped with
// an error) when the world has already been ticked past t.
bool drawSceneAt(benchmark::State& state, double t) {
    ensureWorld();
    if (!benchAdvanceTo(t)) {
        state.SkipWithError("world already past this scene time");
        return false;
    }
    benchCamera();
    return true;
}

void setAllocCounters(benchmark::State& state, uint64_t warm_up, uint64_t measured) {
    state.counters["warmup_allocs"] = static_cast<double>(warm_up);
    if (!allocCountAvailable()) {
        state.counters["allocs_per_iter"] = -1.0; // not counted
        return;
    }
    state.counters["allocs_per_iter"] =
        state.iterations() > 0
            ? static_cast<double>(measured) / static_cast<double>(state.iterations())
            : 0.0;
}

// ---- benchmarks -------------------------------------------------------------------------------

// The draw phase on the pool against its single-thread floor, measured alternately.
void BM_DrawPhase(benchmark::State& state, double t) {
    if (!drawSceneAt(state, t))
        return;
    if (first_phase_allocs < 0.0) {
        allocCountBegin();
        threadsDrawPhase();
        first_phase_allocs = static_cast<double>(allocCountEnd());
    }
    allocCountBegin();
    for (int i = 0; i < WARM_UP_FRAMES; i++) {
        benchClearLists();
        threadsDrawPhase();
    }
    const uint64_t warm_up = allocCountEnd();
    const int visible = benchQueuedOps();
    benchClearLists();

    const std::vector<FlatCluster> clusters = flattenClusters();
    std::vector<DrawOp> ops(clusters.size());
    int floor_visible = 0;
    PairedTimes times(state, PHASE_BLOCK);
    allocCountBegin();
    for (auto _ : state) {
        times.iteration(
            [] {
                threadsDrawPhase();
                benchClearLists();
            },
            [&] {
                floor_visible = drawFloor(clusters, ops.data());
                benchmark::DoNotOptimize(ops.data());
                benchmark::ClobberMemory();
            });
    }
    setAllocCounters(state, warm_up, allocCountEnd());
    times.report(state);
    if (floor_visible != visible)
        state.SkipWithError("the floor and the draw phase disagree on the visible clusters");
    state.counters["threads"] = thread_count;
    state.counters["visible"] = visible;
    state.counters["entities"] = entities.length;
    state.counters["scene_time"] = scene_time;
    state.counters["first_phase_allocs"] = first_phase_allocs;
}

// The tick phase on the pool against its single-thread floor, measured alternately.
void BM_TickPhase(benchmark::State& state) {
    ensureWorld();
    for (int i = 0; i < WARM_UP_FRAMES; i++) {
        threadsTick(TICK_STEP);
        scene_time += TICK_STEP;
    }
    std::vector<FlatBody> bodies;
    for (int i = 0; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        if (e != nullptr && e->type == ENTITY_CLUSTER)
            bodies.push_back(FlatBody{e->position, e->velocity, e->kind_data.cluster.spin_angle,
                                      e->kind_data.cluster.spin_rate});
    }
    PairedTimes times(state, PHASE_BLOCK);
    allocCountBegin();
    for (auto _ : state) {
        times.iteration([] { threadsTick(TICK_STEP); },
                        [&] {
                            tickFloor(bodies, TICK_STEP);
                            benchmark::DoNotOptimize(bodies.data());
                            benchmark::ClobberMemory();
                        });
        scene_time += TICK_STEP;
    }
    setAllocCounters(state, 0, allocCountEnd());
    times.report(state);
    state.counters["threads"] = thread_count;
    state.counters["entities"] = entities.length;
}

// A phase with no work, the opening and the closing barrier wait and nothing else, against its
// floor: the same two waits between bare threads, as many, on a barrier of their own, each bare
// thread on the CPUs of the pool's thread of its number. The two are measured alternately; the
// threads of one sleep while the other's wait.
void BM_EmptyPhase(benchmark::State& state) {
    ensureWorld();
    const int n = thread_count;
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(n));
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 1; i < n; i++) {
        workers.emplace_back([&barrier, &stop, i] {
            benchPlaceLikePool(i);
            for (;;) {
                pthread_barrier_wait(&barrier);
                if (stop.load(std::memory_order_relaxed))
                    return;
                pthread_barrier_wait(&barrier);
            }
        });
    }
    PairedTimes times(state, PHASE_BLOCK);
    for (auto _ : state) {
        times.iteration(
            [] {
                threads_do = PHASE_IDLE;
                pthread_barrier_wait(&threads_barrier);
                pthread_barrier_wait(&threads_barrier);
            },
            [&] {
                pthread_barrier_wait(&barrier);
                pthread_barrier_wait(&barrier);
            });
    }
    stop.store(true, std::memory_order_relaxed);
    pthread_barrier_wait(&barrier);
    for (std::thread& w : workers)
        w.join();
    pthread_barrier_destroy(&barrier);
    times.report(state);
    state.counters["threads"] = n;
}

// Median of a series (0 for an empty one); sorts a copy.
double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double nowUs() {
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where the draw phase's time goes. The pool's slices (doDraw) run on bare threads placed like
// the pool's, between two waits on a POSIX barrier of their own, as a phase runs them, and each
// thread stamps the start and end of its slice. Every iteration runs all slices together once,
// then each slice alone while the other threads sleep: a slice that takes longer together than
// alone shows what the other cores' work costs this one; slices of equal size that differ alone
// show CPUs that differ (on a shared host, in how much of the cache they get). Figures are
// medians over iterations.
void BM_DrawSlices(benchmark::State& state, double t) {
    if (!drawSceneAt(state, t))
        return;
    constexpr int ALL = -1;  // every thread runs its slice
    constexpr int STOP = -2; // the workers return
    struct alignas(64) Stamp {
        double start;
        double end;
    };
    const int n = thread_count;
    std::vector<Stamp> stamps(static_cast<size_t>(n));
    pthread_barrier_t barrier;
    pthread_barrier_init(&barrier, nullptr, static_cast<unsigned>(n));
    // Written by the main thread before the opening wait, read after it.
    int mode = ALL;
    auto slice = [&stamps](int thread) {
        stamps[thread].start = nowUs();
        doDraw(thread);
        stamps[thread].end = nowUs();
    };
    std::vector<std::thread> workers;
    for (int i = 1; i < n; i++) {
        workers.emplace_back([&, i] {
            benchPlaceLikePool(i);
            for (;;) {
                pthread_barrier_wait(&barrier);
                if (mode == STOP)
                    return;
                if (mode == ALL || mode == i)
                    slice(i);
                pthread_barrier_wait(&barrier);
            }
        });
    }
    // One phase with the given mode; returns the opening and closing times.
    auto phase = [&](int m, double* open, double* close) {
        mode = m;
        *open = nowUs();
        pthread_barrier_wait(&barrier);
        if (m == ALL || m == 0)
            slice(0);
        pthread_barrier_wait(&barrier);
        *close = nowUs();
        benchClearLists();
    };
    // Per-iteration values by counter name, microseconds.
    std::map<std::string, std::vector<double>> series;
    for (int i = 0; i < WARM_UP_FRAMES; i++) {
        double open = 0.0;
        double close = 0.0;
        phase(ALL, &open, &close);
    }
    for (auto _ : state) {
        double open = 0.0;
        double close = 0.0;
        phase(ALL, &open, &close);
        double first = 1e300;
        double last = 0.0;
        double sum = 0.0;
        double longest = 0.0;
        double last_end = 0.0;
        for (const Stamp& s : stamps) {
            first = std::min(first, s.start - open);
            last = std::max(last, s.start - open);
            sum += s.end - s.start;
            longest = std::max(longest, s.end - s.start);
            last_end = std::max(last_end, s.end);
        }
        series["phase_us"].push_back(close - open);
        series["first_start_us"].push_back(first);
        series["last_start_us"].push_back(last);
        series["slice_mean_us"].push_back(sum / n);
        series["slice_max_us"].push_back(longest);
        series["close_wake_us"].push_back(close - last_end);
        sum = 0.0;
        longest = 0.0;
        double shortest = 1e300;
        for (int k = 0; k < n; k++) {
            phase(k, &open, &close);
            sum += stamps[k].end - stamps[k].start;
            longest = std::max(longest, stamps[k].end - stamps[k].start);
            shortest = std::min(shortest, stamps[k].end - stamps[k].start);
        }
        series["alone_mean_us"].push_back(sum / n);
        series["alone_max_us"].push_back(longest);
        series["alone_min_us"].push_back(shortest);
    }
    mode = STOP;
    pthread_barrier_wait(&barrier);
    for (std::thread& w : workers)
        w.join();
    pthread_barrier_destroy(&barrier);
    for (const auto& [name, values] : series)
        state.counters[name] = medianOf(values);
    state.counters["threads"] = n;
}

// For reference, not a floor of the same design: two waits on a barrier whose threads spin
// instead of sleeping. The gap to the barrier floor is the price of putting threads to sleep and
// waking them again.
class SpinBarrier {
  public:
    explicit SpinBarrier(int count) : count_(count) {}
    void wait() {
        const unsigned generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == count_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_release);
            return;
        }
        while (generation_.load(std::memory_order_acquire) == generation)
            _mm_pause();
    }

  private:
    const int count_;
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<unsigned> generation_{0};
};

void BM_SpinBarrierReference(benchmark::State& state) {
    ensureWorld(); // for the pool's thread placement
    const int n = bench_options.threads;
    SpinBarrier barrier(n);
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 1; i < n; i++) {
        workers.emplace_back([&barrier, &stop, i] {
            benchPlaceLikePool(i);
            for (;;) {
                barrier.wait();
                if (stop.load(std::memory_order_relaxed))
                    return;
                barrier.wait();
            }
        });
    }
    for (auto _ : state) {
        barrier.wait();
        barrier.wait();
    }
    stop.store(true, std::memory_order_relaxed);
    barrier.wait();
    for (std::thread& w : workers)
        w.join();
    state.counters["threads"] = n;
}

// Everything a frame does outside OpenGL and the window library: frame-rate count, tick phase
// and merge, camera, overlay line, draw phase, overlay glyphs. Counts the heap allocations.
// Cold: before each frame (untimed) the main thread writes over a block larger than the shared
// cache, as in the real program, where the driver's work between two frames pushes the world's
// data out; the frame then fetches entities, models and lists from memory.
void BM_FrameCpu(benchmark::State& state, double t, bool cold) {
    ensureWorld();
    // Each measured frame ticks the world by TICK_STEP, so a repetition starts where the one
    // before it ended: a fraction of a second past t (the advance then does nothing), which
    // hardly changes what is in view.
    benchAdvanceTo(t);
    static std::vector<unsigned char> sweep;
    if (cold && sweep.empty())
        sweep.assign(COLD_SWEEP_BYTES, 0);
    unsigned char stamp = 0;
    double now = 1.0;
    auto frame = [&] {
        updateFps(now);
        now += TICK_STEP;
        threadsTick(TICK_STEP);
        scene_time += TICK_STEP;
        benchCamera();
        std::snprintf(debug_txt, sizeof debug_txt, "FPS: %.0f Distance: %.0f", fps_num,
                      render_distance);
        threadsDrawPhase();
        graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, debug_txt, HUD_TEXT_SCALE);
    };
    allocCountBegin();
    for (int i = 0; i < WARM_UP_FRAMES; i++) {
        frame();
        benchClearLists();
    }
    const uint64_t warm_up = allocCountEnd();
    allocCountBegin();
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            stamp++;
            for (std::size_t k = 0; k < sweep.size(); k += CACHE_LINE_BYTES)
                sweep[k] = stamp;
            state.ResumeTiming();
        }
        frame();
        benchClearLists();
    }
    setAllocCounters(state, warm_up, allocCountEnd());
    state.counters["threads"] = thread_count;
    state.counters["scene_time"] = scene_time;
}

} // namespace

void registerCpuBenchmarks() {
    // Registration order is run order: the scene clock only moves forward.
    for (int t : SCENE_TIMES) {
        const std::string at = "/" + std::to_string(t);
        benchmark::RegisterBenchmark(("DrawPhase" + at).c_str(), BM_DrawPhase,
                                     static_cast<double>(t))
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        if (t == DRAW_SLICES_TIME)
            benchmark::RegisterBenchmark(("DrawSlices" + at).c_str(), BM_DrawSlices,
                                         static_cast<double>(t))
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("FrameCpu" + at).c_str(), BM_FrameCpu, static_cast<double>(t),
                                     false)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        // Only on the program's default pool size: each frame pays an untimed sweep of memory.
        if (bench_options.threads == NUM_THREADS_DEFAULT)
            benchmark::RegisterBenchmark(("FrameCpuCold" + at).c_str(), BM_FrameCpu,
                                         static_cast<double>(t), true)
                ->UseRealTime()
                ->Iterations(COLD_FRAMES)
                ->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("TickPhase", BM_TickPhase)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EmptyPhase", BM_EmptyPhase)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SpinBarrierReference", BM_SpinBarrierReference)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
}
