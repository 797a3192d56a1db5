// Uniform random numbers from which the world is generated.
#pragma once

#include <cstdint>

// Seeds the generator from the calendar time in whole seconds; always returns 0.
int utilInit();

// Kept in a namespace of its own so it never collides with the C library's random().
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

// A draw divided by 32767: [0, 1] with both ends reachable.
double random();

// x + x - 1 with x = random(): [-1, 1], never exactly 0.
double random1();

} // namespace util
