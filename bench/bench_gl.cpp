// Benchmarks in an OpenGL window: submission of a frame's lists, whole frames and world
// generation, each against its floor.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "bench.h"
#include "config.h"
#include "ent_main.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"
#include "util.h"

void registerGlBenchmarks();
void registerStartupBenchmarks();

namespace {

constexpr int FRAME_WIDTH = 200;     // pixels: whole frames run in a small window, where filling
constexpr int FRAME_HEIGHT = 150;    // takes a small share of a frame
constexpr int FRAME_BLOCK = 4;       // frames of one side back to back before the other's turn
constexpr int FRAME_ITERATIONS = 16; // program frames per repetition, and as many bare ones
constexpr double FRAME_STEP = 0.05;  // seconds of scene time per frame, on both sides
constexpr double RESIZE_WAIT = 2.0;  // seconds at most for the X server to resize the window

int glyph_vertices = 0; // vertices of the glyphs, uploaded ahead of the clusters

// The program's start-up under its default settings in a hidden window, up to the frame loop,
// made once per process; false (the run skipped) without a display or once the world has passed
// scene time t.
bool glWorldAt(benchmark::State& state, double t) {
    static const bool ready = [] {
        glfwSetErrorCallback(
            [](int, const char* text) { std::fprintf(stderr, "GLFW Error: %s\n", text); });
        if (!glfwInit())
            return false;
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window = glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_TITLE, nullptr, nullptr);
        if (window == nullptr)
            return false;
        glfwMakeContextCurrent(window);
        glfwSwapInterval(0);
        key_query = [](int) { return 0; }; // no key is held
        parseConfigStream(nullptr);
        util::seed(BENCH_SEED);
        if (threadsInit(bench_threads) != 0 || graphicsInit(tex_mode, light_mode) != 0 ||
            modelsInit() != 0)
            return false;
        glyph_vertices = verts_on_gpu;
        graphicsViewport(WINDOW_WIDTH, WINDOW_HEIGHT);
        return entitiesInit() == 0;
    }();
    if (!ready)
        benchFail(state, "no OpenGL context (is DISPLAY set?)");
    else if (!benchAdvanceTo(t))
        benchFail(state, "world already past this scene time");
    return ready && !state.error_occurred();
}

// graphicsDrawAll against the same calls read from one array, alternately.
void BM_Submit(benchmark::State& state, double t) {
    if (!glWorldAt(state, t))
        return;
    benchCamera(graphicsCamera);
    threadsDrawPhase();
    // The overlay line of the first frames, as the program formats it.
    char overlay[sizeof debug_txt];
    formatOverlay(overlay, sizeof overlay, 0.0, START_RENDER_DISTANCE);
    graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, overlay, HUD_TEXT_SCALE);
    const std::vector<DrawList> filled(draw_lists, draw_lists + thread_count);
    std::vector<DrawOp> flat;
    for (const DrawList& list : filled)
        flat.insert(flat.end(), list.ops, list.ops + list.length);
    glViewport(0, 0, 1, 1); // call overhead, not filling: every triangle covers a pixel at most
    PairedTimes times(state, 1);
    for (auto _ : state) {
        times.iteration(
            [&] {
                std::copy(filled.begin(), filled.end(), draw_lists);
                graphicsDrawAll();
                glFinish();
            },
            [&] {
                submitFloor(flat.data(), static_cast<int>(flat.size()));
                glFinish();
            });
    }
    times.report(state);
    state.counters["draws"] = static_cast<double>(flat.size());
    if (glGetError() != GL_NO_ERROR)
        benchFail(state, "OpenGL error during submission");
}

// Whole frames in a shown window, both sides going on from the world as the last repetition
// left it and stepping it by FRAME_STEP a frame: the frame loop's own body when it runs behind
// its deadline (updateFps, tick, draw with its swap and error check, an event wait that does not
// wait) against a bare stream (every cluster ticked, culled and drawn from a flat array on one
// thread, swap, event poll), in alternating blocks.
void BM_WholeFrame(benchmark::State& state, double t) {
    if (!glWorldAt(state, std::max(t, scene_time)))
        return;
    glfwShowWindow(window);
    glfwSetWindowSize(window, FRAME_WIDTH, FRAME_HEIGHT);
    int width = 0;
    int height = 0;
    for (const double give_up = glfwGetTime() + RESIZE_WAIT;
         (width != FRAME_WIDTH || height != FRAME_HEIGHT) && glfwGetTime() < give_up;) {
        glfwWaitEventsTimeout(0.01);
        glfwGetFramebufferSize(window, &width, &height);
    }
    graphicsViewport(width, height);
    benchCamera(graphicsCamera); // the bare side's view: the player does not move
    std::vector<FlatCluster> bare = flattenClusters();
    std::vector<DrawOp> ops(bare.size());
    int draws = 0;
    PairedTimes times(state, FRAME_BLOCK);
    for (auto _ : state) {
        times.iteration(
            [] {
                updateFps(glfwGetTime());
                tick(FRAME_STEP);
                draw();
                glfwWaitEventsTimeout(0.0);
            },
            [&] {
                tickFloor(bare.data(), 0, bare.size(), FRAME_STEP);
                draws = drawFloor(bare.data(), 0, bare.size(), ops.data());
                glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
                submitFloor(ops.data(), draws);
                glfwSwapBuffers(window);
                glfwPollEvents();
            });
    }
    scene_time += FRAME_STEP * static_cast<double>(state.iterations());
    times.report(state);
    state.counters["draws"] = draws;
    state.counters["window_s"] = FRAME_STEP * static_cast<double>(state.iterations());
    if (glGetError() != GL_NO_ERROR)
        benchFail(state, "OpenGL error during the frames");
}

void toFloats(float out[3], vec3 v) {
    out[0] = static_cast<float>(v.x);
    out[1] = static_cast<float>(v.y);
    out[2] = static_cast<float>(v.z);
}

double clusterCoordinate() {
    const double r = util::random();
    return (r + r - 1.0) * CLUSTER_HALF_SIZE;
}

// The floor of world generation: the same random draws, vertex bytes and per-cluster values
// written straight into fresh flat arrays (fresh memory, as the program's is) and uploaded into
// a new buffer object; no model records, no staging in doubles, no entity list. Positions and
// spin angles, which start at 0, are not written. Returns the vertices written.
int32_t generateFloor(GLuint buffer) {
    auto* verts = static_cast<GpuVertex*>(
        std::malloc(sizeof(GpuVertex) * CLUSTER_COUNT * 3 * CLUSTER_MAX_TRIANGLES));
    auto* clusters = static_cast<FlatCluster*>(std::malloc(sizeof(FlatCluster) * CLUSTER_COUNT));
    int32_t total = 0;
    util::seed(BENCH_SEED);
    for (int c = 0; c < CLUSTER_COUNT; c++) {
        const int n = static_cast<int>(util::random() * CLUSTER_MAX_TRIANGLES) * 3;
        GpuVertex* g = verts + total;
        vec3 pos[3 * CLUSTER_MAX_TRIANGLES];
        for (int v = 0; v < n; v++) {
            g[v].texpos[1] = pixToTexY(util::random() * 160.0);
            g[v].texpos[0] = pixToTexX(util::random() * 160.0 + 192.0);
            pos[v] = vec3{clusterCoordinate(), clusterCoordinate(), clusterCoordinate()};
        }
        double radius = 0.0;
        for (int v = 0; v < n; v += 3) {
            const vec3 normal = vec3Normalize(vec3CrossProduct(vec3Subtract(pos[v + 1], pos[v]),
                                                               vec3Subtract(pos[v + 2], pos[v])));
            for (int k = v; k < v + 3; k++) {
                // n is a multiple of 3, so k < n and pos[k] was filled above.
                // NOLINTNEXTLINE(clang-analyzer-core.uninitialized.Assign)
                const vec3 p = pos[k];
                toFloats(g[k].position, p);
                toFloats(g[k].normal, normal);
                radius = std::max(radius, vec3Length(p));
            }
        }
        FlatCluster* b = &clusters[c];
        b->axis = vec3Normalize(vec3{util::random1(), util::random1(), util::random1()});
        b->rate = util::random1() * PI / 2.0;
        const double speed = util::random1() * CLUSTER_MAX_SPEED;
        const vec3 direction = vec3{util::random1(), util::random1(), util::random1()};
        b->velocity = vec3Multiply(vec3Normalize(direction), speed);
        b->radius = radius;
        b->first = total;
        b->vertex_count = n;
        total += n;
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(sizeof(GpuVertex) * total), verts,
                 GL_STATIC_DRAW);
    glFinish();
    benchmark::DoNotOptimize(clusters);
    std::free(clusters);
    std::free(verts);
    return total;
}

// entitiesInit against its floor, alternately, each from the state start-up leaves: the vertex
// buffer holding the glyphs alone, so that the cluster upload gets fresh storage.
void BM_Generate(benchmark::State& state) {
    if (!glWorldAt(state, scene_time))
        return;
    GLint program_buffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &program_buffer);
    std::vector<GpuVertex> glyphs(static_cast<size_t>(glyph_vertices));
    const auto glyph_bytes = static_cast<GLsizeiptr>(sizeof(GpuVertex) * glyphs.size());
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, glyph_bytes, glyphs.data());
    int32_t floor_vertices = 0;
    GLuint buffer = 0; // the floor's, kept until the next run to compare the last one's bytes
    PairedTimes times(state, 1);
    for (auto _ : state) {
        glDeleteBuffers(1, &buffer);
        glBufferData(GL_ARRAY_BUFFER, glyph_bytes, glyphs.data(), GL_STATIC_DRAW);
        verts_on_gpu = glyph_vertices;
        util::seed(BENCH_SEED);
        glFinish();
        const double program = PairedTimes::measure([] {
            entitiesInit();
            glFinish();
        });
        glGenBuffers(1, &buffer);
        const double floor = PairedTimes::measure([&] { floor_vertices = generateFloor(buffer); });
        times.add(program, floor);
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(program_buffer));
    }
    times.report(state);
    const auto bytes = static_cast<GLsizeiptr>(sizeof(GpuVertex)) * floor_vertices;
    std::vector<char> ours(static_cast<size_t>(bytes));
    std::vector<char> theirs(static_cast<size_t>(bytes));
    glGetBufferSubData(GL_ARRAY_BUFFER, glyph_bytes, bytes, ours.data());
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, bytes, theirs.data());
    glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(program_buffer));
    glDeleteBuffers(1, &buffer);
    if (floor_vertices != verts_on_gpu - glyph_vertices || ours != theirs)
        benchFail(state, "the floor and the program uploaded different vertices");
}

} // namespace

void submitFloor(const DrawOp* ops, int count) {
    int32_t mode = DRAW_MODE_WORLD;
    glUniform1i(uni_mode, mode);
    for (const DrawOp* op = ops; op < ops + count; op++) {
        if (op->mode != mode) {
            mode = op->mode;
            glUniform1i(uni_mode, mode);
        }
        glUniformMatrix4fv(uni_modview, 1, GL_FALSE, op->matrix);
        glDrawArrays(static_cast<GLenum>(op->primitive), op->first, op->vertex_count);
    }
}

void registerGlBenchmarks() {
    for (int t : SCENE_TIMES) {
        benchRegister("Submit/" + std::to_string(t), BM_Submit, t);
        // After the submission: its frames move the world on from t.
        benchRegister("WholeFrame/" + std::to_string(t), BM_WholeFrame, t)
            ->Iterations(FRAME_ITERATIONS);
    }
    // One run a repetition: each run replaces the world and leaks the old one, as start-up
    // never frees it.
    benchRegister("Generate", BM_Generate)->Iterations(1);
    registerStartupBenchmarks();
}
