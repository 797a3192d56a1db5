// Configuration internals: the two halves of loadConfig, the line scanning helpers and the help
// text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config.h"

// One setting: its key in "config.txt", its global, its default and its range.
struct Setting {
    const char* key;
    int32_t* value;
    int32_t default_value;
    int32_t min;
    int32_t max;
};

// Every setting, once: the reader, the clamp and the canonical writer walk this table, and each
// global starts at its default from it. Table order is the order of matching, clamping and
// writing. A new setting is one line here, its global in config.h and config.cpp, and its line
// in the help text.
inline constexpr Setting SETTINGS[] = {
    {"vsync", &vsync, 0, 0, 4},
    {"fps_limit", &fps_limit, 500, 10, 1000},
    {"msaa_level", &msaa_level, 0, 0, 16},
    {"tex_mode", &tex_mode, 1, 0, 1},
    {"light_mode", &light_mode, 0, 0, 1},
    {"num_threads", &num_threads, NUM_THREADS_DEFAULT, 1, 32},
};

// The default of the setting whose global is value. Used to initialise the globals at compile
// time, where a global missing from the table reaches the throw and fails the build.
constexpr int32_t settingDefault(const int32_t* value) {
    for (const Setting& s : SETTINGS)
        if (s.value == value)
            return s.default_value;
    throw "a setting's global without its line in SETTINGS";
}

// Exact contents of "help.txt" and its length in bytes (each line ends in one line feed).
extern const char help_text[];
extern const int help_text_length;

// What the bytes of "config.txt" begin with, and so how its text is read.
enum ConfigEncoding {
    CONFIG_PLAIN,    // no byte-order mark: the bytes as they stand
    CONFIG_UTF8_BOM, // UTF-8 with its byte-order mark, which is skipped
    CONFIG_UTF16_LE, // UTF-16 little-endian with its mark, read as the same text in UTF-8
    CONFIG_UTF16_BE, // UTF-16 big-endian with its mark, likewise
};

// The reading half of loadConfig: resets the settings to their defaults, overrides them from the
// lines of file (nullptr: no file, the defaults stand) and clamps every value. Returns what the
// file began with (CONFIG_PLAIN without a file). The file's bytes are read as they come, so on
// Windows it must be in binary mode.
ConfigEncoding parseConfigStream(std::FILE* file);

// The writing half of loadConfig: every setting as a canonical line, in table order.
void writeConfigStream(std::FILE* file);

// 1 when line begins with key (or ends early while agreeing with it so far), else 0.
int compareConfigKey(const char* key, const char* line);

// Decimal digits with spaces skipped anywhere; any other character ends the scan. Accumulates
// in 32-bit two's complement, so overlong numbers wrap modulo 2^32.
int32_t strToNumber(const char* text);

// Raises *value to min, then lowers it to max.
void clampInt(int32_t* value, int32_t min, int32_t max);
