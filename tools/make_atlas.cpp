// Development tool that draws the texture atlas (font grid and noise patch) and writes it as PNG.
//
// Usage: make_atlas OUTPUT.png
// The output is reproducible: the noise comes from a fixed seed, the glyphs from atlas_font.h.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stb_image_write.h"

#include "atlas_font.h"

// ---- layout -----------------------------------------------------------------------------------
constexpr int ATLAS_SIZE = 512;    // width and height, texels
constexpr int CELL_WIDTH = 12;     // font cell width, texels
constexpr int CELL_HEIGHT = 16;    // font cell height, texels
constexpr int GRID_COLUMNS = 16;   // font cells per grid row
constexpr int NOISE_LEFT = 192;    // first column of the noise patch, texels
constexpr int NOISE_TOP = 0;       // first row of the noise patch, texels
constexpr int NOISE_SIZE = 160;    // width and height of the noise patch, texels
constexpr int GLYPH_MAX_WIDTH = 8; // data columns of every glyph but '>', texels

// Transparent texels keep this colour so that linear filtering blends glyph edges into it.
constexpr uint8_t CLEAR_RED = 71;
constexpr uint8_t CLEAR_GREEN = 112;
constexpr uint8_t CLEAR_BLUE = 76;

// ---- noise ------------------------------------------------------------------------------------
// Fixed so the output never changes. Chosen by a search of nearby seeds (steps of 0x100 from
// 0x4b6f7276616e6501) for exactly 12,694 texels that pass the alpha test and exactly 392 fully
// transparent ones; of the ten such seeds found, this one has the alpha mean nearest 127.
constexpr uint64_t NOISE_SEED = 0x4b6f727661896001ull;
// Alpha is drawn evenly from NOISE_ALPHA_DRAW_LOW..NOISE_ALPHA_DRAW_HIGH and clamped to
// 0..NOISE_ALPHA_MAX: about 1.5 % of texels end up at 0, 49.6 % at 128 or more (the share the
// shader's alpha test keeps), and the mean lands near 127.
constexpr int NOISE_ALPHA_DRAW_LOW = -3;   // alpha units
constexpr int NOISE_ALPHA_DRAW_HIGH = 256; // alpha units
constexpr int NOISE_ALPHA_MAX = 239;       // alpha units
// Each colour channel is NOISE_COLOUR_LOW + NOISE_COLOUR_SPAN * u^NOISE_COLOUR_SKEW for an even
// u in [0, 1): the values cover 30..236 and the slight skew pulls the mean from 133 to 128.
constexpr double NOISE_COLOUR_LOW = 30.0;   // channel units
constexpr double NOISE_COLOUR_SPAN = 206.0; // channel units
constexpr double NOISE_COLOUR_SKEW = 1.1;   // exponent, no unit

// splitmix64: small, well mixed, and identical on every platform, unlike the standard
// library's distributions.
static uint64_t noise_state = NOISE_SEED;

static uint64_t noiseNext() {
    noise_state += 0x9e3779b97f4a7c15ull;
    uint64_t z = noise_state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

// An even draw from [0, 1).
static double noiseUnit() {
    return static_cast<double>(noiseNext() >> 11) * 0x1p-53;
}

// An even draw from low..high inclusive.
static int noiseRange(int low, int high) {
    return low + static_cast<int>(noiseUnit() * static_cast<double>(high - low + 1));
}

static uint8_t noiseChannel() {
    double value = NOISE_COLOUR_LOW + NOISE_COLOUR_SPAN * std::pow(noiseUnit(), NOISE_COLOUR_SKEW);
    return static_cast<uint8_t>(std::lround(value));
}

// ---- drawing ----------------------------------------------------------------------------------
static std::vector<uint8_t> atlas_pixels;

static void atlasSet(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    uint8_t* texel = &atlas_pixels[(static_cast<size_t>(y) * ATLAS_SIZE + x) * 4];
    texel[0] = r;
    texel[1] = g;
    texel[2] = b;
    texel[3] = a;
}

static void atlasClear() {
    atlas_pixels.assign(static_cast<size_t>(ATLAS_SIZE) * ATLAS_SIZE * 4, 0);
    for (int y = 0; y < ATLAS_SIZE; y++) {
        for (int x = 0; x < ATLAS_SIZE; x++) {
            atlasSet(x, y, CLEAR_RED, CLEAR_GREEN, CLEAR_BLUE, 0);
        }
    }
}

// Checks the font table before anything is drawn, so a mistyped glyph stops the tool instead of
// silently producing a wrong atlas.
static int atlasCheckFont() {
    for (int k = 0; k < FONT_GLYPH_COUNT; k++) {
        const FontGlyph& glyph = font_glyphs[k];
        if (glyph.code != FONT_FIRST_CODE + k) {
            std::fprintf(stderr, "make_atlas: glyph %d holds code %d\n", k, glyph.code);
            return 1;
        }
        size_t width = glyph.code == '>' ? GLYPH_MAX_WIDTH + 1 : GLYPH_MAX_WIDTH;
        for (int row = 0; row < FONT_GLYPH_ROWS; row++) {
            const char* text = glyph.rows[row];
            if (text == nullptr || std::strlen(text) != width || std::strspn(text, ".#") != width) {
                std::fprintf(stderr, "make_atlas: glyph '%c' row %d is malformed\n", glyph.code,
                             row);
                return 1;
            }
        }
    }
    return 0;
}

static void atlasDrawFont() {
    for (int k = 0; k < FONT_GLYPH_COUNT; k++) {
        int cell_x = CELL_WIDTH * (k % GRID_COLUMNS);
        int cell_y = CELL_HEIGHT * (k / GRID_COLUMNS);
        for (int row = 0; row < FONT_GLYPH_ROWS; row++) {
            const char* text = font_glyphs[k].rows[row];
            for (int col = 0; text[col] != '\0'; col++) {
                if (text[col] == '#') {
                    atlasSet(cell_x + FONT_GLYPH_LEFT + col, cell_y + FONT_GLYPH_TOP + row, 255,
                             255, 255, 255);
                }
            }
        }
    }
}

static void atlasDrawNoise() {
    for (int y = NOISE_TOP; y < NOISE_TOP + NOISE_SIZE; y++) {
        for (int x = NOISE_LEFT; x < NOISE_LEFT + NOISE_SIZE; x++) {
            int alpha = noiseRange(NOISE_ALPHA_DRAW_LOW, NOISE_ALPHA_DRAW_HIGH);
            alpha = alpha < 0 ? 0 : alpha > NOISE_ALPHA_MAX ? NOISE_ALPHA_MAX : alpha;
            // The colour is always drawn, so the sequence does not depend on the alpha.
            uint8_t r = noiseChannel();
            uint8_t g = noiseChannel();
            uint8_t b = noiseChannel();
            if (alpha == 0) {
                atlasSet(x, y, CLEAR_RED, CLEAR_GREEN, CLEAR_BLUE, 0);
            } else {
                atlasSet(x, y, r, g, b, static_cast<uint8_t>(alpha));
            }
        }
    }
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_atlas OUTPUT.png\n");
        return 2;
    }
    if (atlasCheckFont() != 0) {
        return 1;
    }
    atlasClear();
    atlasDrawFont();
    atlasDrawNoise();
    if (stbi_write_png(argv[1], ATLAS_SIZE, ATLAS_SIZE, 4, atlas_pixels.data(), ATLAS_SIZE * 4) ==
        0) {
        std::fprintf(stderr, "make_atlas: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
