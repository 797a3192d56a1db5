// Settings from "config.txt", read under its file lock; "help.txt"; openRegularFile (error.log).
#pragma once

#include <cstdint>
#include <cstdio>

// Settings, in the order keys are matched, values clamped and lines written. Each holds its
// default (SETTINGS in config_local.h) from the start, before and without loadConfig.
extern int32_t vsync;       // swap interval: 0 off, 1 the context's own, 2..4 every n-th refresh
extern int32_t fps_limit;   // frame-rate cap, frames per second
extern int32_t msaa_level;  // multisample samples requested, 0 none
extern int32_t tex_mode;    // texture filtering: 1 smooth, 0 blocky
extern int32_t light_mode;  // lighting: 1 on, 0 off
extern int32_t num_threads; // threads for the frame phases, the main thread included

// num_threads when "config.txt" does not set it.
constexpr int32_t NUM_THREADS_DEFAULT = 4;

// Size of the line buffer: a piece holds at most CONFIG_LINE_SIZE - 1 characters.
constexpr int CONFIG_LINE_SIZE = 32;

// Resets the settings to their defaults, reads "config.txt" from the working directory, clamps
// every value, rewrites the file in canonical form and writes "help.txt". Cannot fail.
void loadConfig();

// Opens path as fopen does with mode "r", "r+", "w" or "a" (created if missing for "r+", "w" and
// "a", and "r+" opens for reading and writing without emptying the file), but only as a regular
// file: a folder, a named pipe or a device in its place gives nullptr and is left untouched.
// Opening a pipe waits for a program at its other end, which may never come.
std::FILE* openRegularFile(const char* path, const char* mode);
