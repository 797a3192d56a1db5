// Shared set-up of the benchmarks: the seeded world, its scene clock, the camera and the options.
#include "bench_world.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "ent_main.h"
#include "ent_main_local.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "main.h"
#include "main_local.h"
#include "threads.h"
#include "util.h"
#include "util_local.h"

BenchOptions bench_options;
double scene_time = 0.0;

namespace {

int noKeyHeld(int key) {
    (void)key;
    return 0;
}

// Lets each thread of this process (the main thread and the pool's workers) run on every CPU
// the process may use, undoing the pool's placement of its threads on groups of their own.
void unplaceThreads() {
    cpu_set_t all;
    CPU_ZERO(&all);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long cpu = 0; cpu < cores && cpu < CPU_SETSIZE; cpu++)
        CPU_SET(static_cast<int>(cpu), &all);
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        sched_setaffinity(static_cast<pid_t>(std::atol(entry->d_name)), sizeof all, &all);
    }
    closedir(dir);
}

// The process's thread ids, in the order they were created.
std::vector<pid_t> taskIds() {
    std::vector<pid_t> ids;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr)
        return ids;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.')
            ids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
    }
    closedir(dir);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// CPU set of each thread of the pool, by thread number, as threadsInit left it.
std::vector<cpu_set_t> pool_cpus;

void recordPoolCpus(const std::vector<pid_t>& before) {
    pool_cpus.clear();
    std::vector<pid_t> pool{getpid()};
    for (pid_t id : taskIds()) {
        if (std::find(before.begin(), before.end(), id) == before.end())
            pool.push_back(id);
    }
    for (pid_t id : pool) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(id, sizeof set, &set) != 0)
            return;
        pool_cpus.push_back(set);
    }
}

} // namespace

void benchPlaceLikePool(int thread) {
    if (thread >= 0 && thread < static_cast<int>(pool_cpus.size()))
        sched_setaffinity(0, sizeof(cpu_set_t), &pool_cpus[static_cast<size_t>(thread)]);
}

void benchWorldNoGl(int threads) {
    util::seed(BENCH_SEED);
    tex_width = 512;
    tex_height = 512;
    key_query = noKeyHeld;
    c_offset_x = 0.0;
    c_offset_y = 0.0;
    modelsAllocStore();
    modelsBuildGlyphs(); // so cluster models start where they do in the program
    const std::vector<pid_t> before = taskIds();
    threadsInit(threads);
    if (bench_options.unplaced)
        unplaceThreads();
    recordPoolCpus(before);
    graphicsInitDrawLists();
    entitiesGenerate();
    aspect = BENCH_ASPECT;
    render_distance = BENCH_DISTANCE;
    scene_time = 0.0;
}

bool benchAdvanceTo(double t) {
    constexpr double EPS = 1e-9;
    if (scene_time > t + EPS)
        return false;
    while (scene_time < t - EPS) {
        const double dt = t - scene_time < BENCH_STEP ? t - scene_time : BENCH_STEP;
        threadsTick(dt);
        scene_time += dt;
    }
    return true;
}

void benchCamera() {
    graphicsCameraCompute(player->position, player->kind_data.player.orientation, CAMERA_FOV,
                          CAMERA_NEAR, render_distance);
}

void benchClearLists() {
    for (int t = 0; t < thread_count; t++)
        draw_lists[t].length = 0;
}

int benchQueuedOps() {
    int total = 0;
    for (int t = 0; t < thread_count; t++)
        total += draw_lists[t].length;
    return total;
}
