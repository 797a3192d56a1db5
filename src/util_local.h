// Random-number internals: the raw draws, explicit seeding and a replaceable draw source.
#pragma once

#include <cstdint>

#include "util.h"

namespace util {

// Number of distinct raw draws: the generator yields the integers 0..RANDOM_MAX_DRAW.
constexpr int RANDOM_MAX_DRAW = 32767;

// Seeds the generator explicitly, so tests and benchmarks can build the same world twice.
void seed(uint32_t seed_value);

// Replaces the generator with another source of raw draws (values 0..32767), so tests can build
// worlds from chosen extreme draws; nullptr restores the seeded generator.
void setDrawSource(int (*source)());

// Next raw draw, uniform over 0..32767.
int randomDraw();

} // namespace util
