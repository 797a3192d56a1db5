// Uniform random numbers from which the world is generated.
#pragma once

// Seeds the generator from the calendar time in whole seconds; always returns 0.
int utilInit();

// Kept in a namespace of its own so it never collides with the C library's random().
namespace util {

// A raw draw divided by 32767: [0, 1] with both ends reachable.
double random();

// x + x - 1 with x = random(): [-1, 1], never exactly 0.
double random1();

} // namespace util
