// Application shell: start-up, the frame loop, updateFps/tick/draw, the named callbacks, input.
#include "main.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

#include "config.h"
#include "ent_main.h"
#include "graph_main.h"
#include "graph_models.h"
#include "main_local.h"
#include "sys.h"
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

// A margin, in steps, for counting the ticks of an iconified wake: an elapsed time a hair over a
// whole number of steps from rounding alone makes no extra tick.
constexpr double ICONIFIED_STEP_SLACK = 1e-9;

// Cursor position read by the previous tick, or at the moment look mode began: the baseline of
// the next tick's cursor movement.
double cx = 0.0;
double cy = 0.0;

int glfwKeyQuery(int key) {
    return glfwGetKey(window, key) == GLFW_PRESS;
}

// Writes one fixed start-up failure line, shows it where the platform shows such failures (with
// the OpenGL version found, for the graphics step: gl_version >= 0), ends the worker pool if it
// was started (as a normal exit does) and gives the failing exit status.
int failStartup(const char* line, int gl_version = NO_GL_VERSION) {
    std::fputs(line, stderr);
    char text[STARTUP_FAILURE_TEXT_BYTES];
    formatStartupFailure(text, sizeof text, line, gl_version);
    sysShowStartupFailure(text);
    threadsShutdown();
    return 1;
}

void errorCallback(int code, const char* description) {
    (void)code;
    std::fprintf(stderr, "GLFW Error: %s\n", description);
}

// Sends every diagnostic of this run to the end of "error.log". Unbuffered, so each line is in
// the file even if the process ends abruptly. Without the file (it cannot be written, or it is
// not a regular file), diagnostics are discarded. The file goes onto standard error's own
// descriptor, where the window library and the driver write too.
void openLog() {
    std::FILE* log = openRegularFile(LOG_FILE, "a");
    const int fd = log != nullptr ? fileno(log) : sysOpenNoInherit(sysNullDevice(), O_WRONLY);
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
        followDisplay(window, now);
        if (windowIconified()) {
            // Nothing is seen, so nothing is drawn; the world goes on at a few ticks a second.
            // Restoring the window is an event: it ends the wait, and the deadline, already
            // passed, makes the next pass draw at once.
            const IdleDecision d = paceIconified(now, last);
            for (int32_t i = 0; i < d.ticks; i++)
                tick(d.dt);
            last = d.last;
            next = now;
            glfwWaitEventsTimeout(ICONIFIED_WAKE);
            continue;
        }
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

IdleDecision paceIconified(double now, double last) {
    IdleDecision d{0, 0.0, last};
    double elapsed = now - last;
    if (elapsed < MIN_FRAME_GAP)
        return d;
    // Time beyond the catch-up limit (the machine was suspended, the process stopped) is dropped,
    // as a stall of a visible window drops what the step cap cuts off.
    if (elapsed > MAX_ICONIFIED_CATCH_UP)
        elapsed = MAX_ICONIFIED_CATCH_UP;
    d.ticks = static_cast<int32_t>(std::ceil(elapsed / MAX_TICK_STEP - ICONIFIED_STEP_SLACK));
    if (d.ticks < 1)
        d.ticks = 1;
    // Within rounding of a whole number of steps the quotient may come out a hair over the cap.
    d.dt = std::fmin(elapsed / d.ticks, MAX_TICK_STEP);
    d.last = now;
    return d;
}

// ---- per-frame work ---------------------------------------------------------------------------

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

void tick(double dt) {
    // Movement counts only while look mode holds the cursor, and its baseline is taken when look
    // mode begins (mouseCallback), so the position is read only then: outside look mode reading
    // it would be a round trip to the X server every frame for a value nobody uses. While the
    // cursor is captured the window library answers from its own record of the movement.
    const bool rebase = takeCursorRebase();
    if (glfwGetInputMode(window, GLFW_CURSOR) == GLFW_CURSOR_DISABLED) {
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        c_offset_x = rebase ? 0.0 : x - cx;
        c_offset_y = rebase ? 0.0 : y - cy;
        cx = x;
        cy = y;
    } else {
        c_offset_x = 0.0;
        c_offset_y = 0.0;
    }
    threadsTick(dt);
}

void formatStartupFailure(char* out, size_t size, const char* line, int gl_version) {
    // The line without its line feed, then for the graphics step what was found and needed.
    const int length = static_cast<int>(std::strcspn(line, "\n"));
    if (gl_version == NO_GL_VERSION) {
        std::snprintf(out, size, "%.*s\n\nSee error.log for details.", length, line);
        return;
    }
    char found[GRAPHICS_GL_VERSION_TEXT_BYTES];
    graphicsFormatGlVersion(found, sizeof found, gl_version);
    std::snprintf(out, size,
                  "%.*s\n\nOpenGL version found: %s\nOpenGL version needed: %d.%d or later\n\n"
                  "See error.log for details.",
                  length, line, found, GRAPHICS_GL_VERSION_NEEDED / 10,
                  GRAPHICS_GL_VERSION_NEEDED % 10);
}

void formatOverlay(char* out, size_t size, double fps, double distance) {
    std::snprintf(out, size, "FPS: %.0f Distance: %.0f", fps, distance);
}

void draw() {
    const vec3 position = player->position;
    const quat orientation = player->kind_data.player.orientation;
    graphicsCamera(position, orientation, CAMERA_FOV, CAMERA_NEAR, render_distance);
    formatOverlay(debug_txt, sizeof debug_txt, fps_num, render_distance);
    threadsDraw();
    glfwSwapBuffers(window);
    graphicsCheckErrors("Draw");
}

// ---- callbacks: keys, mouse buttons, framebuffer size, refresh ---------------------------------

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

// ---- start-up ---------------------------------------------------------------------------------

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
    windowControlsInit(window);
    glfwMakeContextCurrent(window);
    // vsync 1 keeps the interval the context was created with.
    if (vsync != 1)
        glfwSwapInterval(vsync);

    if (utilInit() != 0)
        return failStartup("Util initialization failed!\n");
    if (threadsInit(num_threads) != 0)
        return failStartup("Threads initialization failed!\n");
    if (graphicsInit(tex_mode, light_mode) != 0)
        return failStartup("Graphics initialization failed!\n", graphicsGlVersion());
    if (modelsInit() != 0)
        return failStartup("Models initialization failed!\n");
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    graphicsViewport(width, height);
    if (entitiesInit() != 0)
        return failStartup("Entities initialization failed!\n");

    sysTimerResolutionBegin();
    runFrameLoop();
    sysTimerResolutionEnd();

    // The workers end here, before the window and the window library go, rather than being cut
    // off in their barrier wait while the process ends around them.
    threadsShutdown();
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
