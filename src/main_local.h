// Application shell internals: state, frame pacing, per-frame steps, callbacks, window controls.
// main.cpp holds start-up, the frame loop, the per-frame steps and the key, mouse-button,
// framebuffer-size, refresh and error callbacks; main_window.cpp holds the window controls
// (fullscreen and its stand-in, the saved placement, mode following, the minimised state and the
// cursor rebase), whose state is private to that file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "main.h"

struct GLFWmonitor;
struct GLFWwindow;

// ---- state ------------------------------------------------------------------------------------
extern GLFWwindow* window;
extern double fps_num;         // last measured frame rate, 0 until the first measurement
extern double render_distance; // far distance, world units
extern double c_offset_x;      // cursor movement of the current tick, 0 unless captured
extern double c_offset_y;

// Asks the window library whether a key (a GLFW key code) is down. keyPressed goes through this
// pointer so the player's behaviour can be driven without a window; the program never changes it.
extern int (*key_query)(int key);

// ---- frame pacing (pure, driven by clock values) ------------------------------------------------
struct FrameDecision {
    bool run;    // whether a frame runs at this pass of the loop
    double dt;   // the step handed to tick, capped at MAX_TICK_STEP (valid when run)
    double last; // time stamp of the previous frame after this pass
    double next; // deadline of the next frame after this pass
};

// One pass of the frame loop's decision at clock value now.
FrameDecision paceFrame(double now, double last, double next, double delta);

// Seconds to sleep in the event wait until the next deadline, never negative.
double paceWait(double now, double next);

// What one wake of the frame loop does while the window is iconified: nothing is drawn, and the
// world is ticked up to now in equal steps of at most MAX_TICK_STEP, so that it stays in time.
struct IdleDecision {
    int32_t ticks; // how many ticks run now (0 when too little time has passed)
    double dt;     // the step of each
    double last;   // time stamp of the last tick after this wake
};
IdleDecision paceIconified(double now, double last);

// ---- start-up failure -------------------------------------------------------------------------
// The size of a start-up failure's text as shown to the user, terminating zero included.
constexpr size_t STARTUP_FAILURE_TEXT_BYTES = 512;
// gl_version of a failure in any step but graphics: no version is shown.
constexpr int NO_GL_VERSION = -1;

// Writes the text that shows a start-up failure to the user into out (size bytes): the failure
// line without its line feed, for the graphics step (gl_version of graphicsGlVersion's kind, not
// NO_GL_VERSION) the OpenGL version found and the one needed, and where the details are.
void formatStartupFailure(char* out, size_t size, const char* line, int gl_version);

// ---- per-frame work ---------------------------------------------------------------------------
void updateFps(double now);
void tick(double dt);
void draw();

// ---- callbacks (main.cpp) ---------------------------------------------------------------------
void keyCallback(GLFWwindow* win, int key, int scancode, int action, int mods);
void mouseCallback(GLFWwindow* win, int button, int action, int mods);
void framebufferCallback(GLFWwindow* win, int width, int height);
void refreshCallback(GLFWwindow* win);

// ---- window placement on the monitors (pure, main_window.cpp) ---------------------------------
// A rectangle in screen coordinates: a monitor's area, or a window's.
struct ScreenRect {
    int x;
    int y;
    int width;
    int height;
};

// Which of count monitors (their areas) a fullscreen window belongs on after the display's layout
// changed: its own, current, while that exists; else the primary; else the monitor that shares
// the most of the area the window last covered, or lies nearest it. current and primary are
// indices into monitors, -1 for none. Returns an index, or -1 when there is no monitor.
int chooseFullscreenMonitor(const ScreenRect* monitors, int count, int current, int primary,
                            ScreenRect last);

// Where a window placed at saved (its outer area, frame included) goes when it becomes windowed
// again: saved itself where each of its corners lies on one of count monitors (it may span
// neighbouring ones); else on the monitor it shares the most with, or the nearest one, at the
// same size where that fits (smaller where not), moved as little as needed to lie wholly on it.
// saved as it is when there is no monitor.
ScreenRect placeOnMonitors(ScreenRect saved, const ScreenRect* monitors, int count);

// ---- window controls (main_window.cpp) --------------------------------------------------------
// Installs the move, resize and iconify callbacks on the window and the monitor callback, and
// reads whether the window starts minimised and whether the window system tells positions.
void windowControlsInit(GLFWwindow* win);

// Switches between windowed and fullscreen (F11). Fullscreen lays the window over the primary
// monitor of the moment at its current mode, never changing the display's mode; where the window
// library cannot do that, an undecorated window covering the monitor stands in. Leaving it
// restores the placement saved on the way in, or the nearest one wholly on a monitor when that
// place is no longer on the screen. Without a monitor or its mode the window stays as it is.
// Where the window system keeps window positions from programs (Wayland), none is read or set.
void toggleFullscreen(GLFWwindow* win);

// Called by the frame loop at every pass, now on the window library's timer; every
// DISPLAY_CHECK_PERIOD, and at once after a monitor was connected or disconnected, it looks at the
// monitors and lays a fullscreen window over its monitor again when that moved or changed its
// mode, or over another one (chooseFullscreenMonitor) when its own is gone.
void followDisplay(GLFWwindow* win, double now);

// Whether the window is minimised (kept by iconifyCallback): the frame loop then draws nothing.
bool windowIconified();

// True once after the window moved, was resized or changed between windowed and fullscreen: the
// cursor's position relative to the window changed without the pointer moving, and the next tick
// must take its baseline again instead of counting that as movement.
bool takeCursorRebase();

void windowPosCallback(GLFWwindow* win, int x, int y);
void windowSizeCallback(GLFWwindow* win, int width, int height);
void iconifyCallback(GLFWwindow* win, int iconified);
void monitorCallback(GLFWmonitor* monitor, int event);
