// Shared set-up of the benchmarks: the seeded world, its scene clock, the camera and the options.
#pragma once

#include <cstdint>

constexpr uint32_t BENCH_SEED = 20240611;      // every benchmark process builds the same world
constexpr double BENCH_STEP = 0.1;             // seconds per tick while advancing: the frame cap
constexpr double BENCH_ASPECT = 800.0 / 600.0; // the window's shape at start
constexpr double BENCH_DISTANCE = 8192.0;      // the start-up render distance

// Process-wide options, parsed from our own flags before Google Benchmark sees the rest.
struct BenchOptions {
    int threads = 1;      // pool size of this process (threadsInit runs once per process)
    bool gl = false;      // run the benchmarks that need an OpenGL context
    bool startup = false; // run the start-up benchmark (forks the real start-up)
    // Let every thread of the pool run on any CPU (a reference run: the program gives each
    // thread a group of CPUs of its own).
    bool unplaced = false;
};
extern BenchOptions bench_options;

// Scene time the world has been ticked to, seconds.
extern double scene_time;

// Set-up without a window: seeded generator, 512 x 512 atlas size, model store and glyphs, the
// worker pool, draw lists and the world (cluster models stay staged). A key query that reports
// no key held stands in for the window.
void benchWorldNoGl(int threads);
// Ticks the world with steps of BENCH_STEP (the last one shorter) up to scene time t. Returns
// false if the world is already past t.
bool benchAdvanceTo(double t);
// Confines the calling thread to the CPUs of the pool's thread `thread` (0 the main thread), so
// that floors run on bare threads placed like the pool's. Does nothing for a thread the pool
// does not have.
void benchPlaceLikePool(int thread);
// Camera of the player (at the origin looking down -z) with the start-up aspect and distance.
void benchCamera();
// Empties every draw list, as submission leaves them.
void benchClearLists();
// Total operations queued in all draw lists.
int benchQueuedOps();
