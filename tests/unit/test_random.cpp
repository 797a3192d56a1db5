// Tests of the random-number source: range, ends, uniformity, explicit seeding and replacement.
#include <gtest/gtest.h>

#include <vector>

#include "util.h"
#include "util_local.h"

// Draws long runs from the random source to check its range and spread, then shows that a seed
// fixes the sequence and that a substitute source leaves it undisturbed. The generator and the
// draw source are global, so each test seeds before it draws, and the one that installs a source
// clears it again.
TEST(Random, DrawsCoverExactlyTheFifteenBitRange) {
    util::seed(1234);
    std::vector<int> counts(32768, 0);
    const int draws = 32768 * 64;
    for (int i = 0; i < draws; i++) {
        const int r = util::randomDraw();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, 32767);
        counts[r]++;
    }
    int min = draws, max = 0;
    for (int c : counts) {
        min = std::min(min, c);
        max = std::max(max, c);
    }
    // Every value appears, and none far from the expected 64 draws.
    EXPECT_GT(min, 20);
    EXPECT_LT(max, 120);
}

TEST(Random, EndsAreExactAndRandom1IsNeverZero) {
    util::seed(99);
    bool saw_zero = false, saw_one = false, saw_minus_one = false;
    // At 40 draws for each possible value, either end is expected about 40 times, so missing one
    // would point to a wrong range.
    for (int i = 0; i < 32768 * 40; i++) {
        const double r = util::random();
        ASSERT_GE(r, 0.0);
        ASSERT_LE(r, 1.0);
        saw_zero = saw_zero || r == 0.0;
        saw_one = saw_one || r == 1.0;
        const double r1 = util::random1();
        ASSERT_GE(r1, -1.0);
        ASSERT_LE(r1, 1.0);
        // Zero would need a raw draw of 32767 / 2 = 16383.5, which is not a whole number.
        ASSERT_NE(r1, 0.0);
        saw_minus_one = saw_minus_one || r1 == -1.0;
    }
    EXPECT_TRUE(saw_zero);
    EXPECT_TRUE(saw_one);
    EXPECT_TRUE(saw_minus_one);
}

TEST(Random, SeedingRepeatsTheSequence) {
    util::seed(7);
    std::vector<int> a, b, c;
    for (int i = 0; i < 1000; i++)
        a.push_back(util::randomDraw());
    util::seed(7);
    for (int i = 0; i < 1000; i++)
        b.push_back(util::randomDraw());
    util::seed(8);
    for (int i = 0; i < 1000; i++)
        c.push_back(util::randomDraw());
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(utilInit(), 0);
}

namespace {
// The source function takes no arguments, so the test sets its next result through this variable.
int fixed_draw_value = 0;
int fixedDraw() {
    return fixed_draw_value;
}
} // namespace

TEST(Random, DrawSourceReplacesTheGeneratorUntilCleared) {
    util::seed(11);
    std::vector<int> expected;
    for (int i = 0; i < 100; i++)
        expected.push_back(util::randomDraw());

    util::seed(11);
    util::setDrawSource(fixedDraw);
    fixed_draw_value = 32767;
    EXPECT_EQ(util::randomDraw(), 32767);
    EXPECT_EQ(util::random(), 1.0);
    EXPECT_EQ(util::random1(), 1.0);
    fixed_draw_value = 0;
    EXPECT_EQ(util::random(), 0.0);
    EXPECT_EQ(util::random1(), -1.0);

    // Draws taken from the source leave the seeded generator where it was.
    util::setDrawSource(nullptr);
    std::vector<int> after;
    for (int i = 0; i < 100; i++)
        after.push_back(util::randomDraw());
    // Five values came from the fixed source since the last seeding, yet the generator still
    // starts at its first draw.
    EXPECT_EQ(after, expected);
}
