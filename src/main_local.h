// Application shell internals: frame-loop state, frame pacing, the per-frame steps and the
// window callbacks.
#pragma once

#include <cstdint>

#include "main.h"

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

// ---- per-frame work ---------------------------------------------------------------------------
void updateFps(double now);
void tick(double dt);
void draw();

// ---- window callbacks -------------------------------------------------------------------------
void keyCallback(GLFWwindow* win, int key, int scancode, int action, int mods);
void mouseCallback(GLFWwindow* win, int button, int action, int mods);
void framebufferCallback(GLFWwindow* win, int width, int height);
void refreshCallback(GLFWwindow* win);
void windowPosCallback(GLFWwindow* win, int x, int y);
void windowSizeCallback(GLFWwindow* win, int width, int height);
void iconifyCallback(GLFWwindow* win, int iconified);
