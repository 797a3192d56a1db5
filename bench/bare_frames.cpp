// bare_frames: the least each frame of a recorded run can cost, for comparison with the real
// program.
//
//   bare_frames --scenes=FILE [--width=W] [--height=H] [--with-input=1]
//
// FILE holds the scene time of every frame of a run of the real program, one per line, in order.
// Builds the seeded world with the program's own GL state and, for every scene time the run passed
// through (on a grid: SHORT_STEP_S during the first second, when the view changes fastest, then
// LONG_STEP_S), places every cluster where it is then (position = velocity x t, spin angle =
// rate x t folded into [-pi, pi]) and computes that frame's draw stream once: the same culling,
// matrices and overlay glyphs as the program, camera at the origin looking down -z, distance 8192.
// It then replays the run frame by frame, each frame the stream of its scene time: clear, one
// glUniformMatrix4fv and one glDrawArrays per operation, swap. No simulation, no phases, no
// pacing. Frame k of the replay issues the draws of frame k of the real run, so both go through
// the same draw history: the driver's state after a long run (memory it has kept, buffers it
// has grown) is the same for both when a scene time is compared. The frame times are read from
// the driver (GALLIUM_HUD), like the real program's.
//
// --with-input=1 adds the window-library calls that the program's frame loop makes every frame
// outside look mode: the cursor mode query of its tick and a zero-length event wait in place of
// the poll. The difference between the two runs is what those calls cost here.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "ent_main.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"
#include "util.h"
#include "util_local.h"

namespace {

constexpr uint32_t WORLD_SEED = 20240611;
constexpr const char* OVERLAY_TEXT = "FPS: 10 Distance: 8192";
constexpr double SHORT_STEP_S = 0.05; // scene seconds between precomputed streams, first second
constexpr double LONG_STEP_S = 0.25;  // and after it, where the visible count changes slowly
constexpr double SHORT_SPAN_S = 1.0;  // scene seconds covered by the short step
constexpr long MEMORY_RESERVE_KB = 2L * 1024 * 1024; // the replay stops before memory runs out
constexpr size_t MEMORY_CHECK_FRAMES = 16;           // frames between two looks at free memory

// The grid point a scene time is replayed at: the index counts short steps first, then long ones.
long gridIndex(double t) {
    if (t < SHORT_SPAN_S)
        return std::lround(t / SHORT_STEP_S);
    const long short_points = std::lround(SHORT_SPAN_S / SHORT_STEP_S);
    return short_points + std::lround((t - SHORT_SPAN_S) / LONG_STEP_S);
}

double gridTime(long index) {
    const long short_points = std::lround(SHORT_SPAN_S / SHORT_STEP_S);
    if (index < short_points)
        return static_cast<double>(index) * SHORT_STEP_S;
    return SHORT_SPAN_S + static_cast<double>(index - short_points) * LONG_STEP_S;
}

std::vector<double> readScenes(const char* path) {
    std::vector<double> scenes;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return scenes;
    double t = 0.0;
    while (std::fscanf(f, "%lf", &t) == 1)
        scenes.push_back(t);
    std::fclose(f);
    return scenes;
}

// The value in kB of the line "key: N kB" of a /proc file, or -1.
long procKb(const char* path, const char* key) {
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long kb = -1;
    const size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
            kb = std::atol(line + length + 1);
            break;
        }
    }
    std::fclose(f);
    return kb;
}

// Memory the kernel could still give out, in kB.
long availableMemoryKb() {
    return procKb("/proc/meminfo", "MemAvailable");
}

// Peak resident memory of this process, in kB.
long peakResidentKb() {
    return procKb("/proc/self/status", "VmHWM");
}

// The text after "name=" of the first argument that starts so, or null.
const char* argText(int argc, char** argv, const char* name) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return argv[i] + length + 1;
    }
    return nullptr;
}

double argValue(int argc, char** argv, const char* name, double fallback) {
    const char* text = argText(argc, argv, name);
    return text != nullptr ? std::atof(text) : fallback;
}

double monotonicSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Every cluster as it stands at scene time t.
void placeWorld(double t) {
    for (int i = 0; i < entities.length; i++) {
        Entity* e = entities.slots[i];
        if (e == nullptr || e->type != ENTITY_CLUSTER)
            continue;
        e->position = vec3Multiply(e->velocity, t);
        ClusterData& c = e->kind_data.cluster;
        double angle = std::fmod(c.spin_rate * t, TWO_PI);
        if (angle > PI)
            angle -= TWO_PI;
        if (angle < -PI)
            angle += TWO_PI;
        c.spin_angle = angle;
    }
}

std::vector<DrawOp> frameStream() {
    std::vector<DrawOp> ops;
    for (int i = 0; i < entities.length; i++) {
        const Entity* e = entities.slots[i];
        if (e == nullptr || e->type != ENTITY_CLUSTER)
            continue;
        const ClusterData& c = e->kind_data.cluster;
        if (!graphicsSphereInView(e->position, c.bound_radius))
            continue;
        mat4 model;
        graphicsModelMatrix(model, e->position, quatRotate(c.spin_axis, c.spin_angle));
        mat4 modview;
        mat4MultiplyMatrix(modview, model, view_transform);
        DrawOp op{};
        mat4ToFloat(op.matrix, modview);
        op.mode = DRAW_MODE_WORLD;
        op.primitive = e->model->primitive;
        op.first = e->model->first;
        op.vertex_count = e->model->vertex_count;
        ops.push_back(op);
    }
    draw_lists[0].length = 0;
    graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, OVERLAY_TEXT, HUD_TEXT_SCALE);
    ops.insert(ops.end(), draw_lists[0].ops, draw_lists[0].ops + draw_lists[0].length);
    draw_lists[0].length = 0;
    return ops;
}

void replay(const std::vector<DrawOp>& ops) {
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

} // namespace

int main(int argc, char** argv) {
    const char* scenes_path = argText(argc, argv, "--scenes");
    const int width = static_cast<int>(argValue(argc, argv, "--width", WINDOW_WIDTH));
    const int height = static_cast<int>(argValue(argc, argv, "--height", WINDOW_HEIGHT));
    const bool with_input = argValue(argc, argv, "--with-input", 0.0) != 0.0;
    const std::vector<double> scenes =
        scenes_path != nullptr ? readScenes(scenes_path) : std::vector<double>{};
    if (scenes.empty()) {
        std::fprintf(stderr, "bare_frames: --scenes=FILE with one scene time per frame needed\n");
        return 2;
    }

    if (!glfwInit()) {
        std::fprintf(stderr, "bare_frames: no window library\n");
        return 1;
    }
    GLFWwindow* win = glfwCreateWindow(width, height, "Korvane bare", nullptr, nullptr);
    if (win == nullptr) {
        std::fprintf(stderr, "bare_frames: no window\n");
        return 1;
    }
    glfwMakeContextCurrent(win);
    glfwSwapInterval(0);
    util::seed(WORLD_SEED);
    if (threadsInit(1) != 0 || graphicsInit(1, 0) != 0 || modelsInit() != 0) {
        std::fprintf(stderr, "bare_frames: set-up failed\n");
        return 1;
    }
    int fb_width = 0;
    int fb_height = 0;
    glfwGetFramebufferSize(win, &fb_width, &fb_height);
    graphicsViewport(fb_width, fb_height);
    entitiesInit();

    // One stream per grid point the run passed through, computed before the first frame.
    std::map<long, std::vector<DrawOp>> streams;
    for (double t : scenes) {
        const long index = gridIndex(t);
        if (streams.contains(index))
            continue;
        placeWorld(gridTime(index));
        graphicsCamera(vec3Zero(), quatIdentity(), CAMERA_FOV, CAMERA_NEAR, START_RENDER_DISTANCE);
        streams.emplace(index, frameStream());
    }
    std::vector<const std::vector<DrawOp>*> frames;
    frames.reserve(scenes.size());
    size_t draws = 0;
    for (double t : scenes) {
        frames.push_back(&streams.at(gridIndex(t)));
        draws += frames.back()->size();
    }
    std::printf("gl_renderer %s\ngl_version %s\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    const double start = monotonicSeconds();
    size_t done = 0;
    bool out_of_memory = false;
    for (const std::vector<DrawOp>* ops : frames) {
        if (glfwWindowShouldClose(win))
            break;
        // The no-op driver keeps memory for every draw; stop while the machine still has some.
        if (done % MEMORY_CHECK_FRAMES == 0) {
            const long available = availableMemoryKb();
            if (available >= 0 && available < MEMORY_RESERVE_KB) {
                out_of_memory = true;
                break;
            }
        }
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        replay(*ops);
        glfwSwapBuffers(win);
        if (with_input) {
            (void)glfwGetInputMode(win, GLFW_CURSOR);
            glfwWaitEventsTimeout(0.0);
        } else {
            glfwPollEvents();
        }
        done++;
    }
    const double elapsed = monotonicSeconds() - start;
    std::printf("frames %zu of %zu streams %zu draws %zu seconds %.3f peak_rss_kb %ld%s\n", done,
                frames.size(), streams.size(), draws, elapsed, peakResidentKb(),
                out_of_memory ? " stopped_for_memory" : "");
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}
