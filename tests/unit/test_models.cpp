// Tests of the model builder, texture packing, the glyph table and random clusters (no window).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "graph_main.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "util.h"
#include "util_local.h"

namespace {

// Checks how loose vertices become models: tempAddVertex collects double-precision work vertices,
// and tempCloseModel turns them into staged vertices in temp with normals, a bounding radius and
// an index range. The packing tests cover the pixel-to-16-bit step on its own, while the glyph,
// HUD quad and cluster tests run higher-level builders through the same path and read the result
// back from temp. The store, the atlas size and the random generator are globals that outlive a
// test, so a test first sets those it depends on. A model's first counts from verts_on_gpu, so it
// serves as an index into temp only while that count is 0, as after modelsAllocStore.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// The built-in atlas size, set by hand: these tests decode nothing.
void useAtlasSize(int32_t width, int32_t height) {
    // The packing scales by these globals and they keep their values into later tests, so a test
    // that checks texture coordinates has to set them before it builds anything.
    tex_width = width;
    tex_height = height;
}

// Runs one whole begin, add, close cycle. Vertex i gets texture coordinates (i, 1000 + i), and an
// empty list is a valid input. The returned model stays readable while further models are built.
Model* closeModel(int32_t primitive, const std::vector<vec3>& positions) {
    tempBeginModel(primitive);
    for (std::size_t i = 0; i < positions.size(); i++)
        tempAddVertex(positions[i], static_cast<uint16_t>(i), static_cast<uint16_t>(1000 + i));
    return tempCloseModel();
}

// The index counts from the start of temp, not from a model's first vertex, so callers use it for
// a model that begins at 0. The stored floats widen to double without loss.
vec3 stagedNormal(int32_t index) {
    const GpuVertex& v = temp[index];
    return vec3{v.normal[0], v.normal[1], v.normal[2]};
}

// Compares exactly. Since -0.0 equals 0.0, the sign of a zero left by a cross product does not
// matter, while a NaN component fails.
void expectVec3(vec3 actual, vec3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}

// The seed whose first raw draw is the given value, searched deterministically.
uint32_t seedWithFirstDraw(int draw) {
    // With 32768 possible draws, 2^24 seeds give about 512 candidates for each value, so the
    // search normally ends early. It leaves the generator one draw past the seed it found, so
    // callers must seed again with the result.
    for (uint32_t s = 0; s < (1u << 24); s++) {
        util::seed(s);
        if (util::randomDraw() == draw)
            return s;
    }
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and the caller goes on with seed 0.
    ADD_FAILURE() << "no seed gives a first draw of " << draw;
    return 0;
}

} // namespace

// ---- texture packing --------------------------------------------------------------------------

TEST(PixToTex, PacksPixelsInto32768thsOfTheAtlas) {
    // The unequal sides give each axis its own scale: 32768 / 512 = 64 units per pixel across and
    // 32768 / 256 = 128 down, so 12 pixels pack to 768 and 1536.
    useAtlasSize(512, 256);
    struct Case {
        double pixels;
        uint16_t x; // for a 512-pixel width
        uint16_t y; // for a 256-pixel height
    };
    const Case cases[] = {
        {12.0, 768, 1536},    {192.0, 12288, 24576},
        {512.0, 32768, 0}, // y: 65536 keeps only its low 16 bits
        {0.01, 0, 1},      // x: 0.64 truncates to 0; y: 1.28 to 1
        {1.999, 127, 255}, // truncated, not rounded
        {-0.01, 0, 65535}, // toward zero: -0.64 is 0, -1.28 is -1, whose low bits are 65535
        {-1.0, 65472, 65408}, {1024.0, 0, 0}, // 65536 and 131072 wrap to 0
        {1536.5, 32800, 64},                  // 98336 and 196672 keep their low 16 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixels);
        EXPECT_EQ(pixToTexX(c.pixels), c.x);
        EXPECT_EQ(pixToTexY(c.pixels), c.y);
    }
}

TEST(PixToTex, AtlasOfNoSizePacksToZeroInsteadOfOverflowing) {
    // Dividing by a zero size gives infinity for 12 pixels and NaN for 0 pixels. Converting either
    // to an integer is undefined in C++, so 0 has to be chosen before the conversion.
    useAtlasSize(0, 0);
    EXPECT_EQ(pixToTexX(12.0), 0);
    EXPECT_EQ(pixToTexY(12.0), 0);
    EXPECT_EQ(pixToTexX(0.0), 0); // 0/0
}

// ---- builder ----------------------------------------------------------------------------------

TEST(ModelBuilder, NewModelStartsBehindEverythingStagedAndUploaded) {
    // This must come before verts_on_gpu is set, because allocating the store resets that count to
    // 0.
    modelsAllocStore();
    verts_on_gpu = 380; // as after the glyph upload
    tempBeginModel(PRIMITIVE_TRIANGLES);
    ASSERT_NE(working_model, nullptr);
    EXPECT_EQ(working_model->primitive, PRIMITIVE_TRIANGLES);
    EXPECT_EQ(working_model->first, 380);
    EXPECT_EQ(working_model->vertex_count, 0);
    EXPECT_EQ(working_model->bound_radius, 0.0);
    Model* a = tempCloseModel();
    // Closing a model leaves working_model pointing at it; it is not reset to null.
    EXPECT_EQ(a, working_model);

    Model* b = closeModel(PRIMITIVE_TRIANGLE_STRIP, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}});
    Model* c = closeModel(PRIMITIVE_TRIANGLES, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    // The empty model a took no room, so b also starts at 380, and its four strip vertices put c
    // at 384. verts_in_temp counts the staged 4 + 3 alone, without the 380 uploaded ones.
    EXPECT_EQ(b->first, 380);
    EXPECT_EQ(c->first, 384);
    EXPECT_EQ(verts_in_temp, 7);
}

TEST(ModelBuilder, TriangleListOfSevenVerticesKeepsSix) {
    modelsAllocStore();
    // The first six vertices make two triangles reaching out to (3, 0, 0). The seventh lies about
    // 171 from the origin, so it would show at once in the radius if it were counted.
    const std::vector<vec3> seven = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0},   {2, 0, 0},
                                     {2, 1, 0}, {3, 0, 0}, {99, 99, 99}};
    Model* m = closeModel(PRIMITIVE_TRIANGLES, seven);
    EXPECT_EQ(m->vertex_count, 6);
    EXPECT_EQ(verts_in_temp, 6);
    // The leftover vertex must leave the work array too, or it would become the first vertex of
    // the next model and shift all its triangles.
    EXPECT_EQ(work_verts_size, 0);
    // The dropped vertex counts for nothing, not even the bounding radius.
    EXPECT_EQ(m->bound_radius, 3.0);
    Model* next = closeModel(PRIMITIVE_TRIANGLES, {{5, 5, 5}, {6, 5, 5}, {5, 6, 5}});
    EXPECT_EQ(next->first, 6);
    EXPECT_EQ(temp[6].position[0], 5.0f);
}

TEST(ModelBuilder, ModelWithoutVerticesIsEmptyAndTakesNoRoom) {
    modelsAllocStore();
    // Both primitives are tried because only triangle lists drop leftover vertices. The second
    // pass starts with one vertex already staged, so it also covers an empty model at a non-zero
    // index.
    for (int32_t primitive : {PRIMITIVE_TRIANGLES, PRIMITIVE_TRIANGLE_STRIP}) {
        SCOPED_TRACE(primitive);
        const int32_t before = verts_in_temp;
        Model* empty = closeModel(primitive, {});
        EXPECT_EQ(empty->vertex_count, 0);
        EXPECT_EQ(empty->bound_radius, 0.0);
        EXPECT_EQ(empty->first, before);
        EXPECT_EQ(verts_in_temp, before);
        Model* next = closeModel(PRIMITIVE_TRIANGLE_STRIP, {{1, 2, 3}});
        // An empty model and its successor share the same first index, so first alone does not
        // identify a model.
        EXPECT_EQ(next->first, empty->first);
    }
}

TEST(ModelBuilder, TriangleListWithOneOrTwoVerticesKeepsNone) {
    modelsAllocStore();
    // The count is rounded down to a multiple of three, so 1 and 2 both become 0, and neither call
    // leaves anything staged.
    EXPECT_EQ(closeModel(PRIMITIVE_TRIANGLES, {{1, 0, 0}})->vertex_count, 0);
    EXPECT_EQ(closeModel(PRIMITIVE_TRIANGLES, {{1, 0, 0}, {0, 1, 0}})->vertex_count, 0);
    EXPECT_EQ(verts_in_temp, 0);
}

TEST(ModelBuilder, StripKeepsEveryVertexWithNormalPlusZ) {
    modelsAllocStore();
    // All five points lie in the plane y = 0, so a normal computed from them would point along y.
    // Getting +z shows that strips take a fixed normal whatever their shape.
    const std::vector<vec3> five = {{0, 0, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}, {2, 0, 0}};
    Model* m = closeModel(PRIMITIVE_TRIANGLE_STRIP, five);
    EXPECT_EQ(m->vertex_count, 5);
    for (int32_t i = 0; i < 5; i++)
        expectVec3(stagedNormal(i), vec3{0, 0, 1});
}

TEST(ModelBuilder, TriangleNormalFollowsTheWinding) {
    struct Case {
        const char* name;
        std::vector<vec3> positions;
        vec3 normal;
    };
    // The normal is the normalised cross product of the edges from the first vertex to the second
    // and to the third. For the long edges, (0, 0, 7) x (0, 3, 0) = (-21, 0, 0), which scales to
    // (-1, 0, 0).
    const Case cases[] = {
        {"counter-clockwise from +z", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}},
        {"clockwise from +z", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}},
        {"long edges still give a unit normal", {{0, 0, 0}, {0, 0, 7}, {0, 3, 0}}, {-1, 0, 0}},
        {"away from the origin", {{5, 5, 5}, {5, 5, 6}, {6, 5, 5}}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case puts its triangle at temp[0] to temp[2], where stagedNormal
        // reads it.
        modelsAllocStore();
        closeModel(PRIMITIVE_TRIANGLES, c.positions);
        for (int32_t i = 0; i < 3; i++)
            expectVec3(stagedNormal(i), c.normal);
    }
}

TEST(ModelBuilder, EachTriangleOfAListGetsItsOwnNormal) {
    modelsAllocStore();
    // The second triangle is the first with its last two vertices swapped. Normals averaged over
    // shared positions would cancel out here, so each triangle has to keep its own.
    closeModel(PRIMITIVE_TRIANGLES,
               {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}});
    for (int32_t i = 0; i < 3; i++)
        expectVec3(stagedNormal(i), vec3{0, 0, 1});
    for (int32_t i = 3; i < 6; i++)
        expectVec3(stagedNormal(i), vec3{0, 0, -1});
}

TEST(ModelBuilder, BoundRadiusIsTheFarthestVertexFromTheModelOrigin) {
    struct Case {
        const char* name;
        std::vector<vec3> positions;
        double radius;
    };
    // The pair at x = 10 and 11 has a radius of 11 about the origin, where a radius about its
    // centre would be 0.5. A NaN compares false with everything, so the NaN cases hold in either
    // order only if the maximum is replaced on a true "greater than".
    const Case cases[] = {
        {"3-4-5", {{3, 4, 0}, {0, 0, -1}}, 5.0},
        {"about the origin, not the centre", {{10, 0, 0}, {11, 0, 0}}, 11.0},
        {"a NaN distance never raises it", {{NaN, 0, 0}, {0, 2, 0}}, 2.0},
        {"NaN after a real distance", {{0, 0, 3}, {0, NaN, 0}}, 3.0},
        {"only vertices at the origin", {{0, 0, 0}, {-0.0, 0, 0}}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modelsAllocStore();
        // A strip keeps all its vertices; a triangle list would drop these one- and two-vertex
        // leftovers and leave every radius at 0.
        Model* m = closeModel(PRIMITIVE_TRIANGLE_STRIP, c.positions);
        EXPECT_EQ(m->bound_radius, c.radius);
    }
}

TEST(ModelBuilder, BoundRadiusUsesDoublePositionsBeforeConversion) {
    modelsAllocStore();
    // 1 + 2^-40 is not a float: the staged position rounds to 1, the radius keeps it.
    const double x = 1.0 + std::ldexp(1.0, -40);
    // Exact equality holds although a square root is involved: x * x rounds to 1 + 2^-39 in
    // double, and its root rounds back to 1 + 2^-40.
    Model* m = closeModel(PRIMITIVE_TRIANGLE_STRIP, {{x, 0, 0}});
    EXPECT_EQ(m->bound_radius, x);
    EXPECT_EQ(temp[0].position[0], 1.0f);
}

TEST(ModelBuilder, StagedVertexIsTheWorkVertexInSinglePrecision) {
    modelsAllocStore();
    tempBeginModel(PRIMITIVE_TRIANGLE_STRIP);
    // 65535 is the largest texture coordinate, so it shows that the 16-bit values pass through
    // unchanged, while the positions are rounded to the nearest float.
    tempAddVertex(vec3{0.1, -2.5, 1e10}, 65535, 12345);
    tempCloseModel();
    const GpuVertex& v = temp[0];
    EXPECT_EQ(v.position[0], 0.1f);
    EXPECT_EQ(v.position[1], -2.5f);
    EXPECT_EQ(v.position[2], 1e10f);
    EXPECT_EQ(v.texpos[0], 65535);
    EXPECT_EQ(v.texpos[1], 12345);
}

TEST(ModelBuilder, WorkArrayDoublesWhenFull) {
    modelsAllocStore();
    tempBeginModel(PRIMITIVE_TRIANGLE_STRIP);
    for (int i = 0; i < 256; i++)
        tempAddVertex(vec3{static_cast<double>(i), 0, 0}, 0, 0);
    // Filling the array to its last slot does not grow it; the growth comes with the add that
    // finds no room.
    EXPECT_EQ(work_verts_capacity, 256);
    tempAddVertex(vec3{256, 0, 0}, 0, 0);
    EXPECT_EQ(work_verts_capacity, 512);
    Model* m = tempCloseModel();
    EXPECT_EQ(m->vertex_count, 257);
    EXPECT_EQ(work_verts_size, 0);
    EXPECT_EQ(work_verts_capacity, 512) << "the work array keeps what it has grown to";
    // Reading back all 257 vertices shows that none was lost when the work array grew, nor when
    // staging had to grow past its own 256.
    for (int i = 0; i < 257; i++)
        ASSERT_EQ(temp[i].position[0], static_cast<float>(i));
}

TEST(ModelBuilder, StagingGrowsBy4In1CloseOf600Vertices) {
    modelsAllocStore();
    ASSERT_EQ(temp_capacity, 256);
    tempBeginModel(PRIMITIVE_TRIANGLE_STRIP);
    for (int i = 0; i < 600; i++)
        tempAddVertex(vec3{static_cast<double>(i), 1, 2}, static_cast<uint16_t>(i), 0);
    Model* m = tempCloseModel();
    // One doubling gives 512, which is still short of 600, so a single close has to double twice
    // before it copies the vertices.
    EXPECT_EQ(temp_capacity, 1024);
    EXPECT_EQ(verts_in_temp, 600);
    EXPECT_EQ(m->vertex_count, 600);
    for (int i = 0; i < 600; i++) {
        ASSERT_EQ(temp[i].position[0], static_cast<float>(i)) << i;
        ASSERT_EQ(temp[i].texpos[0], i) << i;
    }
}

TEST(ModelBuilder, StagingGrowsOnlyWhenTheNextModelDoesNotFit) {
    modelsAllocStore();
    // 64 quads of 4 vertices fill the initial 256 exactly; the 65th needs 260 and forces the
    // doubling.
    std::vector<vec3> quad(4, vec3{1, 1, 1});
    for (int i = 0; i < 64; i++)
        closeModel(PRIMITIVE_TRIANGLE_STRIP, quad);
    EXPECT_EQ(verts_in_temp, 256);
    EXPECT_EQ(temp_capacity, 256) << "exactly full still fits";
    closeModel(PRIMITIVE_TRIANGLE_STRIP, quad);
    EXPECT_EQ(temp_capacity, 512);
}

TEST(ModelBuilder, AllocStoreStartsAnEmptyStoreWhateverCameBefore) {
    modelsAllocStore();
    closeModel(PRIMITIVE_TRIANGLES, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    verts_on_gpu = 380;
    tempBeginModel(PRIMITIVE_TRIANGLE_STRIP);
    tempAddVertex(vec3{1, 2, 3}, 0, 0);
    // The store is restarted in the middle of a model, with one work vertex pending, one triangle
    // staged and a non-zero uploaded count. Each would leak into the next model's contents or
    // first index if it survived.
    modelsAllocStore();
    EXPECT_EQ(working_model, nullptr);
    EXPECT_EQ(work_verts_size, 0);
    EXPECT_EQ(verts_in_temp, 0);
    EXPECT_EQ(verts_on_gpu, 0);
    EXPECT_EQ(temp_capacity, 256);
    EXPECT_EQ(work_verts_capacity, 256);
    EXPECT_EQ(closeModel(PRIMITIVE_TRIANGLE_STRIP, {{1, 0, 0}})->first, 0);
}

TEST(ModelBuilder, WorksEvenWhenTheArraysWereNeverAllocated) {
    // The state at process start, before modelsInit.
    temp = nullptr;
    temp_capacity = 0;
    work_verts = nullptr;
    work_verts_capacity = 0;
    work_verts_size = 0;
    verts_in_temp = 0;
    verts_on_gpu = 0;
    Model* m = closeModel(PRIMITIVE_TRIANGLES, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    EXPECT_EQ(m->vertex_count, 3);
    EXPECT_EQ(verts_in_temp, 3);
    // Doubling a capacity of 0 gives 0 again, so growth from nothing needs a starting size. Only
    // the lower bound is checked, which leaves that size open.
    EXPECT_GE(temp_capacity, 3);
    expectVec3(stagedNormal(2), vec3{0, 0, 1});
}

// ---- glyphs -----------------------------------------------------------------------------------

class Glyphs : public ::testing::Test {
  protected:
    void SetUp() override {
        // The order matters: the glyph builder packs texture coordinates from the atlas size and
        // stages into the store. Nothing is uploaded, so the glyph vertices can be read in temp
        // from index 0.
        useAtlasSize(512, 512);
        modelsAllocStore();
        modelsBuildGlyphs();
    }
};

TEST_F(Glyphs, AdvanceIsThreeQuartersOfTheGlyphSize) {
    // A cell is 12 texels wide and 16 high, and 12 / 16 = 0.75 is exact in binary, so no tolerance
    // is needed.
    EXPECT_EQ(char_advance, 0.75);
}

TEST_F(Glyphs, OnlyPrintableCodesHaveGlyphs) {
    for (int ch = 0; ch < 128; ch++) {
        SCOPED_TRACE(ch);
        if (ch >= 32 && ch <= 126)
            EXPECT_NE(ascii_chars[ch], nullptr);
        else
            EXPECT_EQ(ascii_chars[ch], nullptr);
    }
    // Codes 32 to 126 are 95 glyphs of 4 vertices each, which makes 380.
    EXPECT_EQ(verts_in_temp, 380);
}

TEST_F(Glyphs, EachGlyphIsAUnitSquareStripInCodeOrder) {
    for (int ch = 32; ch <= 126; ch++) {
        SCOPED_TRACE(ch);
        const Model* g = ascii_chars[ch];
        // Glyphs are staged in code order without gaps, so the range follows from the code alone:
        // 'A' is 65 and starts at 4 * 33 = 132.
        EXPECT_EQ(g->first, 4 * (ch - 32));
        EXPECT_EQ(g->vertex_count, 4);
        EXPECT_EQ(g->primitive, PRIMITIVE_TRIANGLE_STRIP);
        EXPECT_EQ(g->bound_radius, std::sqrt(2.0));
        // The strip runs down the left edge and then down the right one. The texture coordinates
        // must follow the same order, or the character would appear mirrored or turned.
        const float corners[4][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
        for (int v = 0; v < 4; v++) {
            const GpuVertex& gv = temp[g->first + v];
            EXPECT_EQ(gv.position[0], corners[v][0]);
            EXPECT_EQ(gv.position[1], corners[v][1]);
            EXPECT_EQ(gv.position[2], 0.0f);
            EXPECT_EQ(gv.normal[2], 1.0f);
        }
    }
}

TEST_F(Glyphs, TextureCoordinatesSpanTheCharactersCell) {
    struct Case {
        int ch;
        int s0, t0; // packed, top-left
    };
    // At 512 texels a side, one texel is 64 units. 'A' is cell 33, so column 33 % 16 = 1 and row
    // 33 / 16 = 2, giving s = 12 * 64 = 768 and t = 32 * 64 = 2048.
    const Case cases[] = {
        {' ', 0, 0},        {'/', 15 * 768, 0},       {'0', 0, 1024},
        {'A', 768, 2048},   {'~', 168 * 64, 80 * 64}, {'o', 15 * 768, 4 * 1024},
        {'p', 0, 5 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<char>(c.ch));
        const GpuVertex* v = &temp[ascii_chars[c.ch]->first];
        // One cell spans 12 * 64 = 768 units across and 16 * 64 = 1024 down.
        const int s1 = c.s0 + 768;
        const int t1 = c.t0 + 1024;
        const int expected[4][2] = {{c.s0, c.t0}, {c.s0, t1}, {s1, c.t0}, {s1, t1}};
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(v[k].texpos[0], expected[k][0]) << "vertex " << k;
            EXPECT_EQ(v[k].texpos[1], expected[k][1]) << "vertex " << k;
        }
    }
    // Every cell follows the 16-column grid of 12 x 16 texels.
    for (int ch = 32; ch <= 126; ch++) {
        const int k = ch - 32;
        const GpuVertex& v = temp[ascii_chars[ch]->first];
        EXPECT_EQ(v.texpos[0], 12 * (k % 16) * 64) << ch;
        EXPECT_EQ(v.texpos[1], 16 * (k / 16) * 64) << ch;
    }
}

TEST(HudQuad, TextureRectangleEndsWrapAt16Bits) {
    useAtlasSize(512, 512);
    modelsAllocStore();
    Model* q = modelsHudQuad(10, 20, 3, 4, 65000, 100, 1000, 65535);
    EXPECT_EQ(q->primitive, PRIMITIVE_TRIANGLE_STRIP);
    ASSERT_EQ(q->vertex_count, 4);
    const float pos[4][2] = {{10, 20}, {10, 24}, {13, 20}, {13, 24}};
    // The far ends are start plus size modulo 65536: 65000 + 1000 = 66000 becomes 464, and 100 +
    // 65535 = 65635 becomes 99. A size of 65535 therefore acts as -1.
    const int tex[4][2] = {{65000, 100}, {65000, 99}, {464, 100}, {464, 99}};
    for (int k = 0; k < 4; k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(temp[k].position[0], pos[k][0]);
        EXPECT_EQ(temp[k].position[1], pos[k][1]);
        EXPECT_EQ(temp[k].texpos[0], tex[k][0]);
        EXPECT_EQ(temp[k].texpos[1], tex[k][1]);
    }
    EXPECT_DOUBLE_EQ(q->bound_radius, std::sqrt(13.0 * 13.0 + 24.0 * 24.0));
}

// ---- clusters ---------------------------------------------------------------------------------

TEST(Cluster, TriangleCountComesFromTheFirstDraw) {
    struct Case {
        int first_draw;
        int32_t vertices;
    };
    // The count is the whole part of 16 * draw / 32767. A draw of 2047 gives 0.9995 and no
    // triangle, 2048 gives just over 1, and only the top draw 32767 reaches 16 triangles, or 48
    // vertices.
    const Case cases[] = {
        {0, 0}, {2047, 0}, {2048, 3}, {16384, 24}, {32766, 45}, {32767, 48},
    };
    useAtlasSize(512, 512);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first_draw);
        modelsAllocStore();
        util::seed(seedWithFirstDraw(c.first_draw));
        Model* m = modelsCluster();
        EXPECT_EQ(m->primitive, PRIMITIVE_TRIANGLES);
        EXPECT_EQ(m->vertex_count, c.vertices);
        if (c.vertices == 0) {
            EXPECT_EQ(m->bound_radius, 0.0);
        }
    }
}

TEST(Cluster, VerticesDrawTexturePositionInTheOrderTSXYZ) {
    useAtlasSize(512, 512);
    modelsAllocStore();
    const uint32_t seed = seedWithFirstDraw(20000); // 9 triangles
    util::seed(seed);
    // The cluster spends its first draw on the triangle count, so that value is skipped here to
    // line up with the first vertex.
    util::random();
    const double t = util::random();
    const double s = util::random();
    const double rx = util::random();
    const double ry = util::random();
    const double rz = util::random();

    // Seeding again replays the same draws inside modelsCluster, so the values read above are the
    // ones it uses.
    util::seed(seed);
    Model* m = modelsCluster();
    ASSERT_EQ(m->vertex_count, 27);
    const GpuVertex& v = temp[m->first];
    EXPECT_EQ(v.texpos[1], pixToTexY(t * 160.0));
    EXPECT_EQ(v.texpos[0], pixToTexX(s * 160.0 + 192.0));
    // rx + rx - 1 maps the range 0 to 1 onto -1 to 1, and the factor 128 makes that the half side
    // of the cube.
    EXPECT_EQ(v.position[0], static_cast<float>((rx + rx - 1.0) * 128.0));
    EXPECT_EQ(v.position[1], static_cast<float>((ry + ry - 1.0) * 128.0));
    EXPECT_EQ(v.position[2], static_cast<float>((rz + rz - 1.0) * 128.0));
}

TEST(Cluster, ManyClustersStayInsideTheNoisePatchAndTheCube) {
    useAtlasSize(512, 512);
    modelsAllocStore();
    util::seed(12345);
    int32_t staged = 0;
    int empty = 0;
    constexpr int CLUSTERS = 3000;
    for (int c = 0; c < CLUSTERS; c++) {
        Model* m = modelsCluster();
        // Nothing is submitted during the loop, so the running total of staged vertices is also
        // the next model's first index.
        ASSERT_EQ(m->first, staged);
        ASSERT_EQ(m->vertex_count % 3, 0);
        ASSERT_LE(m->vertex_count, 48);
        staged += m->vertex_count;
        if (m->vertex_count == 0)
            empty++;

        double farthest = 0.0;
        for (int32_t i = m->first; i < m->first + m->vertex_count; i++) {
            const GpuVertex& v = temp[i];
            // The patch covers texels 192 to 352 across and 0 to 160 down, at 64 units each: 12288
            // to 22528 and 0 to 10240. The lower bound of t needs no check because the value is
            // unsigned.
            ASSERT_GE(v.texpos[0], 12288);
            ASSERT_LE(v.texpos[0], 22528);
            ASSERT_LE(v.texpos[1], 10240);
            for (float p : v.position) {
                ASSERT_GE(p, -128.0f);
                ASSERT_LE(p, 128.0f);
            }
            farthest = std::fmax(farthest, std::sqrt(double(v.position[0]) * v.position[0] +
                                                     double(v.position[1]) * v.position[1] +
                                                     double(v.position[2]) * v.position[2]));
        }
        EXPECT_LE(m->bound_radius, 128.0 * std::sqrt(3.0));
        // The radius comes from double positions and this maximum from their float copies, so the
        // two agree only to within rounding.
        EXPECT_NEAR(m->bound_radius, farthest, 1e-4);

        // Flat normals: unit length and perpendicular to both edges of their triangle.
        for (int32_t i = m->first; i < m->first + m->vertex_count; i += 3) {
            const GpuVertex* tri = &temp[i];
            const vec3 n{tri[0].normal[0], tri[0].normal[1], tri[0].normal[2]};
            EXPECT_NEAR(vec3Length(n), 1.0, 1e-6);
            for (int k = 1; k < 3; k++) {
                EXPECT_EQ(tri[k].normal[0], tri[0].normal[0]);
                const vec3 edge{double(tri[k].position[0]) - tri[0].position[0],
                                double(tri[k].position[1]) - tri[0].position[1],
                                double(tri[k].position[2]) - tri[0].position[2]};
                // Dividing by the edge length leaves the cosine of the angle between normal and
                // edge, so one tolerance fits small and large triangles alike.
                EXPECT_NEAR(vec3DotProduct(n, edge) / vec3Length(edge), 0.0, 1e-4);
            }
        }
    }
    EXPECT_EQ(verts_in_temp, staged);
    // A sixteenth of all clusters have no triangles: 187.5 of 3000 expected.
    EXPECT_GT(empty, 120);
    // The standard deviation is about sqrt(3000 * 1/16 * 15/16) = 13.3, so both bounds lie about
    // five deviations from the expected count.
    EXPECT_LT(empty, 260);
}
