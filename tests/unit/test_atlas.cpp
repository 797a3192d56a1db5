// Tests of the embedded texture atlas: size, regions, font cells and noise statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stb_image.h"

#include "graph_main.h"
#include "graph_main_local.h"

#include "../../tools/atlas_font.h"

namespace {

constexpr int ATLAS_SIZE = 512;  // texels
constexpr int CELL_WIDTH = 12;   // texels
constexpr int CELL_HEIGHT = 16;  // texels
constexpr int GRID_COLUMNS = 16; // cells per row
constexpr int GRID_ROWS = 6;     // cell rows
constexpr int NOISE_LEFT = 192;  // texels
constexpr int NOISE_TOP = 0;     // texels
constexpr int NOISE_SIZE = 160;  // texels
constexpr int CLEAR_RED = 71;
constexpr int CLEAR_GREEN = 112;
constexpr int CLEAR_BLUE = 76;

struct Texel {
    int r, g, b, a;
};

// The atlas exactly as the renderer sees it: the embedded bytes decoded to RGBA.
struct Atlas {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;

    Texel at(int x, int y) const {
        const uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2], p[3]};
    }
};

const Atlas& decodedAtlas() {
    static Atlas atlas = [] {
        Atlas decoded;
        int channels = 0;
        unsigned char* data = stbi_load_from_memory(texture_png, static_cast<int>(texture_png_size),
                                                    &decoded.width, &decoded.height, &channels, 4);
        if (data != nullptr) {
            decoded.pixels.assign(data,
                                  data + static_cast<size_t>(decoded.width) * decoded.height * 4);
            stbi_image_free(data);
        }
        return decoded;
    }();
    return atlas;
}

bool inFontGrid(int x, int y) {
    return x < CELL_WIDTH * GRID_COLUMNS && y < CELL_HEIGHT * GRID_ROWS;
}

bool inNoisePatch(int x, int y) {
    return x >= NOISE_LEFT && x < NOISE_LEFT + NOISE_SIZE && y >= NOISE_TOP &&
           y < NOISE_TOP + NOISE_SIZE;
}

bool isClear(Texel t) {
    return t.a == 0 && t.r == CLEAR_RED && t.g == CLEAR_GREEN && t.b == CLEAR_BLUE;
}

bool isGlyphPixel(Texel t) {
    return t.r == 255 && t.g == 255 && t.b == 255 && t.a == 255;
}

// Top-left texel of the cell of code ch (32..126), or of cell index k in general.
int cellX(int k) {
    return CELL_WIDTH * (k % GRID_COLUMNS);
}
int cellY(int k) {
    return CELL_HEIGHT * (k / GRID_COLUMNS);
}

// The cell as a string of '#' and '.', row by row: a comparable fingerprint of the glyph.
std::string cellPattern(const Atlas& atlas, int k) {
    std::string pattern;
    for (int y = 0; y < CELL_HEIGHT; y++) {
        for (int x = 0; x < CELL_WIDTH; x++) {
            pattern += isGlyphPixel(atlas.at(cellX(k) + x, cellY(k) + y)) ? '#' : '.';
        }
    }
    return pattern;
}

struct Bounds {
    int count = 0;
    int min_col = CELL_WIDTH, max_col = -1, min_row = CELL_HEIGHT, max_row = -1;
};

Bounds cellBounds(const Atlas& atlas, int k) {
    Bounds bounds;
    for (int y = 0; y < CELL_HEIGHT; y++) {
        for (int x = 0; x < CELL_WIDTH; x++) {
            if (atlas.at(cellX(k) + x, cellY(k) + y).a != 0) {
                bounds.count++;
                bounds.min_col = std::min(bounds.min_col, x);
                bounds.max_col = std::max(bounds.max_col, x);
                bounds.min_row = std::min(bounds.min_row, y);
                bounds.max_row = std::max(bounds.max_row, y);
            }
        }
    }
    return bounds;
}

class AtlasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(decodedAtlas().width, ATLAS_SIZE) << "the embedded PNG did not decode";
        ASSERT_EQ(decodedAtlas().height, ATLAS_SIZE);
    }
    const Atlas& atlas = decodedAtlas();
};

TEST(AtlasDecode, EmbeddedPngDecodesTo512By512) {
    ASSERT_GT(texture_png_size, 8u);
    EXPECT_EQ(std::memcmp(texture_png, "\x89PNG\r\n\x1a\n", 8), 0);
    int width = 0, height = 0, channels = 0;
    unsigned char* data = stbi_load_from_memory(texture_png, static_cast<int>(texture_png_size),
                                                &width, &height, &channels, 4);
    ASSERT_NE(data, nullptr) << stbi_failure_reason();
    stbi_image_free(data);
    EXPECT_EQ(width, 512);
    EXPECT_EQ(height, 512);
}

TEST_F(AtlasTest, OriginAndEverythingOutsideTheRegionsIsClear) {
    EXPECT_TRUE(isClear(atlas.at(0, 0)));
    int offenders = 0;
    for (int y = 0; y < ATLAS_SIZE; y++) {
        for (int x = 0; x < ATLAS_SIZE; x++) {
            if (!inFontGrid(x, y) && !inNoisePatch(x, y) && !isClear(atlas.at(x, y))) {
                if (offenders++ < 5) {
                    ADD_FAILURE() << "texel (" << x << ", " << y << ") is not clear";
                }
            }
        }
    }
    EXPECT_EQ(offenders, 0);
}

// Linear filtering blends neighbours into glyph edges and noise, so every transparent texel,
// wherever it lies, must carry the one clear colour.
TEST_F(AtlasTest, EveryTransparentTexelStoresTheClearColour) {
    int transparent = 0, wrong = 0;
    for (int y = 0; y < ATLAS_SIZE; y++) {
        for (int x = 0; x < ATLAS_SIZE; x++) {
            Texel t = atlas.at(x, y);
            if (t.a == 0) {
                transparent++;
                wrong += isClear(t) ? 0 : 1;
            }
        }
    }
    EXPECT_GT(transparent, ATLAS_SIZE * ATLAS_SIZE / 2);
    EXPECT_EQ(wrong, 0);
}

TEST_F(AtlasTest, FontGridHoldsOnlyOpaqueWhiteAndClearTexels) {
    int glyph_pixels = 0, other = 0;
    for (int y = 0; y < CELL_HEIGHT * GRID_ROWS; y++) {
        for (int x = 0; x < CELL_WIDTH * GRID_COLUMNS; x++) {
            Texel t = atlas.at(x, y);
            if (isGlyphPixel(t)) {
                glyph_pixels++;
            } else if (!isClear(t)) {
                other++;
            }
        }
    }
    EXPECT_GT(glyph_pixels, 94 * 3); // every visible glyph has a few pixels at least
    EXPECT_EQ(other, 0);
}

TEST_F(AtlasTest, SpaceAndTheUnusedCellAreEmpty) {
    const struct {
        const char* name;
        int k;
    } cases[] = {{"space", ' ' - 32}, {"16th cell of row 6", 5 * GRID_COLUMNS + 15}};
    for (const auto& c : cases) {
        EXPECT_EQ(cellBounds(atlas, c.k).count, 0) << c.name;
    }
}

// Every glyph stays inside columns 2..10 and rows 1..13 of its cell; letters and digits stay
// inside columns 2..9 (only '>' reaches column 10); capitals and digits fill rows 1..13.
TEST_F(AtlasTest, GlyphsStayInsideTheirCellLimits) {
    for (int ch = 33; ch <= 126; ch++) {
        SCOPED_TRACE(std::string("glyph '") + static_cast<char>(ch) + "'");
        Bounds b = cellBounds(atlas, ch - 32);
        ASSERT_GT(b.count, 0);
        EXPECT_GE(b.min_col, 2);
        EXPECT_LE(b.max_col, ch == '>' ? 10 : 9);
        EXPECT_GE(b.min_row, 1);
        EXPECT_LE(b.max_row, 13);
        if (std::isupper(ch) || std::isdigit(ch)) {
            EXPECT_EQ(b.min_row, 1);
            EXPECT_EQ(b.max_row, 13);
        }
    }
    EXPECT_EQ(cellBounds(atlas, '>' - 32).max_col, 10);
}

// Text is read back from screenshots by matching cells against the atlas, which only works if
// no two glyphs look the same.
TEST_F(AtlasTest, AllGlyphsArePairwiseDistinct) {
    std::vector<std::string> patterns;
    for (int ch = 32; ch <= 126; ch++) {
        patterns.push_back(cellPattern(atlas, ch - 32));
    }
    for (size_t i = 0; i < patterns.size(); i++) {
        for (size_t j = i + 1; j < patterns.size(); j++) {
            EXPECT_NE(patterns[i], patterns[j]) << "'" << static_cast<char>(32 + i) << "' and '"
                                                << static_cast<char>(32 + j) << "' are identical";
        }
    }
}

// The committed PNG must be the one the generator's font table draws; a stale atlas after an
// edit of the font would otherwise go unnoticed. Cells are addressed as the glyph models do.
TEST_F(AtlasTest, FontCellsMatchTheGeneratorsGlyphTable) {
    for (int k = 0; k < FONT_GLYPH_COUNT; k++) {
        const FontGlyph& glyph = font_glyphs[k];
        ASSERT_EQ(glyph.code, 32 + k);
        std::string expected(CELL_WIDTH * CELL_HEIGHT, '.');
        for (int row = 0; row < FONT_GLYPH_ROWS; row++) {
            for (int col = 0; glyph.rows[row][col] != '\0'; col++) {
                if (glyph.rows[row][col] == '#') {
                    expected[(FONT_GLYPH_TOP + row) * CELL_WIDTH + FONT_GLYPH_LEFT + col] = '#';
                }
            }
        }
        EXPECT_EQ(cellPattern(atlas, k), expected)
            << "cell of '" << glyph.code << "' at (" << cellX(k) << ", " << cellY(k) << ")";
    }
    // Two fixed addresses: 'A' is the second cell of the third row, '~' the fifteenth of the sixth.
    EXPECT_EQ(cellX('A' - 32), 12);
    EXPECT_EQ(cellY('A' - 32), 32);
    EXPECT_EQ(cellX('~' - 32), 168);
    EXPECT_EQ(cellY('~' - 32), 80);
}

struct NoiseStats {
    int texels = 0;
    int alpha_zero = 0, alpha_pass = 0, alpha_max = 0;
    double alpha_sum = 0;
    int quarter[4] = {0, 0, 0, 0}; // alpha counts in 0..59, 60..119, 120..179, 180..239
    int equal_right = 0, equal_below = 0;
    int coloured = 0; // texels with alpha above 0, whose colour is random
    int channel_min[3] = {255, 255, 255}, channel_max[3] = {0, 0, 0};
    double channel_sum[3] = {0, 0, 0};
};

NoiseStats measureNoise(const Atlas& atlas) {
    NoiseStats s;
    auto same = [](Texel a, Texel b) {
        return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
    };
    for (int y = NOISE_TOP; y < NOISE_TOP + NOISE_SIZE; y++) {
        for (int x = NOISE_LEFT; x < NOISE_LEFT + NOISE_SIZE; x++) {
            Texel t = atlas.at(x, y);
            s.texels++;
            s.alpha_sum += t.a;
            s.alpha_zero += t.a == 0;
            s.alpha_pass += t.a >= 128;
            s.alpha_max = std::max(s.alpha_max, t.a);
            s.quarter[std::min(t.a / 60, 3)]++;
            if (x + 1 < NOISE_LEFT + NOISE_SIZE) {
                s.equal_right += same(t, atlas.at(x + 1, y));
            }
            if (y + 1 < NOISE_TOP + NOISE_SIZE) {
                s.equal_below += same(t, atlas.at(x, y + 1));
            }
            if (t.a > 0) {
                s.coloured++;
                int channel[3] = {t.r, t.g, t.b};
                for (int c = 0; c < 3; c++) {
                    s.channel_min[c] = std::min(s.channel_min[c], channel[c]);
                    s.channel_max[c] = std::max(s.channel_max[c], channel[c]);
                    s.channel_sum[c] += channel[c];
                }
            }
        }
    }
    return s;
}

TEST_F(AtlasTest, NoiseAlphaSpreadsEvenlyAndHalfPassesTheAlphaTest) {
    NoiseStats s = measureNoise(atlas);
    ASSERT_EQ(s.texels, 25600);
    // 49.6 % pass the shader's alpha test and 1.5 % are fully transparent, exactly these counts.
    EXPECT_EQ(s.alpha_pass, 12694);
    EXPECT_EQ(s.alpha_zero, 392);
    double mean = s.alpha_sum / s.texels;
    EXPECT_NEAR(mean, 127.0, 1.0);
    EXPECT_LE(s.alpha_max, 239);
    EXPECT_GE(s.alpha_max, 230);
    for (int q = 0; q < 4; q++) {
        EXPECT_GT(s.quarter[q], s.texels * 18 / 100) << "alpha quarter " << q;
        EXPECT_LT(s.quarter[q], s.texels * 32 / 100) << "alpha quarter " << q;
    }
}

TEST_F(AtlasTest, NoiseTexelsAreUnrelatedToTheirNeighbours) {
    NoiseStats s = measureNoise(atlas);
    EXPECT_LT(s.equal_right, s.texels / 100);
    EXPECT_LT(s.equal_below, s.texels / 100);
}

TEST_F(AtlasTest, NoiseColoursSpreadOverMidRange) {
    NoiseStats s = measureNoise(atlas);
    ASSERT_GT(s.coloured, s.texels * 9 / 10);
    const char* names[3] = {"red", "green", "blue"};
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE(names[c]);
        EXPECT_GE(s.channel_min[c], 25);
        EXPECT_LE(s.channel_min[c], 35);
        EXPECT_GE(s.channel_max[c], 230);
        EXPECT_LE(s.channel_max[c], 240);
        EXPECT_NEAR(s.channel_sum[c] / s.coloured, 128.0, 4.0);
    }
}

} // namespace
