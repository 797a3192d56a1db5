// Window controls: fullscreen on the monitors, its stand-in, placement, minimising, cursor rebase.
#include <algorithm>
#include <climits>
#include <cstdio>

#include <GLFW/glfw3.h>

#include "main_local.h"
#include "sys.h"

namespace {

// The most monitors the layout checks look at; the window library lists far fewer in practice.
constexpr int MAX_MONITORS = 16;

// Everything the window controls keep between calls; nothing else in the program writes it.
struct WindowState {
    // F11 made the window fullscreen and it has not been left since. The window library may make
    // it windowed by itself (it does when the window's monitor is disconnected); the next check
    // of the display then lays it over a monitor again.
    bool fullscreen = false;
    // The window covers the monitor as a window without decorations: the stand-in used when the
    // library could not give fullscreen without changing the display's mode (see enterFullscreen).
    bool covering = false;
    // Whether the window system lets the program read and set window positions (not so under
    // Wayland, where asking only draws an error from the window library).
    bool positions = true;
    // The windowed placement, saved on every switch away from windowed and restored on the way
    // back: the content area and the frame's width on each side, screen coordinates.
    ScreenRect saved{};
    int frame_left = 0;
    int frame_top = 0;
    int frame_right = 0;
    int frame_bottom = 0;
    // While fullscreen: the monitor the window was last laid over (nullptr once it is
    // disconnected), its area then and its mode then.
    GLFWmonitor* monitor = nullptr;
    ScreenRect shown{};
    GLFWvidmode shown_mode{};
    // When followDisplay next looks at the monitors, seconds on the window library's timer.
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

// The monitors as the window library lists them now, with their areas.
struct Layout {
    GLFWmonitor* monitors[MAX_MONITORS];
    ScreenRect areas[MAX_MONITORS];
    int count;
};

bool sameRect(const ScreenRect& a, const ScreenRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

bool sameMode(const GLFWvidmode& a, const GLFWvidmode& b) {
    return a.width == b.width && a.height == b.height && a.refreshRate == b.refreshRate &&
           a.redBits == b.redBits && a.greenBits == b.greenBits && a.blueBits == b.blueBits;
}

// Area shared by two rectangles, in square pixels (64 bits: monitors may be large).
long long overlap(const ScreenRect& a, const ScreenRect& b) {
    const long long w = std::min<long long>(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
    const long long h = std::min<long long>(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
    return w > 0 && h > 0 ? w * h : 0;
}

// Squared distance between the centres of two rectangles, in doubled pixels squared.
long long centreDistance(const ScreenRect& a, const ScreenRect& b) {
    const long long dx = (2LL * a.x + a.width) - (2LL * b.x + b.width);
    const long long dy = (2LL * a.y + a.height) - (2LL * b.y + b.height);
    return dx * dx + dy * dy;
}

bool onSomeMonitor(const ScreenRect* monitors, int count, long long x, long long y) {
    for (int i = 0; i < count; i++) {
        const ScreenRect& m = monitors[i];
        if (m.x <= x && x < static_cast<long long>(m.x) + m.width && m.y <= y &&
            y < static_cast<long long>(m.y) + m.height)
            return true;
    }
    return false;
}

// Whether each corner of rect lies on a monitor: on one, or across neighbouring ones.
bool onTheScreen(const ScreenRect& rect, const ScreenRect* monitors, int count) {
    const long long right = static_cast<long long>(rect.x) + rect.width - 1;
    const long long bottom = static_cast<long long>(rect.y) + rect.height - 1;
    return onSomeMonitor(monitors, count, rect.x, rect.y) &&
           onSomeMonitor(monitors, count, right, rect.y) &&
           onSomeMonitor(monitors, count, rect.x, bottom) &&
           onSomeMonitor(monitors, count, right, bottom);
}

// The monitor sharing the most area with rect; among monitors sharing none, the nearest.
int closestMonitor(const ScreenRect* monitors, int count, const ScreenRect& rect) {
    int best = -1;
    long long best_overlap = 0;
    long long best_distance = LLONG_MAX;
    for (int i = 0; i < count; i++) {
        const long long shared = overlap(monitors[i], rect);
        const long long distance = centreDistance(monitors[i], rect);
        if (shared > best_overlap || (shared == best_overlap && distance < best_distance)) {
            best = i;
            best_overlap = shared;
            best_distance = distance;
        }
    }
    return best;
}

// Start of a span of length size placed as near start as it can be inside [lo, lo + room).
int clampSpan(int start, int size, int lo, int room) {
    const long long highest = static_cast<long long>(lo) + room - size;
    return static_cast<int>(std::clamp<long long>(start, lo, std::max<long long>(lo, highest)));
}

Layout readLayout() {
    Layout layout{};
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; i < count && layout.count < MAX_MONITORS; i++) {
        const GLFWvidmode* mode = glfwGetVideoMode(monitors[i]);
        if (mode == nullptr)
            continue;
        ScreenRect& area = layout.areas[layout.count];
        glfwGetMonitorPos(monitors[i], &area.x, &area.y);
        area.width = mode->width;
        area.height = mode->height;
        layout.monitors[layout.count++] = monitors[i];
    }
    return layout;
}

int indexOf(const Layout& layout, GLFWmonitor* monitor) {
    for (int i = 0; i < layout.count; i++)
        if (layout.monitors[i] == monitor)
            return i;
    return -1;
}

// The primary monitor of the moment: as the window system says now where it can be asked, else
// as the window library last learnt it.
int primaryIndex(const Layout& layout) {
    const int primary = sysPrimaryMonitor(layout.monitors, layout.count);
    return primary >= 0 ? primary : indexOf(layout, glfwGetPrimaryMonitor());
}

bool isFullscreen(GLFWwindow* win) {
    return state.fullscreen || state.covering || glfwGetWindowMonitor(win) != nullptr;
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

// Makes a fullscreen window (or its stand-in) windowed at placement, decorated again.
void becomeWindowed(GLFWwindow* win, const ScreenRect& placement) {
    state.rebase_cursor = true;
    if (state.covering)
        glfwSetWindowAttrib(win, GLFW_DECORATED, GLFW_TRUE);
    state.covering = false;
    glfwSetWindowMonitor(win, nullptr, placement.x, placement.y, placement.width, placement.height,
                         0);
}

// Lays the window over monitor (whose area is area) at the monitor's current mode; the display's
// mode is never changed. A window fullscreen elsewhere first becomes windowed on that monitor,
// so that a window manager, which puts a fullscreen window on the monitor it is on, agrees.
// Returns false, leaving the window as it is, without the monitor's mode.
bool enterFullscreen(GLFWwindow* win, GLFWmonitor* monitor, const ScreenRect& area) {
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr)
        return false;
    if (state.covering || glfwGetWindowMonitor(win) != nullptr)
        becomeWindowed(win, ScreenRect{area.x, area.y, state.saved.width, state.saved.height});
    state.fullscreen = true;
    state.monitor = monitor;
    state.shown = area;
    state.shown_mode = *mode;
    state.rebase_cursor = true;
    if (libraryKnowsMode(monitor, *mode)) {
        glfwSetWindowMonitor(win, monitor, 0, 0, mode->width, mode->height, mode->refreshRate);
        sysFullscreenMonitorHint(win, monitor);
        return true;
    }
    std::fprintf(stderr,
                 "Fullscreen: the display mode %dx%d is newer than the window library's list of "
                 "modes; covering the screen with an undecorated window instead\n",
                 mode->width, mode->height);
    glfwSetWindowAttrib(win, GLFW_DECORATED, GLFW_FALSE);
    glfwSetWindowMonitor(win, nullptr, area.x, area.y, mode->width, mode->height, 0);
    state.covering = true;
    return true;
}

// Back to the saved windowed placement, or the nearest one wholly on a monitor.
void leaveFullscreen(GLFWwindow* win) {
    state.fullscreen = false;
    state.monitor = nullptr;
    ScreenRect placement = state.saved;
    if (state.positions) {
        const Layout layout = readLayout();
        const ScreenRect outer{state.saved.x - state.frame_left, state.saved.y - state.frame_top,
                               state.saved.width + state.frame_left + state.frame_right,
                               state.saved.height + state.frame_top + state.frame_bottom};
        const ScreenRect placed = placeOnMonitors(outer, layout.areas, layout.count);
        placement = ScreenRect{placed.x + state.frame_left, placed.y + state.frame_top,
                               placed.width - state.frame_left - state.frame_right,
                               placed.height - state.frame_top - state.frame_bottom};
    }
    becomeWindowed(win, placement);
}

// Keeps a fullscreen window over a monitor that exists, the size of that monitor: after its
// monitor moved or changed its mode it is laid over it again, and when its monitor is gone it
// is laid over the one chooseFullscreenMonitor picks. Neither the window library nor the window
// manager do that by themselves.
void followMonitors(GLFWwindow* win) {
    if (!state.fullscreen)
        return;
    const Layout layout = readLayout();
    const int current = indexOf(layout, state.monitor);
    const int target = chooseFullscreenMonitor(layout.areas, layout.count, current,
                                               primaryIndex(layout), state.shown);
    if (target < 0)
        return;
    GLFWmonitor* monitor = layout.monitors[target];
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (mode == nullptr)
        return;
    const bool still_over_it = state.covering || glfwGetWindowMonitor(win) == monitor;
    if (monitor == state.monitor && still_over_it && sameRect(layout.areas[target], state.shown) &&
        sameMode(*mode, state.shown_mode))
        return;
    enterFullscreen(win, monitor, layout.areas[target]);
}

} // namespace

int chooseFullscreenMonitor(const ScreenRect* monitors, int count, int current, int primary,
                            ScreenRect last) {
    if (current >= 0 && current < count)
        return current;
    if (primary >= 0 && primary < count)
        return primary;
    return closestMonitor(monitors, count, last);
}

ScreenRect placeOnMonitors(ScreenRect saved, const ScreenRect* monitors, int count) {
    if (onTheScreen(saved, monitors, count))
        return saved;
    const int nearest = closestMonitor(monitors, count, saved);
    if (nearest < 0)
        return saved;
    const ScreenRect& m = monitors[nearest];
    ScreenRect placed{};
    placed.width = std::min(saved.width, m.width);
    placed.height = std::min(saved.height, m.height);
    placed.x = clampSpan(saved.x, placed.width, m.x, m.width);
    placed.y = clampSpan(saved.y, placed.height, m.y, m.height);
    return placed;
}

void windowControlsInit(GLFWwindow* win) {
    state = WindowState{};
    state.positions = sysWindowSystem() != SYS_WINDOW_SYSTEM_WAYLAND;
    glfwSetWindowPosCallback(win, windowPosCallback);
    glfwSetWindowSizeCallback(win, windowSizeCallback);
    glfwSetWindowIconifyCallback(win, iconifyCallback);
    glfwSetMonitorCallback(monitorCallback);
    state.iconified = glfwGetWindowAttrib(win, GLFW_ICONIFIED) == GLFW_TRUE;
}

void toggleFullscreen(GLFWwindow* win) {
    if (isFullscreen(win)) {
        leaveFullscreen(win);
        return;
    }
    const Layout layout = readLayout();
    const int primary = primaryIndex(layout);
    if (primary < 0)
        return;
    ScreenRect saved{};
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    if (state.positions) {
        glfwGetWindowPos(win, &saved.x, &saved.y);
        glfwGetWindowFrameSize(win, &left, &top, &right, &bottom);
    }
    glfwGetWindowSize(win, &saved.width, &saved.height);
    state.saved = saved;
    if (enterFullscreen(win, layout.monitors[primary], layout.areas[primary])) {
        state.frame_left = left;
        state.frame_top = top;
        state.frame_right = right;
        state.frame_bottom = bottom;
    }
}

void followDisplay(GLFWwindow* win, double now) {
    if (now < state.next_display_check)
        return;
    state.next_display_check = now + DISPLAY_CHECK_PERIOD;
    followMonitors(win);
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

void monitorCallback(GLFWmonitor* monitor, int event) {
    // The library frees a disconnected monitor right after this call, and has already made a
    // window that was fullscreen on it windowed; the next pass of the frame loop lays the window
    // over a monitor that exists.
    if (event == GLFW_DISCONNECTED && monitor == state.monitor)
        state.monitor = nullptr;
    state.next_display_check = 0.0;
}
