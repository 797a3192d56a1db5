// Entry of the benchmark binary, the seeded world and its flat copy with the floors.
//
//   korvane_bench [--threads=N] [--gl] [--fail-on-frame-allocs] [benchmark flags]
//
// Without --gl it runs the CPU benchmarks (no window) on a pool of N threads; --gl runs the
// benchmarks in a window (needs DISPLAY) and the start-up benchmark. The exit status is 1 if a
// benchmark reported an error or, with --fail-on-frame-allocs, counted a heap allocation in a
// frame.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench.h"
#include "ent_main.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"

void registerCpuBenchmarks();
void registerGlBenchmarks();
int startupChildMain();

int bench_threads = 1;
bool bench_fail_on_frame_allocs = false;
bool bench_failed = false;
double scene_time = 0.0;

bool benchAdvanceTo(double t) {
    constexpr double EPS = 1e-9;
    if (scene_time > t + EPS)
        return false;
    while (scene_time < t - EPS) {
        const double dt = std::min(MAX_TICK_STEP, t - scene_time);
        threadsTick(dt);
        scene_time += dt;
    }
    return true;
}

void benchCamera(void (*camera)(vec3, quat, double, double, double)) {
    camera(player->position, player->kind_data.player.orientation, CAMERA_FOV, CAMERA_NEAR,
           render_distance);
}

void benchClearLists() {
    for (int t = 0; t < thread_count; t++)
        draw_lists[t].length = 0;
}

std::vector<FlatCluster> flattenClusters() {
    std::vector<FlatCluster> out;
    for (int i = 0; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        if (e == nullptr || e->type != ENTITY_CLUSTER)
            continue;
        const ClusterData& c = e->kind_data.cluster;
        out.push_back(FlatCluster{e->position, e->velocity, c.spin_axis, c.spin_angle, c.spin_rate,
                                  c.bound_radius, e->model->primitive, e->model->first,
                                  e->model->vertex_count});
    }
    return out;
}

void tickFloor(FlatCluster* clusters, size_t begin, size_t end, double dt) {
    for (size_t i = begin; i < end; i++) {
        clusters[i].angle = clusterSpinAngle(clusters[i].angle, clusters[i].rate, dt);
        entityMove(&clusters[i].position, clusters[i].velocity, dt);
    }
}

int drawFloor(const FlatCluster* clusters, size_t begin, size_t end, DrawOp* out) {
    // Local copies, so that the stores into out cannot make the compiler reload them.
    vec4 planes[6];
    std::copy(frust_planes, frust_planes + 6, planes);
    mat4 view;
    std::copy(view_transform, view_transform + 16, view);
    int n = 0;
    for (size_t i = begin; i < end; i++) {
        const FlatCluster& c = clusters[i];
        if (!sphereInPlanes(planes, c.position, c.radius))
            continue;
        mat4 model;
        graphicsModelMatrix(model, c.position, quatRotate(c.axis, c.angle));
        mat4 modview;
        mat4MultiplyMatrix(modview, model, view);
        out[n] = DrawOp{{}, DRAW_MODE_WORLD, c.primitive, c.first, c.vertex_count};
        mat4ToFloat(out[n++].matrix, modview);
    }
    return n;
}

double median(std::vector<double>& values) {
    if (values.empty())
        return 0.0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

void benchFail(benchmark::State& state, const char* reason) {
    bench_failed = true;
    state.SkipWithError(reason);
}

int main(int argc, char** argv) {
    std::vector<char*> rest;
    bool gl = false;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0)
            bench_threads = std::max(1, std::atoi(argv[i] + 10));
        else if (std::strcmp(argv[i], "--gl") == 0)
            gl = true;
        else if (std::strcmp(argv[i], "--fail-on-frame-allocs") == 0)
            bench_fail_on_frame_allocs = true;
        else if (std::strcmp(argv[i], "--startup-child") == 0)
            return startupChildMain();
        else
            rest.push_back(argv[i]);
    }
    (gl ? registerGlBenchmarks : registerCpuBenchmarks)();
    int rest_count = static_cast<int>(rest.size());
    rest.push_back(nullptr);
    benchmark::Initialize(&rest_count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return bench_failed ? 1 : 0;
}
