// Application shell: start-up order, the paced frame loop, frame-rate measurement, callbacks.
#include "main.h"

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include "config.h"
#include "ent_main.h"
#include "graph_main.h"
#include "graph_models.h"
#include "main_local.h"
#include "threads.h"
#include "util.h"

GLFWwindow* window = nullptr;
double fps_num = 0.0;
double render_distance = START_RENDER_DISTANCE;
char debug_txt[256];
double c_offset_x = 0.0;
double c_offset_y = 0.0;

namespace {

const char* const LOG_FILE = "error.log";

double frame_delta = 0.0; // seconds between frame deadlines: 1 / fps_limit

int glfwKeyQuery(int key) {
    return glfwGetKey(window, key) == GLFW_PRESS;
}

// Writes one fixed start-up failure line and gives the failing exit status.
int failStartup(const char* line) {
    std::fputs(line, stderr);
    return 1;
}

} // namespace

int (*key_query)(int key) = glfwKeyQuery;

// ---- frame pacing -----------------------------------------------------------------------------

FrameDecision paceFrame(double now, double last, double next, double delta) {
    FrameDecision d{false, 0.0, last, next};
    const double dt = now - last;
    if (now >= next && dt >= MIN_FRAME_GAP) {
        d.run = true;
        d.dt = dt > MAX_TICK_STEP ? MAX_TICK_STEP : dt;
        // The uncapped time stamp: time cut off by the cap is dropped, never made up later.
        d.last = now;
        // Deadlines that passed during a long frame are skipped, not run as extra frames.
        while (now > d.next)
            d.next += delta;
    }
    return d;
}

double paceWait(double now, double next) {
    const double wait = next - now;
    return wait < 0.0 ? 0.0 : wait;
}

// ---- per-frame work ---------------------------------------------------------------------------

namespace {

void errorCallback(int code, const char* description) {
    (void)code;
    std::fprintf(stderr, "GLFW Error: %s\n", description);
}

} // namespace

void updateFps(double now) {
    static int32_t count = 0;
    static double start = 0.0; // the timer's origin: the window library's initialisation
    count++;
    if (now - start > FPS_WINDOW) {
        fps_num = count / (now - start);
        start = now;
        count = 0;
    }
}

namespace {
// Cursor position read by the previous tick, or at the moment look mode began: the baseline of
// the next tick's cursor movement.
double cx = 0.0;
double cy = 0.0;
} // namespace

void tick(double dt) {
    // Movement counts only while look mode holds the cursor, and its baseline is taken when look
    // mode begins (mouseCallback), so the position is read only then: outside look mode reading
    // it would be a round trip to the X server every frame for a value nobody uses. While the
    // cursor is captured the window library answers from its own record of the movement.
    if (glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        c_offset_x = x - cx;
        c_offset_y = y - cy;
        cx = x;
        cy = y;
    } else {
        c_offset_x = 0.0;
        c_offset_y = 0.0;
    }
    threadsTick(dt);
}

void draw() {
    const vec3 position = player->position;
    const quat orientation = player->kind_data.player.orientation;
    graphicsCamera(position, orientation, CAMERA_FOV, CAMERA_NEAR, render_distance);
    std::snprintf(debug_txt, sizeof debug_txt, "FPS: %.0f Distance: %.0f", fps_num,
                  render_distance);
    threadsDraw();
    glfwSwapBuffers(window);
    graphicsCheckErrors("Draw");
}

// ---- window callbacks -------------------------------------------------------------------------

namespace {

// Switches between windowed and fullscreen on the primary monitor. The windowed placement is
// saved on every switch to fullscreen and restored on the way back. Without a primary monitor
// or its video mode there is nothing to switch to, and the window stays as it is.
void toggleFullscreen(GLFWwindow* win) {
    static int32_t window_x = 0;
    static int32_t window_y = 0;
    static int32_t window_wid = 0;
    static int32_t window_hei = 0;

    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr)
        return;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr)
        return;

    if (glfwGetWindowMonitor(win) == nullptr) {
        glfwGetWindowPos(win, &window_x, &window_y);
        glfwGetWindowSize(win, &window_wid, &window_hei);
        glfwSetWindowMonitor(win, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
    } else {
        glfwSetWindowMonitor(win, nullptr, window_x, window_y, window_wid, window_hei, 0);
    }
}

} // namespace

void keyCallback(GLFWwindow* win, int key, int scancode, int action, int mods) {
    (void)scancode;
    (void)mods;
    // Repeats and releases are ignored, so holding a key acts once.
    if (action != GLFW_PRESS)
        return;
    switch (key) {
    case GLFW_KEY_R:
        if (render_distance < MAX_RENDER_DISTANCE)
            render_distance += render_distance;
        break;
    case GLFW_KEY_F:
        if (render_distance > MIN_RENDER_DISTANCE)
            render_distance /= 2.0;
        break;
    case GLFW_KEY_ESCAPE:
        glfwSetWindowShouldClose(win, GLFW_TRUE);
        break;
    case GLFW_KEY_F11:
        toggleFullscreen(win);
        break;
    default:
        break;
    }
}

void mouseCallback(GLFWwindow* win, int button, int action, int mods) {
    (void)mods;
    if (button != GLFW_MOUSE_BUTTON_RIGHT)
        return;
    // Look mode is the cursor mode itself: disabled (hidden, captured) while the button is held.
    if (action == GLFW_PRESS) {
        glfwSetInputMode(win, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
        // Movement made before the press is not a drag: measure the first captured tick from
        // where the cursor is now, or pointer travel since the last frame would turn the view.
        glfwGetCursorPos(win, &cx, &cy);
    } else if (action == GLFW_RELEASE)
        glfwSetInputMode(win, GLFW_CURSOR, GLFW_CURSOR_NORMAL);
}

void framebufferCallback(GLFWwindow* win, int width, int height) {
    (void)win;
    graphicsViewport(width, height);
}

void refreshCallback(GLFWwindow* win) {
    (void)win;
    draw();
}

// ---- input queries ----------------------------------------------------------------------------

int keyPressed(int direction) {
    // Arrow key first, then its letter: left/A, right/D, up/W, down/S.
    static const int arrows[4] = {GLFW_KEY_LEFT, GLFW_KEY_RIGHT, GLFW_KEY_UP, GLFW_KEY_DOWN};
    static const int letters[4] = {GLFW_KEY_A, GLFW_KEY_D, GLFW_KEY_W, GLFW_KEY_S};
    if (direction < 0 || direction > 3)
        return 0;
    if (key_query(arrows[direction]))
        return 1;
    return key_query(letters[direction]) ? 1 : 0;
}

double cursorMoveX() {
    return c_offset_x;
}

double cursorMoveY() {
    return c_offset_y;
}

// ---- start-up and frame loop ------------------------------------------------------------------

namespace {

// Sends every diagnostic of this run to the end of "error.log". Unbuffered, so each line is in
// the file even if the process ends abruptly. Without the file (it cannot be written, or it is
// not a regular file), diagnostics are discarded. The file goes onto standard error's own
// descriptor, where the window library and the driver write too.
void openLog() {
    std::FILE* log = openRegularFile(LOG_FILE, "a");
    const int fd = log != nullptr ? fileno(log) : open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Started with standard error closed, the open itself may have returned its number: then
    // the file is already in place and must stay open.
    if (fd >= 0 && fd != STDERR_FILENO) {
        dup2(fd, STDERR_FILENO); // stays as it was if even this fails
        if (log != nullptr)
            std::fclose(log);
        else
            close(fd);
    }
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

void runFrameLoop() {
    double last = glfwGetTime();
    double next = last + frame_delta;
    while (!glfwWindowShouldClose(window)) {
        const double now = glfwGetTime();
        const FrameDecision d = paceFrame(now, last, next, frame_delta);
        if (d.run) {
            updateFps(now);
            tick(d.dt);
            draw();
        }
        last = d.last;
        next = d.next;
        // Sleep until the next deadline; input events wake the wait early and their callbacks
        // run inside it, between frames.
        glfwWaitEventsTimeout(paceWait(glfwGetTime(), next));
    }
}

} // namespace

int korvaneMain() {
    openLog();
    loadConfig();
    frame_delta = 1.0 / fps_limit;

    glfwSetErrorCallback(errorCallback);
    if (!glfwInit())
        return failStartup("GLFW Error: Initialization failed!\n");

    glfwWindowHint(GLFW_SAMPLES, msaa_level);
    window = glfwCreateWindow(WINDOW_WIDTH, WINDOW_HEIGHT, WINDOW_TITLE, nullptr, nullptr);
    // The library has already reported why through errorCallback.
    if (window == nullptr)
        return failStartup("Window initialization failed!\n");

    glfwSetKeyCallback(window, keyCallback);
    glfwSetMouseButtonCallback(window, mouseCallback);
    glfwSetFramebufferSizeCallback(window, framebufferCallback);
    glfwSetWindowRefreshCallback(window, refreshCallback);
    glfwMakeContextCurrent(window);
    // vsync 1 keeps the interval the context was created with.
    if (vsync != 1)
        glfwSwapInterval(vsync);

    if (utilInit() != 0)
        return failStartup("Util initialization failed!\n");
    if (threadsInit(num_threads) != 0)
        return failStartup("Threads initialization failed!\n");
    if (graphicsInit(tex_mode, light_mode) != 0)
        return failStartup("Graphics initialization failed!\n");
    if (modelsInit() != 0)
        return failStartup("Models initialization failed!\n");
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    graphicsViewport(width, height);
    if (entitiesInit() != 0)
        return failStartup("Entities initialization failed!\n");

    runFrameLoop();

    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
