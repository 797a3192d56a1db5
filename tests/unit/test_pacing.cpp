// Tests of the frame loop's pacing decisions and of the frame-rate measurement.
#include <gtest/gtest.h>

#include <cmath>

#include "main.h"
#include "main_local.h"

namespace {
constexpr double DELTA = 0.002; // the default 500 frames per second
}

TEST(Pacing, FrameRunsOnlyAtOrAfterDeadlineAndAfterMinimumGap) {
    struct Case {
        const char* name;
        double now, last, next;
        bool run;
    };
    const Case cases[] = {
        {"before the deadline", 1.0015, 1.0, 1.002, false},
        {"exactly on the deadline", 1.002, 1.0, 1.002, true},
        {"past the deadline", 1.003, 1.0, 1.002, true},
        {"deadline passed but gap under 1 ms", 1.0109, 1.0100, 1.0100, false},
        {"gap of exactly 1 ms", 0.001, 0.0, 0.0005, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(paceFrame(c.now, c.last, c.next, DELTA).run, c.run);
    }
}

TEST(Pacing, StallGivesOneCappedFrameAndNextDeadlineOnTheGrid) {
    const double t0 = 10.0;
    double last = t0, next = t0 + DELTA;
    // Two seconds pass without a frame, as while the window is dragged.
    const double now = t0 + 2.0 + 0.0005;
    FrameDecision d = paceFrame(now, last, next, DELTA);
    ASSERT_TRUE(d.run);
    EXPECT_EQ(d.dt, 0.1);
    EXPECT_EQ(d.last, now);
    // The next deadline is the first grid point not earlier than the frame's time stamp.
    EXPECT_GE(d.next, now);
    EXPECT_LT(d.next - DELTA, now);
    const double k = (d.next - t0) / DELTA;
    EXPECT_NEAR(k, std::round(k), 1e-6);
    // Exactly one frame: the very next pass, before the new deadline, runs nothing.
    EXPECT_FALSE(paceFrame(now + 0.0002, d.last, d.next, DELTA).run);
}

TEST(Pacing, TimeStampOnADeadlineThenMinimumGap) {
    // Deadlines and time stamps exactly representable, so "equal" and "1 ms" are exact.
    const double delta = 0.0625;
    const FrameDecision d = paceFrame(0.0, -0.0625, 0.0, delta);
    ASSERT_TRUE(d.run);
    EXPECT_EQ(d.next, 0.0); // not advanced: now is not later than the deadline
    EXPECT_EQ(paceWait(0.0, d.next), 0.0);
    // The loop now polls with zero waits until 1 ms has passed since the frame.
    EXPECT_FALSE(paceFrame(0.0005, d.last, d.next, delta).run);
    const FrameDecision later = paceFrame(0.001, d.last, d.next, delta);
    EXPECT_TRUE(later.run);
    EXPECT_EQ(later.next, 0.0625);
}

TEST(Pacing, NoFrameKeepsStateAndWaitIsNeverNegative) {
    const FrameDecision d = paceFrame(5.0, 4.999, 5.001, DELTA);
    EXPECT_FALSE(d.run);
    EXPECT_EQ(d.last, 4.999);
    EXPECT_EQ(d.next, 5.001);
    EXPECT_NEAR(paceWait(5.0, 5.001), 0.001, 1e-12);
    EXPECT_EQ(paceWait(5.2, 5.001), 0.0);
}

TEST(Pacing, SmallStepsAreNotCapped) {
    const FrameDecision d = paceFrame(1.05, 1.0, 1.002, DELTA);
    ASSERT_TRUE(d.run);
    EXPECT_NEAR(d.dt, 0.05, 1e-12);
}

TEST(IconifiedPacing, TicksCoverTheElapsedTimeInStepsUpToTheCap) {
    struct Case {
        const char* name;
        double elapsed;
        int32_t ticks;
    };
    // Wakes come every ICONIFIED_WAKE, earlier on an event, later under load.
    const Case cases[] = {
        {"an early wake on an event", 0.03, 1},
        {"exactly one step", 0.1, 1},
        {"a whole number of steps", 0.2, 2},
        {"a regular wake", ICONIFIED_WAKE, 3},
        {"a late wake", 0.87, 9},
        {"exactly the catch-up limit", MAX_ICONIFIED_CATCH_UP, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double last = 100.0;
        const IdleDecision d = paceIconified(last + c.elapsed, last);
        EXPECT_EQ(d.ticks, c.ticks);
        EXPECT_LE(d.dt, MAX_TICK_STEP);
        EXPECT_NEAR(d.ticks * d.dt, c.elapsed, 1e-9);
        EXPECT_EQ(d.last, last + c.elapsed);
    }
}

TEST(IconifiedPacing, WorldKeepsTimeOverAMinimisedMinute) {
    // Irregular wakes over 60 s, some longer than a step: the ticks add up to the wall time.
    double last = 0.0;
    double world = 0.0;
    double now = 0.0;
    const double gaps[] = {0.25, 0.25, 0.31, 0.0005, 0.19, 0.25, 0.7};
    for (int i = 0; now < 60.0; i++) {
        now += gaps[i % 7];
        const IdleDecision d = paceIconified(now, last);
        for (int32_t k = 0; k < d.ticks; k++) {
            EXPECT_LE(d.dt, MAX_TICK_STEP);
            world += d.dt;
        }
        last = d.last;
    }
    EXPECT_NEAR(world, last, 1e-9);
    EXPECT_GE(last, now - MIN_FRAME_GAP);
}

TEST(IconifiedPacing, TooEarlyOrTooLateWakes) {
    // Less than the minimum gap: no tick, the time stamp stays, so the time is ticked later.
    const IdleDecision early = paceIconified(5.0005, 5.0);
    EXPECT_EQ(early.ticks, 0);
    EXPECT_EQ(early.last, 5.0);
    // An hour's stall (the machine slept): one catch-up limit is ticked, the rest dropped.
    const IdleDecision late = paceIconified(3605.0, 5.0);
    EXPECT_EQ(late.ticks, 10);
    EXPECT_NEAR(late.ticks * late.dt, MAX_ICONIFIED_CATCH_UP, 1e-9);
    EXPECT_EQ(late.last, 3605.0);
}

TEST(IconifiedPacing, RestoreRunsAFrameAtOnce) {
    // While minimised the loop keeps next at the last wake; restored, the next pass draws
    // without waiting for a deadline, its step the time since the last iconified tick.
    const IdleDecision d = paceIconified(20.0, 19.75);
    const double next = 20.0;
    const double restored = 20.04;
    EXPECT_EQ(paceWait(restored, next), 0.0);
    const FrameDecision f = paceFrame(restored, d.last, next, DELTA);
    ASSERT_TRUE(f.run);
    EXPECT_NEAR(f.dt, 0.04, 1e-12);
}

TEST(FrameRate, MeasuresAboutTwiceASecond) {
    EXPECT_EQ(fps_num, 0.0);
    // Start-up took longer than half a second: the first frame already measures, one frame
    // over the whole time since the window library was initialised.
    updateFps(0.8);
    EXPECT_NEAR(fps_num, 1.0 / 0.8, 1e-12);
    // 99 frames within the next half second do not measure: the window has not passed 0.5 s.
    for (int i = 1; i <= 99; i++)
        updateFps(0.8 + i * 0.005);
    EXPECT_NEAR(fps_num, 1.0 / 0.8, 1e-12);
    updateFps(0.8 + 0.505);
    EXPECT_NEAR(fps_num, 100 / 0.505, 1e-9);
}
