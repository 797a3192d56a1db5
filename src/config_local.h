// Configuration internals: the two halves of loadConfig, the line scanning helpers and the help
// text.
#pragma once

#include <cstdint>
#include <cstdio>

#include "config.h"

// Exact contents of "help.txt" and its length in bytes (each line ends in one line feed).
extern const char help_text[];
extern const int help_text_length;

// The reading half of loadConfig: resets the settings to their defaults, overrides them from the
// lines of file (nullptr: no file, the defaults stand) and clamps every value.
void parseConfigStream(std::FILE* file);

// The writing half of loadConfig: the six settings as canonical lines.
void writeConfigStream(std::FILE* file);

// 1 when line begins with key (or ends early while agreeing with it so far), else 0.
int compareConfigKey(const char* key, const char* line);

// Decimal digits with spaces skipped anywhere; any other character ends the scan. Accumulates
// in 32-bit two's complement, so overlong numbers wrap modulo 2^32.
int32_t strToNumber(const char* text);

// Raises *value to min, then lowers it to max.
void clampInt(int32_t* value, int32_t min, int32_t max);
