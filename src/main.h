// Application shell: opening error.log, start-up, the frame loop, input queries, window controls.
#pragma once

#include <cstddef>

// ---- tunables ---------------------------------------------------------------------------------
constexpr int WINDOW_WIDTH = 800;  // pixels, at start
constexpr int WINDOW_HEIGHT = 600; // pixels, at start
constexpr const char* WINDOW_TITLE = "Korvane";
constexpr double MAX_TICK_STEP = 0.1;            // seconds: the largest step one tick may take
constexpr double MIN_FRAME_GAP = 0.001;          // seconds: frames are never closer than this
constexpr double FPS_WINDOW = 0.5;               // seconds: frame-rate measuring window
constexpr double ICONIFIED_WAKE = 0.25;          // seconds between ticks while minimised
constexpr double MAX_ICONIFIED_CATCH_UP = 1.0;   // seconds: the most one such wake ticks
constexpr double DISPLAY_CHECK_PERIOD = 0.5;     // seconds between fullscreen monitor checks
constexpr double CAMERA_FOV = 1.5708;            // radians, vertical field of view
constexpr double CAMERA_NEAR = 1.0;              // world units
constexpr double START_RENDER_DISTANCE = 8192.0; // world units
constexpr double MIN_RENDER_DISTANCE = 2048.0;   // world units
constexpr double MAX_RENDER_DISTANCE = 65536.0;  // world units

extern char debug_txt[256]; // the overlay line, formatted by draw before the draw phase

// Writes the overlay line for a frame rate (frames a second) and a render distance (world
// units) into out, which holds size bytes.
void formatOverlay(char* out, size_t size, double fps, double distance);

// Movement directions: 0 left, 1 right, 2 forward, 3 backward. 1 if either key is down.
int keyPressed(int direction);
// Cursor movement of the current tick, 0 unless look mode holds the cursor.
double cursorMoveX();
double cursorMoveY();

// The whole program: start-up, frame loop, shutdown. Returns the process exit status.
int korvaneMain();
