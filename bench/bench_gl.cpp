// Benchmarks that need an OpenGL context: submission of a frame's lists, whole frames in one
// process, world generation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "alloc_counter.h"
#include "bench_world.h"
#include "paired.h"
#include "ent_main.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "main.h"
#include "main_local.h"
#include "threads.h"
#include "threads_local.h"
#include "util.h"
#include "util_local.h"

void registerGlBenchmarks();

namespace {

constexpr int SCENE_TIMES[] = {0, 5, 15, 60};
constexpr int GENERATION_RUNS = 5; // each run leaks one world, as start-up never frees it

// Whole frames in one process. The window has the size of the separate-process runs of
// scripts/bench.sh, so the driver's share of a frame is the same as there.
constexpr int FRAME_WIDTH = 200;     // pixels
constexpr int FRAME_HEIGHT = 150;    // pixels
constexpr int FRAME_BLOCK = 4;       // frames of one side back to back before the other's turn
constexpr int FRAME_ITERATIONS = 12; // program frames per repetition (as many bare ones)
constexpr double FRAME_TICK = 1e-4;  // seconds per program frame: the scene stays at its time
constexpr double FRAME_DRIFT = 0.5;  // seconds past the scene time a run may still start at
constexpr double RESIZE_WAIT = 2.0;  // seconds at most for the X server to resize the window

int glyph_vertices = 0; // vertices of the glyphs, uploaded ahead of the clusters

int noKeyHeld(int key) {
    (void)key;
    return 0;
}

void reportGlfwError(int code, const char* description) {
    std::fprintf(stderr, "GLFW Error %d: %s\n", code, description);
}

// A hidden window with the program's GL state, glyphs and world, or false without a display.
bool ensureGlWorld() {
    static int ready = -1;
    if (ready >= 0)
        return ready == 1;
    ready = 0;
    glfwSetErrorCallback(reportGlfwError);
    if (!glfwInit())
        return false;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    GLFWwindow* win =
        glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, "Korvane bench", nullptr, nullptr);
    if (win == nullptr)
        return false;
    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    window = win; // the frame loop's own tick and draw read it
    key_query = noKeyHeld;
    util::seed(BENCH_SEED);
    if (threadsInit(bench_options.threads) != 0 || graphicsInit(1, 0) != 0 || modelsInit() != 0)
        return false;
    glyph_vertices = verts_on_gpu;
    graphicsViewport(WINDOW_WIDTH, WINDOW_HEIGHT);
    entitiesInit();
    render_distance = BENCH_DISTANCE;
    scene_time = 0.0;
    glFinish();
    ready = 1;
    return true;
}

// ensureGlWorld for a benchmark: without a context the run is skipped with the reason.
bool glWorldOrSkip(benchmark::State& state) {
    if (ensureGlWorld())
        return true;
    state.SkipWithError("no OpenGL context (is DISPLAY set?)");
    return false;
}

// Fills the lists with one frame's operations at the current scene time, overlay included.
std::vector<int32_t> fillFrame() {
    graphicsCamera(player->position, player->kind_data.player.orientation, CAMERA_FOV, CAMERA_NEAR,
                   render_distance);
    std::snprintf(debug_txt, sizeof debug_txt, "FPS: %.0f Distance: %.0f", 0.0, render_distance);
    benchClearLists();
    threadsDrawPhase();
    graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, debug_txt, HUD_TEXT_SCALE);
    std::vector<int32_t> lengths;
    lengths.reserve(static_cast<size_t>(thread_count));
    for (int t = 0; t < thread_count; t++)
        lengths.push_back(draw_lists[t].length);
    return lengths;
}

void restoreLengths(const std::vector<int32_t>& lengths) {
    for (int t = 0; t < thread_count; t++)
        draw_lists[t].length = lengths[static_cast<size_t>(t)];
}

// Every list's operations in submission order, in one array.
std::vector<DrawOp> flattenLists() {
    std::vector<DrawOp> flat;
    for (int i = 0; i < thread_count; i++)
        flat.insert(flat.end(), draw_lists[i].ops, draw_lists[i].ops + draw_lists[i].length);
    return flat;
}

// The same uniform and draw sequence as graphicsDrawAll, read from one precomputed array.
void submitFloor(const std::vector<DrawOp>& ops) {
    int32_t mode = DRAW_MODE_WORLD;
    glUniform1i(uni_mode, mode);
    for (const DrawOp& op : ops) {
        if (op.mode != mode) {
            mode = op.mode;
            glUniform1i(uni_mode, mode);
        }
        glUniformMatrix4fv(uni_modview, 1, GL_FALSE, op.matrix);
        glDrawArrays(static_cast<GLenum>(op.primitive), op.first, op.vertex_count);
    }
}

// Readies a submission benchmark at scene time t: one frame's lists filled, their operations
// copied into flat for the floor, and a 1 x 1 viewport. False (the run skipped) without a context
// or once the world has passed t.
bool beginSubmission(benchmark::State& state, double t, std::vector<int32_t>* lengths,
                     std::vector<DrawOp>* flat) {
    if (!glWorldOrSkip(state)) {
        return false;
    }
    if (!benchAdvanceTo(t)) {
        state.SkipWithError("world already past this scene time");
        return false;
    }
    *lengths = fillFrame();
    *flat = flattenLists();
    // Call overhead, not rasterisation: every triangle lands in one pixel at most.
    glViewport(0, 0, 1, 1);
    return true;
}

void endSubmission(benchmark::State& state, const PairedTimes& times, size_t draws) {
    benchClearLists();
    glViewport(0, 0, WINDOW_WIDTH, WINDOW_HEIGHT);
    times.report(state);
    state.counters["draws"] = static_cast<double>(draws);
    state.counters["scene_time"] = scene_time;
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("OpenGL error during submission");
}

// graphicsDrawAll against the same call sequence from one precomputed array, alternately.
void BM_Submit(benchmark::State& state, double t) {
    std::vector<int32_t> lengths;
    std::vector<DrawOp> flat;
    if (!beginSubmission(state, t, &lengths, &flat))
        return;
    auto program = [&] {
        restoreLengths(lengths);
        graphicsDrawAll();
        glFinish();
    };
    auto floor = [&] {
        submitFloor(flat);
        glFinish();
    };
    for (int i = 0; i < 2; i++) {
        program();
        floor();
    }
    PairedTimes times(state, 1);
    uint64_t program_allocs = 0;
    uint64_t floor_allocs = 0;
    for (auto _ : state) {
        times.iteration(
            [&] {
                allocCountBegin();
                program();
                program_allocs += allocCountEnd();
            },
            [&] {
                allocCountBegin();
                floor();
                floor_allocs += allocCountEnd();
            });
    }
    endSubmission(state, times, flat.size());
    const double runs = state.iterations() > 0 ? static_cast<double>(state.iterations()) : 1.0;
    state.counters["allocs_per_iter"] = static_cast<double>(program_allocs) / runs;
    state.counters["floor_allocs_per_iter"] = static_cast<double>(floor_allocs) / runs;
}

// The submission as the frame loop meets it: right after the draw phase, so that the lists are
// fresh from the cores of the threads that wrote them, not left in the main thread's cache by the
// previous submission. The floor also runs right after a draw phase, so the two find the caches
// alike except for where the operations they read were written. Only the submission is timed.
void BM_SubmitAfterDraw(benchmark::State& state, double t) {
    std::vector<int32_t> lengths;
    std::vector<DrawOp> flat;
    if (!beginSubmission(state, t, &lengths, &flat))
        return;
    auto program = [&] {
        graphicsDrawAll();
        glFinish();
    };
    auto floor = [&] {
        submitFloor(flat);
        glFinish();
    };
    auto pair = [&](PairedTimes* times) {
        fillFrame();
        const double program_seconds = PairedTimes::measure(program);
        fillFrame();
        benchClearLists();
        const double floor_seconds = PairedTimes::measure(floor);
        if (times != nullptr)
            times->add(program_seconds, floor_seconds);
    };
    for (int i = 0; i < 2; i++)
        pair(nullptr);
    PairedTimes times(state, 1);
    for (auto _ : state)
        pair(&times);
    endSubmission(state, times, flat.size());
}

// Resizes the benchmark window and waits until its framebuffer has that size, then sets the
// viewport and projection to it as the framebuffer callback would.
void resizeWindow(int width, int height) {
    glfwSetWindowSize(window, width, height);
    int fb_width = 0;
    int fb_height = 0;
    const double give_up = glfwGetTime() + RESIZE_WAIT;
    do {
        glfwWaitEventsTimeout(0.01);
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
    } while ((fb_width != width || fb_height != height) && glfwGetTime() < give_up);
    graphicsViewport(fb_width, fb_height);
}

// Whole frames in one process: the frame loop's own body when it runs behind its deadline
// (updateFps, tick, draw with its swap and error check, an event wait that does not wait)
// against the bare program's frame (clear, the same draws read from one array, swap, event
// poll), in alternating blocks, in a shown window. Both sides meet the machine's load at the
// same moments, which the comparison of separate runs minutes apart cannot give. A time ratio
// above 1 is a frame rate that much below the bare program's.
void BM_WholeFrame(benchmark::State& state, double t) {
    if (!glWorldOrSkip(state)) {
        return;
    }
    // Each repetition starts where the one before it ended, a few program frames past t.
    benchAdvanceTo(t);
    if (scene_time > t + FRAME_DRIFT) {
        state.SkipWithError("world already past this scene time");
        return;
    }
    glfwShowWindow(window);
    resizeWindow(FRAME_WIDTH, FRAME_HEIGHT);
    fillFrame();
    const std::vector<DrawOp> flat = flattenLists();
    benchClearLists();

    auto program = [&] {
        updateFps(glfwGetTime());
        tick(FRAME_TICK);
        scene_time += FRAME_TICK;
        draw();
        glfwWaitEventsTimeout(0.0);
    };
    auto floor = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        submitFloor(flat);
        glfwSwapBuffers(window);
        glfwPollEvents();
    };
    for (int i = 0; i < 2; i++) {
        program();
        floor();
    }
    PairedTimes times(state, FRAME_BLOCK);
    for (auto _ : state)
        times.iteration(program, floor);
    times.report(state);
    state.counters["draws"] = static_cast<double>(flat.size());
    state.counters["scene_time"] = scene_time;
    state.counters["block"] = FRAME_BLOCK;

    glfwHideWindow(window);
    resizeWindow(WINDOW_WIDTH, WINDOW_HEIGHT);
    if (glGetError() != GL_NO_ERROR)
        state.SkipWithError("OpenGL error during the frames");
}

// The vertex buffer as start-up leaves it before world generation: the glyphs alone.
std::vector<GpuVertex> glyph_copy;

void resetToGlyphs() {
    if (glyph_copy.empty()) {
        glyph_copy.resize(static_cast<size_t>(glyph_vertices));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0,
                           static_cast<GLsizeiptr>(glyph_copy.size() * sizeof(GpuVertex)),
                           glyph_copy.data());
    }
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(glyph_copy.size() * sizeof(GpuVertex)),
                 glyph_copy.data(), GL_STATIC_DRAW);
    verts_on_gpu = glyph_vertices;
    glFinish();
}

// entitiesInit as start-up runs it: the buffer holds only the glyphs, so the cluster upload
// gets fresh storage. Each run leaks one world, as start-up never frees it.
// One cluster's record in the bare generation loop.
struct BareCluster {
    vec3 velocity;
    vec3 axis;
    double rate;
    double radius;
    int32_t first;
    int32_t vertex_count;
};

// The floor of world generation: the same random draws, the same vertex bytes (positions, flat
// normals, texture coordinates), the same per-cluster values, one upload into a new buffer
// object (fresh storage, as at start-up); no model records, no staging in doubles, no lists.
struct BareWorld {
    GpuVertex* verts = nullptr;
    BareCluster* clusters = nullptr;
    int32_t total = 0;
};

BareWorld generateFloor(GLuint buffer) {
    const size_t max_vertices = static_cast<size_t>(CLUSTER_COUNT) * 3 * CLUSTER_MAX_TRIANGLES;
    BareWorld world;
    int32_t total = 0;
    util::seed(BENCH_SEED);
    auto* verts = static_cast<GpuVertex*>(std::malloc(max_vertices * sizeof(GpuVertex)));
    auto* clusters = static_cast<BareCluster*>(std::malloc(CLUSTER_COUNT * sizeof(BareCluster)));
    total = 0;
    for (int c = 0; c < CLUSTER_COUNT; c++) {
        const int n = static_cast<int>(util::random() * CLUSTER_MAX_TRIANGLES) * 3;
        vec3 pos[3 * CLUSTER_MAX_TRIANGLES];
        uint16_t tex[3 * CLUSTER_MAX_TRIANGLES][2];
        for (int v = 0; v < n; v++) {
            tex[v][1] = pixToTexY(util::random() * 160.0);
            tex[v][0] = pixToTexX(util::random() * 160.0 + 192.0);
            const double rx = util::random();
            const double x = (rx + rx - 1.0) * 128.0;
            const double ry = util::random();
            const double y = (ry + ry - 1.0) * 128.0;
            const double rz = util::random();
            const double z = (rz + rz - 1.0) * 128.0;
            pos[v] = vec3{x, y, z};
        }
        double radius = 0.0;
        for (int v = 0; v < n; v += 3) {
            const vec3 normal = vec3Normalize(vec3CrossProduct(vec3Subtract(pos[v + 1], pos[v]),
                                                               vec3Subtract(pos[v + 2], pos[v])));
            for (int k = v; k < v + 3; k++) {
                GpuVertex* g = &verts[total + k];
                g->position[0] = static_cast<float>(pos[k].x);
                g->position[1] = static_cast<float>(pos[k].y);
                g->position[2] = static_cast<float>(pos[k].z);
                g->normal[0] = static_cast<float>(normal.x);
                g->normal[1] = static_cast<float>(normal.y);
                g->normal[2] = static_cast<float>(normal.z);
                // n is a multiple of 3, so k < n and tex[k] was filled above.
                // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign)
                g->texpos[0] = tex[k][0];
                g->texpos[1] = tex[k][1];
                const double d = vec3Length(pos[k]);
                if (d > radius)
                    radius = d;
            }
        }
        BareCluster* b = &clusters[c];
        const double ax = util::random1();
        const double ay = util::random1();
        const double az = util::random1();
        b->axis = vec3Normalize(vec3{ax, ay, az});
        b->rate = (util::random1() * PI) / 2.0;
        const double speed = util::random1() * CLUSTER_MAX_SPEED;
        const double dx = util::random1();
        const double dy = util::random1();
        const double dz = util::random1();
        b->velocity = vec3Multiply(vec3Normalize(vec3{dx, dy, dz}), speed);
        b->radius = radius;
        b->first = total;
        b->vertex_count = n;
        total += n;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(total * sizeof(GpuVertex)), verts,
                 GL_STATIC_DRAW);
    glFinish();
    world.verts = verts;
    world.clusters = clusters;
    world.total = total;
    return world;
}

// entitiesInit against its floor, alternately, each from the state start-up leaves.
void BM_Generate(benchmark::State& state) {
    if (!glWorldOrSkip(state)) {
        return;
    }
    GLint program_buffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &program_buffer);
    PairedTimes times(state, 1);
    int32_t floor_vertices = 0;
    for (auto _ : state) {
        resetToGlyphs();
        util::seed(BENCH_SEED);
        const double program = PairedTimes::measure([] {
            entitiesInit();
            glFinish();
        });

        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        BareWorld world;
        const double floor = PairedTimes::measure([&] { world = generateFloor(buffer); });
        times.add(program, floor);
        benchmark::DoNotOptimize(world.clusters);
        floor_vertices = world.total;
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(program_buffer));
        glDeleteBuffers(1, &buffer);
        glFinish();
        std::free(world.clusters);
        std::free(world.verts);
    }
    times.report(state);
    state.counters["vertices"] = verts_on_gpu - glyph_vertices;
    if (floor_vertices != verts_on_gpu - glyph_vertices)
        state.SkipWithError("the floor and the program built different vertex counts");
    scene_time = 0.0;
}

} // namespace

void registerGlBenchmarks() {
    for (int t : SCENE_TIMES) {
        benchmark::RegisterBenchmark(("Submit/" + std::to_string(t)).c_str(), BM_Submit,
                                     static_cast<double>(t))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SubmitAfterDraw/" + std::to_string(t)).c_str(),
                                     BM_SubmitAfterDraw, static_cast<double>(t))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        // After the submissions: its frames tick the world a little past t.
        benchmark::RegisterBenchmark(("WholeFrame/" + std::to_string(t)).c_str(), BM_WholeFrame,
                                     static_cast<double>(t))
            ->Iterations(FRAME_ITERATIONS)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    }
    // Last: each run replaces the world.
    benchmark::RegisterBenchmark("Generate", BM_Generate)
        ->Iterations(GENERATION_RUNS)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
}
