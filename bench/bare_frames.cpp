// bare_frames: the least a frame of the scene can cost, for comparison with the real program.
//
//   bare_frames --scene-time=T [--seconds=S] [--min-frames=N] [--width=W] [--height=H]
//               [--with-input=1]
//
// Builds the seeded world with the program's own GL state, places every cluster where it is at
// scene time T (position = velocity x T, spin angle = rate x T folded into [-pi, pi]), computes
// the frame's draw stream once (the same culling, matrices and overlay glyphs as the program,
// camera at the origin looking down -z, distance 8192) and then only replays it: clear, one
// glUniformMatrix4fv and one glDrawArrays per operation, swap. No simulation, no phases, no
// pacing. The frame rate is read from the driver (GALLIUM_HUD), like the real program's.
//
// --with-input=1 adds the window-library calls that the program's frame loop makes every frame
// whatever the scene: the cursor query and cursor mode of its tick, and a zero-length event wait
// in place of the poll. The difference between the two runs is what those calls cost here.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include "ent_main.h"
#include "graph_main.h"
#include "graph_models.h"
#include "main.h"
#include "threads.h"
#include "util.h"

namespace {

constexpr uint32_t WORLD_SEED = 20240611;
constexpr const char* OVERLAY_TEXT = "FPS: 10 Distance: 8192";

double argValue(int argc, char** argv, const char* name, double fallback) {
    const size_t length = std::strlen(name);
    for (int i = 1; i < argc; i++) {
        if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=')
            return std::atof(argv[i] + length + 1);
    }
    return fallback;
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
    const double t = argValue(argc, argv, "--scene-time", 0.0);
    const double seconds = argValue(argc, argv, "--seconds", 3.0);
    const int min_frames = static_cast<int>(argValue(argc, argv, "--min-frames", 5));
    const int width = static_cast<int>(argValue(argc, argv, "--width", WINDOW_WIDTH));
    const int height = static_cast<int>(argValue(argc, argv, "--height", WINDOW_HEIGHT));
    const bool with_input = argValue(argc, argv, "--with-input", 0.0) != 0.0;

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

    placeWorld(t);
    graphicsCamera(vec3Zero(), quatIdentity(), CAMERA_FOV, CAMERA_NEAR, START_RENDER_DISTANCE);
    const std::vector<DrawOp> ops = frameStream();
    std::printf("gl_renderer %s\ngl_version %s\n",
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));

    const double start = monotonicSeconds();
    int frames = 0;
    while (!glfwWindowShouldClose(win) &&
           (frames < min_frames || monotonicSeconds() - start < seconds)) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        replay(ops);
        glfwSwapBuffers(win);
        if (with_input) {
            double x = 0.0;
            double y = 0.0;
            glfwGetCursorPos(win, &x, &y);
            (void)glfwGetInputMode(win, GLFW_CURSOR);
            glfwWaitEventsTimeout(0.0);
        } else {
            glfwPollEvents();
        }
        frames++;
    }
    const double elapsed = monotonicSeconds() - start;
    std::printf("scene_time %.3f draws %zu frames %d seconds %.3f fps %.3f\n", t, ops.size(),
                frames, elapsed, frames / elapsed);
    glfwDestroyWindow(win);
    glfwTerminate();
    return 0;
}
