// Window controls: fullscreen, its stand-in, placement, mode following, minimising, cursor rebase.
#include <cstdio>

#include <GLFW/glfw3.h>

#include "main_local.h"

namespace {

// Everything the window controls keep between calls; nothing else in the program writes it.
struct WindowState {
    // The window is fullscreen when the window library reports a monitor for it, or while it
    // covers the monitor as a window without decorations: the stand-in used when the library
    // could not give fullscreen without changing the display's mode (see enterFullscreen).
    bool covering = false;
    // The windowed placement, saved on every switch away from windowed and restored on the way
    // back.
    int saved_x = 0;
    int saved_y = 0;
    int saved_wid = 0;
    int saved_hei = 0;
    // The monitor mode the window was last laid over, while it is not windowed.
    GLFWvidmode shown_mode{};
    // When followDisplay next looks at the monitor, seconds on the window library's timer.
    double next_display_check = 0.0;
    // Kept by iconifyCallback: the window is minimised.
    bool iconified = false;
    // Set when the window moved, was resized or changed between windowed and fullscreen: the
    // pointer may not have moved, yet its position relative to the window did, and the window
    // library reports that to a captured cursor as movement. The next tick takes the baseline
    // again instead (takeCursorRebase).
    bool rebase_cursor = false;
};

WindowState state;

bool isFullscreen(GLFWwindow* win) {
    return state.covering || glfwGetWindowMonitor(win) != nullptr;
}

// The monitor a fullscreen window is laid over, nullptr when there is none. Every switch to
// fullscreen and every check of the display asks here, so this is the one place that decides
// which monitor the window belongs to.
GLFWmonitor* fullscreenMonitor() {
    return glfwGetPrimaryMonitor();
}

bool sameMode(const GLFWvidmode& a, const GLFWvidmode& b) {
    return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate &&
           a.redBits == b.redBits && a.greenBits == b.greenBits && a.blueBits == b.blueBits;
}

// Whether the window library lists the monitor's current mode among its modes. It reads that
// list once and keeps it, so a mode added to the display later is missing from it; asked for
// fullscreen at such a mode, the library picks the nearest mode it knows and sets the display to
// that, which the X server refuses when it does not fit the screen, and the X library's default
// error handler then ends the process.
bool libraryKnowsMode(GLFWmonitor* monitor, const GLFWvidmode& mode) {
    int count = 0;
    const GLFWvidmode* modes = glfwGetVideoModes(monitor, &count);
    for (int i = 0; i < count; i++)
        if (sameMode(modes[i], mode))
            return true;
    return false;
}

// Lays the window over its monitor at the monitor's current mode; the display's mode is never
// changed. Returns false, leaving the window as it is, without a monitor or its mode.
bool enterFullscreen(GLFWwindow* win) {
    GLFWmonitor* monitor = fullscreenMonitor();
    if (monitor == nullptr)
        return false;
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr)
        return false;
    state.shown_mode = *mode;
    state.rebase_cursor = true;
    if (libraryKnowsMode(monitor, *mode)) {
        glfwSetWindowMonitor(win, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        return true;
    }
    std::fprintf(stderr,
                 "Fullscreen: the display mode %dx%d is newer than the window library's list of "
                 "modes; covering the screen with an undecorated window instead\n",
                 mode->width, mode->height);
    int x = 0;
    int y = 0;
    glfwGetMonitorPos(monitor, &x, &y);
    glfwSetWindowAttrib(win, GLFW_DECORATED, GLFW_FALSE);
    glfwSetWindowMonitor(win, nullptr, x, y, mode->width, mode->height, 0);
    state.covering = true;
    return true;
}

// Back to the saved windowed placement, decorated again.
void leaveFullscreen(GLFWwindow* win) {
    state.rebase_cursor = true;
    if (state.covering)
        glfwSetWindowAttrib(win, GLFW_DECORATED, GLFW_TRUE);
    state.covering = false;
    glfwSetWindowMonitor(win, nullptr, state.saved_x, state.saved_y, state.saved_wid,
                         state.saved_hei, 0);
}

// Keeps a fullscreen window the size of its monitor when the display's mode changes: the window
// is laid over the monitor again at the new mode. Neither the window library nor the window
// manager resize the window by themselves.
void followMonitorMode(GLFWwindow* win) {
    if (!isFullscreen(win))
        return;
    GLFWmonitor* monitor = fullscreenMonitor();
    const GLFWvidmode* mode = monitor != nullptr ? glfwGetVideoMode(monitor) : nullptr;
    if (mode == nullptr)
        return;
    if (sameMode(*mode, state.shown_mode))
        return;
    leaveFullscreen(win);
    enterFullscreen(win);
}

} // namespace

void windowControlsInit(GLFWwindow* win) {
    glfwSetWindowPosCallback(win, windowPosCallback);
    glfwSetWindowSizeCallback(win, windowSizeCallback);
    glfwSetWindowIconifyCallback(win, iconifyCallback);
    state.iconified = glfwGetWindowAttrib(win, GLFW_ICONIFIED) == GLFW_TRUE;
}

void toggleFullscreen(GLFWwindow* win) {
    if (isFullscreen(win)) {
        leaveFullscreen(win);
        return;
    }
    int x = 0;
    int y = 0;
    int wid = 0;
    int hei = 0;
    glfwGetWindowPos(win, &x, &y);
    glfwGetWindowSize(win, &wid, &hei);
    if (enterFullscreen(win)) {
        state.saved_x = x;
        state.saved_y = y;
        state.saved_wid = wid;
        state.saved_hei = hei;
    }
}

void followDisplay(GLFWwindow* win, double now) {
    if (now < state.next_display_check)
        return;
    state.next_display_check = now + MODE_CHECK_PERIOD;
    followMonitorMode(win);
}

bool windowIconified() {
    return state.iconified;
}

bool takeCursorRebase() {
    const bool due = state.rebase_cursor;
    state.rebase_cursor = false;
    return due;
}

void windowPosCallback(GLFWwindow* win, int x, int y) {
    (void)win;
    (void)x;
    (void)y;
    state.rebase_cursor = true;
}

void windowSizeCallback(GLFWwindow* win, int width, int height) {
    (void)win;
    (void)width;
    (void)height;
    state.rebase_cursor = true;
}

void iconifyCallback(GLFWwindow* win, int now_iconified) {
    (void)win;
    state.iconified = now_iconified == GLFW_TRUE;
}
