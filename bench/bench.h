// Shared parts of the benchmarks: the seeded world, its flat copy with the floors, paired timing
// and the heap allocation counter.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The benchmarks drive the program's modules from inside, as its tests do.
#include "config_local.h"
#include "ent_main_local.h"
#include "graph_main_local.h"
#include "graph_models_local.h"
#include "main_local.h"
#include "threads_local.h"
#include "util_local.h"

constexpr uint32_t BENCH_SEED = 20240611; // every benchmark process builds the same world
// Scene times, seconds, of the phases, submissions and frames: the cloud thins out over them.
constexpr int SCENE_TIMES[] = {0, 5, 15, 60};

extern int bench_threads;               // pool size: the pool is made once per process
extern bool bench_fail_on_frame_allocs; // a frame that allocates is an error
extern bool bench_failed;               // a benchmark reported an error: the exit status is 1
extern double scene_time;               // seconds the world has been ticked to

// Skips the rest of the run with the reason and makes the exit status 1.
void benchFail(benchmark::State& state, const char* reason);
// Registers a benchmark timed by the wall clock: phases and frames sleep in barrier waits and in
// the driver, where the main thread's processor time stops.
template <typename... Args>
benchmark::internal::Benchmark* benchRegister(const std::string& name, Args&&... args) {
    return benchmark::RegisterBenchmark(name.c_str(), std::forward<Args>(args)...)->UseRealTime();
}

// Ticks the world in steps of the frame cap up to scene time t; false if it is already past t.
bool benchAdvanceTo(double t);
// The player's camera (at the origin, looking down -z) through graphicsCamera, or through
// graphicsCameraCompute where there is no OpenGL context.
void benchCamera(void (*camera)(vec3, quat, double, double, double));
void benchClearLists();

// One cluster as a flat record: everything its tick and its draw read.
struct FlatCluster {
    vec3 position;
    vec3 velocity;
    vec3 axis;
    double angle;
    double rate;
    double radius;
    int32_t primitive;
    int32_t first;
    int32_t vertex_count;
};
// The clusters in list order.
std::vector<FlatCluster> flattenClusters();
// The least a tick can do: the program's spin and movement steps over clusters [begin, end).
void tickFloor(FlatCluster* clusters, size_t begin, size_t end, double dt);
// The least a draw can do: the program's sphere test, model matrix, product with the view and
// conversion to floats for clusters [begin, end), into out; returns the draws written.
int drawFloor(const FlatCluster* clusters, size_t begin, size_t end, DrawOp* out);
// The calls of graphicsDrawAll for ops [0, count).
void submitFloor(const DrawOp* ops, int count);

// Median of a series, 0 for an empty one; reorders it.
double median(std::vector<double>& values);

// A program path and its floor measured in alternation in one loop: every `block` iterations a
// block of `block` floor runs comes first, so changes in the machine's load fall on both alike.
// With blocks longer than one the first run after a switch is left out on both sides, so both
// are measured back to back, as a frame loop repeats them. The medians and their ratio become
// the counters program_us, floor_us and ratio.
class PairedTimes {
  public:
    PairedTimes(const benchmark::State& state, int block) : block_(block) {
        const size_t room = static_cast<size_t>(state.max_iterations) + block_;
        program_.reserve(room); // the timed loop must not allocate
        floor_.reserve(room);
    }

    template <typename Program, typename Floor> void iteration(Program&& program, Floor&& floor) {
        bool first = false;
        if (count_++ % block_ == 0) {
            for (int k = 0; k < block_; k++) {
                const double t = measure(floor);
                if (k > 0 || block_ == 1)
                    floor_.push_back(t);
            }
            first = block_ > 1;
        }
        const double t = measure(program);
        if (!first)
            program_.push_back(t);
    }

    // For runs with untimed preparation between them: one pair timed by the caller.
    void add(double program_seconds, double floor_seconds) {
        program_.push_back(program_seconds);
        floor_.push_back(floor_seconds);
    }

    template <typename Fn> static double measure(Fn&& fn) {
        const auto start = std::chrono::steady_clock::now();
        fn();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    void report(benchmark::State& state) {
        const double program = median(program_);
        const double floor = median(floor_);
        state.counters["program_us"] = program * 1e6;
        state.counters["floor_us"] = floor * 1e6;
        state.counters["ratio"] = floor > 0.0 ? program / floor : 0.0;
    }

  private:
    const int block_;
    long count_ = 0;
    std::vector<double> program_;
    std::vector<double> floor_;
};

// Heap allocations made by any thread between allocCountBegin and allocCountEnd; -1 where they
// cannot be counted (under a sanitizer, which brings its own allocator).
void allocCountBegin();
int64_t allocCountEnd();
