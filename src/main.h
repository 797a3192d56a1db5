// Application shell: start-up, the paced frame loop, window callbacks and input queries.
#pragma once

#include <cstdint>

struct GLFWwindow;

// ---- tunables ---------------------------------------------------------------------------------
constexpr int WINDOW_WIDTH = 800;  // pixels, at start
constexpr int WINDOW_HEIGHT = 600; // pixels, at start
constexpr const char* WINDOW_TITLE = "Korvane";
constexpr double MAX_TICK_STEP = 0.1;            // seconds: the largest step one tick may take
constexpr double MIN_FRAME_GAP = 0.001;          // seconds: frames are never closer than this
constexpr double FPS_WINDOW = 0.5;               // seconds: frame-rate measuring window
constexpr double CAMERA_FOV = 1.5708;            // radians, vertical field of view
constexpr double CAMERA_NEAR = 1.0;              // world units
constexpr double START_RENDER_DISTANCE = 8192.0; // world units
constexpr double MIN_RENDER_DISTANCE = 2048.0;   // world units
constexpr double MAX_RENDER_DISTANCE = 65536.0;  // world units

// ---- state ------------------------------------------------------------------------------------
extern GLFWwindow* window;
extern double frame_delta;     // seconds between frame deadlines: 1 / fps_limit
extern double fps_num;         // last measured frame rate, 0 until the first measurement
extern double render_distance; // far distance, world units
extern char debug_txt[256];    // the overlay line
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

// ---- per-frame work ---------------------------------------------------------------------------
void errorCallback(int code, const char* description);
void updateFps(double now);
void tick(double dt);
void draw();

// ---- window callbacks and input queries -------------------------------------------------------
void keyCallback(GLFWwindow* win, int key, int scancode, int action, int mods);
void mouseCallback(GLFWwindow* win, int button, int action, int mods);
void framebufferCallback(GLFWwindow* win, int width, int height);
void refreshCallback(GLFWwindow* win);

// Movement directions: 0 left, 1 right, 2 forward, 3 backward. 1 if either key is down.
int keyPressed(int direction);
double cursorMoveX();
double cursorMoveY();

// The whole program: start-up, frame loop, shutdown. Returns the process exit status.
int korvaneMain();
