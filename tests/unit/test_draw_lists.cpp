// Tests of the per-thread draw lists and the double-to-float matrix conversion (no window).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "graph_main.h"
#include "graph_main_local.h"
#include "threads.h"

namespace {

// A matrix whose every element tells which append and which element it came from.
void markedMatrix(mat4 m, int op) {
    // Element i of append op holds op * 100 + i + 0.25, so element 3 of append 7 is 703.25. With i
    // below 16, no two appends share a value, and those used here are exact in float.
    for (int i = 0; i < 16; i++)
        m[i] = op * 100.0 + i + 0.25;
}

} // namespace

TEST(DrawList, FreshListIsEmptyWith256Slots) {
    DrawList list;
    drawListInit(&list);
    EXPECT_EQ(list.length, 0);
    EXPECT_EQ(list.allocated, 256);
    ASSERT_NE(list.ops, nullptr);
}

TEST(DrawList, GrowthTo512KeepsTheFirst256Operations) {
    DrawList list;
    drawListInit(&list);
    mat4 m;
    // Fills the 256 starting slots exactly. Mode, first and vertex count each vary with op, so a
    // lost, repeated or shifted entry shows after the growth.
    for (int op = 0; op < 256; op++) {
        markedMatrix(m, op);
        drawListAddOp(&list, m, op % 2, 4, op * 3, op + 1);
    }
    EXPECT_EQ(list.allocated, 256) << "a full list must not grow before the next append";

    // The 257th append finds no free slot and forces the doubling. Its fields break the pattern of
    // the others, hence the separate checks at the end.
    markedMatrix(m, 256);
    drawListAddOp(&list, m, 1, 5, 999, 4);
    EXPECT_EQ(list.length, 257);
    EXPECT_EQ(list.allocated, 512);

    for (int op = 0; op < 257; op++) {
        SCOPED_TRACE(op);
        const DrawOp& d = list.ops[op];
        markedMatrix(m, op);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(d.matrix[i], static_cast<float>(m[i]));
        if (op < 256) {
            EXPECT_EQ(d.mode, op % 2);
            EXPECT_EQ(d.primitive, 4);
            EXPECT_EQ(d.first, op * 3);
            EXPECT_EQ(d.vertex_count, op + 1);
        }
    }
    EXPECT_EQ(list.ops[256].mode, 1);
    EXPECT_EQ(list.ops[256].primitive, 5);
    EXPECT_EQ(list.ops[256].first, 999);
    EXPECT_EQ(list.ops[256].vertex_count, 4);
}

TEST(DrawList, CapacityOnlyDoubles) {
    DrawList list;
    drawListInit(&list);
    mat4 m;
    markedMatrix(m, 0);
    // Each pair is total appends and the capacity expected then. 512 appends still fit in 512
    // slots and the 513th makes it 1024; 1025 needs a third doubling, to 2048.
    const int32_t expected[][2] = {{256, 256}, {257, 512}, {512, 512}, {513, 1024}, {1025, 2048}};
    int appended = 0;
    for (const auto& step : expected) {
        // The count carries over between steps, so one list grows through all of them.
        while (appended < step[0]) {
            drawListAddOp(&list, m, 0, 4, 0, 3);
            appended++;
        }
        EXPECT_EQ(list.length, step[0]);
        EXPECT_EQ(list.allocated, step[1]) << "after " << step[0] << " appends";
    }
}

TEST(DrawList, OperationKeepsTheMatrixItWasAppendedWith) {
    DrawList list;
    drawListInit(&list);
    mat4 m;
    markedMatrix(m, 7);
    drawListAddOp(&list, m, 0, 4, 0, 3);
    // Changes the caller's matrix after the append. A list that kept a pointer instead of a copy
    // would now read -1.
    for (int i = 0; i < 16; i++)
        m[i] = -1.0;
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(list.ops[0].matrix[i], static_cast<float>(700.0 + i + 0.25));
}

TEST(DrawList, ReusedListOverwritesFromTheStart) {
    DrawList list;
    drawListInit(&list);
    mat4 m;
    markedMatrix(m, 1);
    // 300 appends force one doubling, so the capacity of 512 checked below differs from a fresh
    // list's 256.
    for (int op = 0; op < 300; op++)
        drawListAddOp(&list, m, 0, 4, op, 3);
    list.length = 0; // what the submission does after drawing
    markedMatrix(m, 2);
    drawListAddOp(&list, m, 1, 5, 42, 4);
    EXPECT_EQ(list.length, 1);
    EXPECT_EQ(list.allocated, 512) << "storage is kept, never shrunk";
    EXPECT_EQ(list.ops[0].first, 42);
    EXPECT_EQ(list.ops[0].matrix[0], 200.25f);
}

TEST(DrawList, InitDrawListsMakesOneListPerThreadOnSeparateCacheLines) {
    // Set by hand, since the number of lists follows this global. It must be set before the lists
    // are made.
    thread_count = 5;
    graphicsInitDrawLists();
    ASSERT_NE(draw_lists, nullptr);
    for (int i = 0; i < thread_count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(draw_lists[i].length, 0);
        EXPECT_EQ(draw_lists[i].allocated, 256);
        EXPECT_NE(draw_lists[i].ops, nullptr);
        // With every list starting on a multiple of 64 bytes, two threads that update their own
        // lengths do not write to the same 64-byte line.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&draw_lists[i]) % 64, 0u);
    }
    // Each list's storage is its own.
    for (int i = 1; i < thread_count; i++)
        EXPECT_NE(draw_lists[i].ops, draw_lists[i - 1].ops);
}

TEST(Mat4ToFloat, IdentityKeepsOnesOnTheDiagonal) {
    mat4 identity;
    mat4SetScale(identity, 1.0);
    float out[16];
    // Fills the output with a value that is neither 0 nor 1, so an element the conversion skips
    // fails the check.
    std::memset(out, 0x7f, sizeof out);
    mat4ToFloat(out, identity);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(out[i], (i == 0 || i == 5 || i == 10 || i == 15) ? 1.0f : 0.0f) << i;
}

TEST(Mat4ToFloat, KeepsElementOrderAndRoundsToNearest) {
    mat4 m;
    for (int i = 0; i < 16; i++)
        m[i] = i + 0.5; // exact in float, and a transposition would show
    m[3] = 16777217.0;  // halfway between two floats: rounds to the even one
    m[7] = 0.1;         // not exact in float: the nearest float
    m[12] = -1e40;      // beyond the float range
    float out[16];
    mat4ToFloat(out, m);
    for (int i = 0; i < 16; i++) {
        // The three special values are checked one by one below.
        if (i != 3 && i != 7 && i != 12) {
            EXPECT_EQ(out[i], i + 0.5f) << i;
        }
    }
    EXPECT_EQ(out[3], 16777216.0f);
    EXPECT_EQ(out[7], 0.1f);
    EXPECT_TRUE(std::isinf(out[12]) && out[12] < 0.0f);
}
