// Random numbers: a seedable PCG32 generator reduced to 15 bits per draw.
#include "util.h"

#include <cstdint>
#include <ctime>

#include "util_local.h"

namespace {

// PCG32 (XSH RR): small, fast and statistically sound; its state is two 64-bit words, so a
// seed fully determines the sequence on every platform.
constexpr uint64_t PCG_MULTIPLIER = 6364136223846793005ULL;
constexpr uint64_t PCG_INCREMENT = 1442695040888963407ULL;

uint64_t pcg_state = 0x853c49e6748fea9bULL;
int (*draw_source)() = nullptr;

uint32_t pcgNext() {
    const uint64_t old = pcg_state;
    pcg_state = old * PCG_MULTIPLIER + PCG_INCREMENT;
    const uint32_t xorshifted = static_cast<uint32_t>(((old >> 18u) ^ old) >> 27u);
    const uint32_t rot = static_cast<uint32_t>(old >> 59u);
    return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
}

} // namespace

int utilInit() {
    util::seed(static_cast<uint32_t>(std::time(nullptr)));
    return 0;
}

namespace util {

void seed(uint32_t seed_value) {
    pcg_state = 0;
    pcgNext();
    pcg_state += seed_value;
    pcgNext();
}

void setDrawSource(int (*source)()) {
    draw_source = source;
}

// The top 15 bits of a 32-bit output are uniform over exactly 32,768 values.
int randomDraw() {
    if (draw_source != nullptr)
        return draw_source();
    return static_cast<int>(pcgNext() >> 17);
}

double random() {
    return static_cast<double>(randomDraw()) / RANDOM_MAX_DRAW;
}

double random1() {
    const double x = random();
    return x + x - 1.0;
}

} // namespace util
