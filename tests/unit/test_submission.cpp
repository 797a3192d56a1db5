// Tests of queueing world models and overlay text into the draw lists (no window).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "threads.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// Draw lists for the given number of threads, and the glyph table over a 512 x 512 atlas.
void prepare(int threads) {
    // Set directly instead of through threadsInit, so no worker thread starts; each test passes
    // the list index itself from the calling thread.
    thread_count = threads;
    graphicsInitDrawLists();
    // The glyph table depends on the atlas size, so both values are in place before the glyphs are
    // built.
    tex_width = 512;
    tex_height = 512;
    modelsAllocStore();
    modelsBuildGlyphs();
}

// Elements are column-major: row r, column c sits at m[c * 4 + r], so a translation is in elements
// 12 to 14. Summing in double leaves the rounding already stored in the floats as the main error
// the tolerances have to cover.
vec4 applyFloat(const float m[16], vec4 v) {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double out[4];
    for (int r = 0; r < 4; r++) {
        out[r] = 0.0;
        for (int c = 0; c < 4; c++)
            out[r] += double(m[c * 4 + r]) * in[c];
    }
    return vec4{out[0], out[1], out[2], out[3]};
}

// Starts from a scale of 1, so calling it on view_transform again replaces the earlier offset
// instead of adding to it.
void translation(mat4 m, vec3 t) {
    mat4SetScale(m, 1.0);
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
}

} // namespace

// ---- model matrix -----------------------------------------------------------------------------

TEST(ModelMatrix, RotatesLikeTheQuaternionAndThenTranslates) {
    // The cases cover no turn, a quarter turn, a negative angle, an axis off the coordinate axes
    // and two turns combined. The slanted axis has unit length: 0.2304 + 0.36 + 0.4096 = 1.
    const quat rotations[] = {
        quatIdentity(),
        quatRotate(vec3{0, 0, 1}, PI / 2.0),
        quatRotate(vec3{0, 1, 0}, -1.0),
        quatRotate(vec3{0.48, 0.6, 0.64}, 2.3),
        quatAddRotation(quatRotate(vec3{1, 0, 0}, 0.4), vec3{0, 1, 0}, 1.1),
    };
    const vec3 position{10, -20, 30};
    // Each unit vector exercises a single column of the rotation part; the last point mixes all
    // three, with a negative component.
    const vec3 points[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {3, -4, 5}};
    for (const quat& q : rotations) {
        SCOPED_TRACE(testing::Message() << q.x << " " << q.y << " " << q.z << " " << q.w);
        mat4 m;
        graphicsModelMatrix(m, position, q);
        for (const vec3& p : points) {
            const vec4 moved = mat4MultiplyVector(m, vec4{p.x, p.y, p.z, 1.0});
            // The reference result avoids the matrix altogether. For the quarter turn about z, (1,
            // 0, 0) becomes (0, 1, 0) and then (10, -19, 30); adding the position first would turn
            // the position as well.
            const vec3 expected = vec3Add(quatMultiplyVector(q, p), position);
            EXPECT_NEAR(moved.x, expected.x, 1e-12);
            EXPECT_NEAR(moved.y, expected.y, 1e-12);
            EXPECT_NEAR(moved.z, expected.z, 1e-12);
            EXPECT_EQ(moved.w, 1.0);
        }
    }
}

TEST(ModelMatrix, UsesTheQuaternionWithoutNormalising) {
    // (1, 0, 0, 1) has length sqrt 2; normalised it would be a quarter turn about x.
    mat4 m;
    graphicsModelMatrix(m, vec3{0, 0, 0}, quat{1, 0, 0, 1});
    // With x = w = 1, the diagonal terms 1 - 2(x² + z²) and 1 - 2(x² + y²) are -1, and 2wx is 2. A
    // normalised quaternion would give 0 and 1 there instead. Small whole numbers are exact in
    // double, so equality can be tested.
    const double expected[16] = {1, 0, 0, 0, 0, -1, 2, 0, 0, -2, -1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(m[i], expected[i]) << i;
}

// ---- world models -----------------------------------------------------------------------------

TEST(DrawModel, QueuesViewTimesModelOnTheCallersList) {
    prepare(3);
    translation(view_transform, vec3{0, 0, -10});
    view_transform[0] = 2.0; // a view that also scales x shows the product's order
    const Model cluster{PRIMITIVE_TRIANGLES, 380, 27, 100.0};
    const vec3 position{5, 6, 7};
    const quat q = quatRotate(vec3{0, 0, 1}, PI / 2.0);
    graphicsDrawModel(2, position, &cluster, q);

    EXPECT_EQ(draw_lists[0].length, 0);
    EXPECT_EQ(draw_lists[1].length, 0);
    ASSERT_EQ(draw_lists[2].length, 1);
    const DrawOp& op = draw_lists[2].ops[0];
    EXPECT_EQ(op.mode, DRAW_MODE_WORLD);
    EXPECT_EQ(op.primitive, PRIMITIVE_TRIANGLES);
    EXPECT_EQ(op.first, 380);
    EXPECT_EQ(op.vertex_count, 27);

    // (1, 0, 0) turns to (0, 1, 0), moves to (5, 7, 7), then the view gives (10, 7, -3).
    const vec4 eye = applyFloat(op.matrix, vec4{1, 0, 0, 1});
    // The opposite order, model times view, would give (5, 8, -3): x is doubled to 2 before the
    // turn carries it into y. The tolerance allows for the matrix being stored as floats.
    EXPECT_NEAR(eye.x, 10.0, 1e-5);
    EXPECT_NEAR(eye.y, 7.0, 1e-5);
    EXPECT_NEAR(eye.z, -3.0, 1e-5);
    EXPECT_NEAR(eye.w, 1.0, 1e-7);
}

TEST(DrawModel, KeepsTheViewItWasQueuedWith) {
    prepare(1);
    translation(view_transform, vec3{1, 2, 3});
    const Model m{PRIMITIVE_TRIANGLES, 0, 3, 1.0};
    graphicsDrawModel(0, vec3{0, 0, 0}, &m, quatIdentity());
    // Changing the view between the two calls shows that an operation holds its own product. With
    // an identity rotation at the origin, that product is just the view, so elements 12 and 14
    // reveal which one was used.
    translation(view_transform, vec3{-100, -100, -100});
    graphicsDrawModel(0, vec3{0, 0, 0}, &m, quatIdentity());
    ASSERT_EQ(draw_lists[0].length, 2);
    EXPECT_EQ(draw_lists[0].ops[0].matrix[12], 1.0f);
    EXPECT_EQ(draw_lists[0].ops[0].matrix[14], 3.0f);
    EXPECT_EQ(draw_lists[0].ops[1].matrix[12], -100.0f);
}

// ---- overlay text -----------------------------------------------------------------------------

TEST(HudText, QueuesOneGlyphPerDrawableByteAdvancingOnlyForThose) {
    struct Case {
        const char* name;
        std::string text;
        double x, y, scale;
        std::string glyphs;        // the characters expected to be queued, in order
        std::vector<double> pen_x; // the x translation of each
    };
    // The pen advances by three quarters of the scale: 12 at scale 16, 6 at scale 8. Literals are
    // split after \x80 and \xff because a hex escape takes in every hex digit that follows, and A
    // and B are hex digits.
    const Case cases[] = {
        {"one letter", "A", 2, 2, 16, "A", {2}},
        {"letter, tab, letter", "A\tB", 2, 2, 16, "AB", {2, 14}},
        {"empty text", "", 2, 2, 16, "", {}},
        {"only bytes without glyphs", "\t\n\x1f\x7f", 2, 2, 16, "", {}},
        {"bytes above 127 are skipped",
         "\x80"
         "A\xff"
         "B\xc3\xa9",
         2,
         2,
         16,
         "AB",
         {2, 14}},
        {"a space draws and advances", " A", 2, 2, 16, " A", {2, 14}},
        {"line feed does not start a line", "a\nb", 0, 40, 8, "ab", {0, 6}},
        {"the overlay line", "FPS: 60", 2, 2, 16, "FPS: 60", {2, 14, 26, 38, 50, 62, 74}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each case so that the list starts empty and the length check counts this
        // text alone.
        prepare(1);
        graphicsDrawHudText(0, c.x, c.y, c.text.c_str(), c.scale);
        const DrawList& list = draw_lists[0];
        // Must be fatal: the loop below indexes glyphs and pen_x by list position and would run
        // past their ends if too many operations were queued.
        ASSERT_EQ(list.length, static_cast<int32_t>(c.glyphs.size()));
        for (int32_t i = 0; i < list.length; i++) {
            SCOPED_TRACE(i);
            const DrawOp& op = list.ops[i];
            const int ch = static_cast<unsigned char>(c.glyphs[static_cast<std::size_t>(i)]);
            EXPECT_EQ(op.mode, DRAW_MODE_OVERLAY);
            EXPECT_EQ(op.primitive, PRIMITIVE_TRIANGLE_STRIP);
            // Each character owns four consecutive strip vertices, starting with the space at 0;
            // 'A' is 65, so it begins at 4 * 33 = 132.
            EXPECT_EQ(op.first, 4 * (ch - 32));
            EXPECT_EQ(op.vertex_count, 4);
            // Listed column by column: the scale on the diagonal, then the pen position in
            // elements 12 and 13. The view takes no part in overlay text.
            const float expected[16] = {float(c.scale),
                                        0,
                                        0,
                                        0,
                                        0,
                                        float(c.scale),
                                        0,
                                        0,
                                        0,
                                        0,
                                        float(c.scale),
                                        0,
                                        float(c.pen_x[static_cast<std::size_t>(i)]),
                                        float(c.y),
                                        0,
                                        1};
            for (int k = 0; k < 16; k++)
                EXPECT_EQ(op.matrix[k], expected[k]) << "element " << k;
        }
    }
}

TEST(HudText, NthGlyphCoversTheSquareAt2Plus12N) {
    prepare(1);
    graphicsDrawHudText(0, HUD_TEXT_X, HUD_TEXT_Y, "Distance", HUD_TEXT_SCALE);
    ASSERT_EQ(draw_lists[0].length, 8);
    for (int n = 0; n < 8; n++) {
        const float* m = draw_lists[0].ops[n].matrix;
        // The corners (0, 0) and (1, 1) of the unit square give the glyph's extent. Glyph 7 spans
        // x from 86 to 102; neighbours overlap by 4 because the squares are 16 wide but only 12
        // apart.
        const vec4 top_left = applyFloat(m, vec4{0, 0, 0, 1});
        const vec4 bottom_right = applyFloat(m, vec4{1, 1, 0, 1});
        EXPECT_EQ(top_left.x, 2.0 + 12.0 * n);
        EXPECT_EQ(top_left.y, 2.0);
        EXPECT_EQ(bottom_right.x, 18.0 + 12.0 * n);
        EXPECT_EQ(bottom_right.y, 18.0);
    }
}

TEST(HudText, AppendsBehindTheWorldOperationsOfList0) {
    prepare(2);
    mat4SetScale(view_transform, 1.0);
    const Model m{PRIMITIVE_TRIANGLES, 400, 6, 1.0};
    graphicsDrawModel(0, vec3{0, 0, 0}, &m, quatIdentity());
    graphicsDrawHudText(0, 2, 2, "Hi", 16);
    // One model and two letters make three operations, and the checks below pin their order: the
    // text follows the model and does not overwrite it.
    ASSERT_EQ(draw_lists[0].length, 3);
    EXPECT_EQ(draw_lists[0].ops[0].mode, DRAW_MODE_WORLD);
    EXPECT_EQ(draw_lists[0].ops[1].first, 4 * ('H' - 32));
    EXPECT_EQ(draw_lists[0].ops[2].first, 4 * ('i' - 32));
    EXPECT_EQ(draw_lists[1].length, 0);
}
