// Tests of the renderer against the real GL driver: set-up, shaders, uploads and read-back.
#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ent_main.h"
#include "ent_main_local.h"
#include "gl_context.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "main.h"
#include "stderr_capture.h"
#include "threads.h"
#include "threads_local.h"
#include "util.h"
#include "util_local.h"

namespace {

// Odd sizes put the centre of the middle pixel exactly on the view axis.
constexpr int WIDTH = 65;  // pixels
constexpr int HEIGHT = 33; // pixels
constexpr double FOV = 1.5708;
constexpr double NEAR_DIST = 1.0;

struct Texel {
    uint8_t r, g, b, a;
};

// ---- the colour model, in double precision --------------------------------------------------

double toLinear(double c) {
    return c < 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double toEncoded(double c) {
    return c < 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The 8-bit world-mode output for an 8-bit texel channel scaled by light x fog in linear light.
int worldChannel(uint8_t texel, double factor) {
    const double out = toEncoded(factor * toLinear(texel / 255.0));
    return static_cast<int>(std::lround(std::clamp(out, 0.0, 1.0) * 255.0));
}

void expectColour(Rgba8 actual, int r, int g, int b, int tolerance) {
    EXPECT_NEAR(actual.r, r, tolerance);
    EXPECT_NEAR(actual.g, g, tolerance);
    EXPECT_NEAR(actual.b, b, tolerance);
}

bool isBlack(Rgba8 p) {
    return p.r == 0 && p.g == 0 && p.b == 0;
}

// The built-in atlas as the renderer decodes it.
struct Atlas {
    int width = 0, height = 0;
    std::vector<Texel> texels;
    Texel at(int x, int y) const { return texels[static_cast<std::size_t>(y * width + x)]; }
};

Atlas decodeAtlas() {
    Atlas atlas;
    int channels = 0;
    unsigned char* pixels = stbi_load_from_memory(texture_png, static_cast<int>(texture_png_size),
                                                  &atlas.width, &atlas.height, &channels, 4);
    if (pixels == nullptr)
        return atlas;
    const Texel* first = reinterpret_cast<const Texel*>(pixels);
    atlas.texels.assign(first, first + atlas.width * atlas.height);
    stbi_image_free(pixels);
    return atlas;
}

int currentProgram() {
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

std::vector<GpuVertex> readVertexBuffer(int32_t count) {
    std::vector<GpuVertex> out(static_cast<std::size_t>(count));
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count) * 28, out.data());
    return out;
}

GLint bufferSize() {
    GLint size = -1;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    return size;
}

void expectSameVertices(const GpuVertex* actual, const GpuVertex* expected, std::size_t count) {
    for (std::size_t i = 0; i < count; i++)
        ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(GpuVertex)), 0) << "vertex " << i;
}

// Replaces the atlas in the default texture object with a small texture of known texels.
void uploadTexels(const std::vector<Texel>& texels) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(texels.size()), 1, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, texels.data());
}

// Packed texture coordinate of the centre of texel i of n across.
uint16_t texelCentre(int i, int n) {
    return static_cast<uint16_t>(32768 * (2 * i + 1) / (2 * n));
}

class RendererGl : public GlContextTest {
  protected:
    RendererGl() {
        gl_width = WIDTH;
        gl_height = HEIGHT;
    }

    void TearDown() override {
        threadsShutdown();
        GlContextTest::TearDown();
    }

    // The renderer and the vertex store as start-up leaves them, glyphs uploaded.
    void startRenderer(int texture_mode, int lighting_mode, int threads = 1) {
        thread_count = threads;
        ASSERT_EQ(graphicsInit(texture_mode, lighting_mode), 0);
        modelsInit();
        graphicsViewport(gl_width, gl_height);
    }

    // A square world quad of the given half size around its origin with one texture coordinate.
    static Model* flatQuad(double half, uint16_t s, uint16_t t) {
        Model* m = modelsHudQuad(-half, -half, 2 * half, 2 * half, s, t, 0, 0);
        modelsSubmit();
        return m;
    }

    // An overlay op over the whole window with one texture coordinate.
    void queueOverlayFill(int thread, uint16_t s, uint16_t t) {
        Model* m = modelsHudQuad(0, 0, gl_width, gl_height, s, t, 0, 0);
        modelsSubmit();
        mat4 identity;
        mat4SetScale(identity, 1.0);
        drawListAddOp(&draw_lists[thread], identity, DRAW_MODE_OVERLAY, m->primitive, m->first,
                      m->vertex_count);
    }

    // Camera at the origin looking down -z.
    void levelCamera(double far_dist) {
        graphicsCamera(vec3{0, 0, 0}, quatIdentity(), FOV, NEAR_DIST, far_dist);
    }

    std::vector<Rgba8> drawFrame() {
        graphicsClear();
        graphicsDrawAll();
        return readFramebuffer();
    }

    Rgba8 centre(const std::vector<Rgba8>& frame) const {
        return frame[static_cast<std::size_t>((gl_height / 2) * gl_width + gl_width / 2)];
    }

    // The straight-line eye distance of the point on the plane z = -depth seen through the
    // centre of pixel (x, y).
    double eyeDistance(int x, int y, double depth) const {
        const double ndc_x = (x + 0.5) / gl_width * 2.0 - 1.0;
        const double ndc_y = 1.0 - (y + 0.5) / gl_height * 2.0;
        const double dx = ndc_x / proj_transform[0];
        const double dy = ndc_y / proj_transform[5];
        return depth * std::sqrt(dx * dx + dy * dy + 1.0);
    }
};

} // namespace

// ---- set-up -----------------------------------------------------------------------------------

TEST(RendererWithoutContext, InitFailsWhenNoEntryPointCanBeResolved) {
    // No current context: nothing resolves, and nothing may be called.
    draw_lists = nullptr;
    tex_width = 0;
    EXPECT_EQ(graphicsInit(1, 1), 1);
    EXPECT_EQ(draw_lists, nullptr);
    EXPECT_EQ(tex_width, 0);
}

TEST_F(RendererGl, InitFailsWithoutACurrentContext) {
    glfwMakeContextCurrent(nullptr);
    draw_lists = nullptr;
    EXPECT_EQ(graphicsInit(1, 1), 1);
    EXPECT_EQ(draw_lists, nullptr);
    glfwMakeContextCurrent(gl_window);
}

// OpenGL 2.0 at least, and exactly the version KORVANE_EXPECT_GL_VERSION names (major * 10 +
// minor) when the suite runs these cases on an older context than the driver's own, so that such
// a run cannot pass on a newer one.
TEST_F(RendererGl, ContextIsTheVersionTheRunAskedFor) {
    EXPECT_GE(epoxy_gl_version(), 20);
    EXPECT_TRUE(epoxy_is_desktop_gl());
    const char* expected = std::getenv("KORVANE_EXPECT_GL_VERSION");
    if (expected != nullptr) {
        EXPECT_EQ(epoxy_gl_version(), std::atoi(expected))
            << "GL_VERSION " << reinterpret_cast<const char*>(glGetString(GL_VERSION));
    }
}

TEST_F(RendererGl, BothShadersCompileAndInitReportsNothing) {
    StderrCapture capture;
    thread_count = 1;
    ASSERT_EQ(graphicsInit(1, 1), 0);
    EXPECT_EQ(capture.text(), "");

    const GLuint program = static_cast<GLuint>(currentProgram());
    ASSERT_NE(program, 0u);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    GLuint shaders[4] = {};
    GLsizei count = 0;
    glGetAttachedShaders(program, 4, &count, shaders);
    ASSERT_EQ(count, 2);
    GLint types[2] = {};
    for (int i = 0; i < 2; i++) {
        glGetShaderiv(shaders[i], GL_SHADER_TYPE, &types[i]);
        GLint compiled = GL_FALSE;
        glGetShaderiv(shaders[i], GL_COMPILE_STATUS, &compiled);
        EXPECT_EQ(compiled, GL_TRUE);
        EXPECT_EQ(checkShaderErrors(shaders[i]), 0);
    }
    EXPECT_EQ(types[0], GL_VERTEX_SHADER) << "the vertex shader is attached first";
    EXPECT_EQ(types[1], GL_FRAGMENT_SHADER);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererGl, InitBuildsTheFixedStateForEachSetting) {
    struct Case {
        int texture_mode, lighting_mode;
        GLint filter;
        GLint lighting;
    };
    const Case cases[] = {
        {0, 0, GL_NEAREST, 0},
        {1, 1, GL_LINEAR, 1},
        {2, 7, GL_LINEAR, 1},
        {-1, -1, GL_LINEAR, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "tex_mode " << c.texture_mode << ", light_mode " << c.lighting_mode);
        thread_count = 3;
        ASSERT_EQ(graphicsInit(c.texture_mode, c.lighting_mode), 0);
        const GLuint program = static_cast<GLuint>(currentProgram());

        // The atlas lives in the default texture object at its decoded size.
        EXPECT_EQ(tex_width, 512);
        EXPECT_EQ(tex_height, 512);
        GLint binding = -1, width = 0, height = 0, red_bits = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_RED_SIZE, &red_bits);
        EXPECT_EQ(binding, 0);
        EXPECT_EQ(width, 512);
        EXPECT_EQ(height, 512);
        EXPECT_EQ(red_bits, 8);

        GLint param = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &param);
        EXPECT_EQ(param, GL_CLAMP_TO_EDGE);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &param);
        EXPECT_EQ(param, GL_CLAMP_TO_EDGE);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &param);
        EXPECT_EQ(param, c.filter);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &param);
        EXPECT_EQ(param, c.filter);

        GLint lighting = -1;
        glGetUniformiv(program, uni_lighting, &lighting);
        EXPECT_EQ(lighting, c.lighting);

        EXPECT_TRUE(glIsEnabled(GL_MULTISAMPLE));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
        GLint depth_func = 0;
        glGetIntegerv(GL_DEPTH_FUNC, &depth_func);
        EXPECT_EQ(depth_func, GL_LESS);
        GLfloat clear[4] = {-1, -1, -1, -1};
        glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
        EXPECT_EQ(clear[0], 0.0f);
        EXPECT_EQ(clear[1], 0.0f);
        EXPECT_EQ(clear[2], 0.0f);
        EXPECT_EQ(clear[3], 1.0f);

        GLint array_buffer = 0;
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &array_buffer);
        EXPECT_NE(array_buffer, 0);

        // The 28-byte GpuVertex layout.
        struct Attribute {
            const char* name;
            GLint size;
            GLenum type;
            intptr_t offset;
        };
        const Attribute attributes[] = {
            {"position", 3, GL_FLOAT, 0},
            {"normal", 3, GL_FLOAT, 12},
            {"texpos", 2, GL_UNSIGNED_SHORT, 24},
        };
        for (const Attribute& a : attributes) {
            SCOPED_TRACE(a.name);
            const GLint location = glGetAttribLocation(program, a.name);
            ASSERT_GE(location, 0);
            const GLuint index = static_cast<GLuint>(location);
            GLint value = 0;
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &value);
            EXPECT_EQ(value, GL_TRUE);
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_SIZE, &value);
            EXPECT_EQ(value, a.size);
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_TYPE, &value);
            EXPECT_EQ(value, static_cast<GLint>(a.type));
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &value);
            EXPECT_EQ(value, 28);
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &value);
            EXPECT_EQ(value, GL_FALSE);
            glGetVertexAttribiv(index, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &value);
            EXPECT_EQ(value, array_buffer);
            void* pointer = nullptr;
            glGetVertexAttribPointerv(index, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
            EXPECT_EQ(reinterpret_cast<intptr_t>(pointer), a.offset);
        }

        const int32_t locations[] = {uni_hud,     uni_proj,     uni_modview, uni_mode,
                                     uni_fardist, uni_lighting, uni_lightdir};
        const char* names[] = {"hud", "proj", "modview", "mode", "fardist", "lighting", "lightdir"};
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(locations[i], glGetUniformLocation(program, names[i])) << names[i];
        for (int i = 0; i < 7; i++)
            EXPECT_GE(locations[i], 0) << names[i];

        ASSERT_NE(draw_lists, nullptr);
        for (int i = 0; i < thread_count; i++) {
            EXPECT_EQ(draw_lists[i].length, 0);
            EXPECT_EQ(draw_lists[i].allocated, 256);
        }
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(RendererGl, AtlasIsUploadedTopRowFirst) {
    thread_count = 1;
    ASSERT_EQ(graphicsInit(0, 0), 0);
    const Atlas atlas = decodeAtlas();
    ASSERT_EQ(atlas.width, 512);
    ASSERT_EQ(atlas.height, 512);
    std::vector<Texel> uploaded(512 * 512);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, uploaded.data());
    EXPECT_EQ(std::memcmp(uploaded.data(), atlas.texels.data(), uploaded.size() * 4), 0);
    // Row 0 of the texture is the top of the font grid: '!' has glyph pixels in its cell there.
    int lit = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 12; x < 24; x++)
            lit += uploaded[static_cast<std::size_t>(y * 512 + x)].a == 255;
    EXPECT_GT(lit, 0);
}

// ---- shader and error checks ------------------------------------------------------------------

TEST_F(RendererGl, ShaderCheckFailsOnlyWhenCompilationFailed) {
    // Mesa's shader cache skips compiling a source it has seen before, and a skipped compile
    // leaves no log: a comment unique to this run makes the warning case compile for real.
    const std::string unique =
        "// run " + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
        "\n";
    std::string many_errors = "#version 110\nvoid main() {\n";
    for (int i = 0; i < 40; i++)
        many_errors += "    undeclared_" + std::to_string(i) + " = 1.0;\n";
    many_errors += "    gl_FragColor = vec4(1.0);\n}\n";
    struct Case {
        const char* name;
        GLenum type;
        std::string source;
        int result;
        bool needs_log = false; // the case only means something if the log is not empty
    };
    const Case cases[] = {
        {"clean vertex shader", GL_VERTEX_SHADER,
         "#version 110\nattribute vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n", 0},
        {"compiled with a warning", GL_FRAGMENT_SHADER,
         "#version 110\n#extension GL_KORVANE_no_such_extension : warn\n" + unique +
             "void main() { gl_FragColor = vec4(1.0); }\n",
         0, true},
        {"syntax error", GL_FRAGMENT_SHADER, "#version 110\nvoid main() { gl_FragColor = ; }\n", 1},
        {"log longer than the buffer", GL_FRAGMENT_SHADER, many_errors, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GLuint shader = glCreateShader(c.type);
        const char* text = c.source.c_str();
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        char log[4096] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        if (c.needs_log) {
            ASSERT_NE(log[0], '\0') << "the driver no longer warns here; the case tests nothing";
        }

        StderrCapture capture;
        EXPECT_EQ(checkShaderErrors(shader), c.result);
        if (c.result == 0) {
            EXPECT_EQ(capture.text(), "");
        } else {
            const std::string reported = std::string(log).substr(0, 255);
            EXPECT_EQ(capture.text(), "OpenGL Shader Error: " + reported + "\n");
        }
        glDeleteShader(shader);
    }
}

TEST_F(RendererGl, ErrorCheckReportsThePendingErrorAndClearsIt) {
    thread_count = 1;
    ASSERT_EQ(graphicsInit(1, 0), 0);
    struct Case {
        const char* name;
        void (*provoke)();
        const char* line;
    };
    // This driver keeps one error flag, so one error is pending at a time; a sequence of
    // several codes is covered by the error report tests.
    const Case cases[] = {
        {"bad enum", [] { glEnable(0xFFFF); }, "OpenGL Error: INVALID_ENUM at Draw\n"},
        {"bad value", [] { glDrawArrays(GL_TRIANGLES, 0, -1); },
         "OpenGL Error: INVALID_VALUE at Draw\n"},
        {"not a program name", [] { glUseProgram(0xFFFFFF); },
         "OpenGL Error: INVALID_VALUE at Draw\n"},
        {"ending a query never begun", [] { glEndQuery(GL_PRIMITIVES_GENERATED); },
         "OpenGL Error: INVALID_OPERATION at Draw\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StderrCapture capture;
        EXPECT_EQ(graphicsCheckErrors("Draw"), 0);
        EXPECT_EQ(capture.text(), "");
        c.provoke();
        EXPECT_EQ(graphicsCheckErrors("Draw"), 1);
        EXPECT_EQ(capture.text(), c.line);
        EXPECT_EQ(graphicsCheckErrors("Draw"), 0);
        EXPECT_EQ(capture.text(), c.line) << "the error was cleared by the first check";
    }
}

TEST_F(RendererGl, InitReportsAnErrorRaisedDuringItAndFails) {
    thread_count = 1;
    glEnable(0xFFFF); // pending when set-up starts: the final check sees it
    StderrCapture capture;
    EXPECT_EQ(graphicsInit(0, 0), 1);
    EXPECT_EQ(capture.text(), "OpenGL Error: INVALID_ENUM at Init\n");
}

// ---- vertex store -----------------------------------------------------------------------------

TEST_F(RendererGl, LaterSubmitsKeepEarlierVerticesAtTheirIndices) {
    thread_count = 1;
    ASSERT_EQ(graphicsInit(0, 0), 0);
    GLint buffer = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);

    modelsAllocStore();
    modelsBuildGlyphs();
    const std::vector<GpuVertex> glyphs(temp, temp + verts_in_temp);
    ASSERT_EQ(glyphs.size(), 380u);
    modelsSubmit();
    EXPECT_EQ(verts_on_gpu, 380);
    EXPECT_EQ(verts_in_temp, 0);
    EXPECT_EQ(temp_capacity, 256);
    EXPECT_EQ(bufferSize(), 380 * 28);
    expectSameVertices(readVertexBuffer(380).data(), glyphs.data(), 380);

    util::seed(99);
    std::vector<Model*> clusters;
    for (int i = 0; i < 400; i++)
        clusters.push_back(modelsCluster());
    const std::vector<GpuVertex> batch(temp, temp + verts_in_temp);
    ASSERT_GT(batch.size(), 4096u) << "big enough to have grown the staging array";
    EXPECT_EQ(clusters.front()->first, 380);
    modelsSubmit();
    const int32_t total = 380 + static_cast<int32_t>(batch.size());
    EXPECT_EQ(verts_on_gpu, total);
    EXPECT_EQ(temp_capacity, 256) << "staging shrinks back after every upload";
    EXPECT_EQ(bufferSize(), total * 28);
    std::vector<GpuVertex> all = readVertexBuffer(total);
    expectSameVertices(all.data(), glyphs.data(), glyphs.size());
    expectSameVertices(all.data() + 380, batch.data(), batch.size());
    // The clusters' ranges follow one another from the end of the glyphs.
    for (std::size_t i = 1; i < clusters.size(); i++)
        ASSERT_EQ(clusters[i]->first, clusters[i - 1]->first + clusters[i - 1]->vertex_count);
    EXPECT_EQ(clusters.back()->first + clusters.back()->vertex_count, total);

    // A submit with nothing staged leaves the contents as they were.
    modelsSubmit();
    EXPECT_EQ(verts_on_gpu, total);
    EXPECT_EQ(bufferSize(), total * 28);
    all = readVertexBuffer(total);
    expectSameVertices(all.data(), glyphs.data(), glyphs.size());
    expectSameVertices(all.data() + 380, batch.data(), batch.size());

    GLint buffer_after = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer_after);
    EXPECT_EQ(buffer_after, buffer) << "the one buffer stays bound";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- overlay ----------------------------------------------------------------------------------

TEST_F(RendererGl, GlyphsLandOnTheirSquaresAsTheAtlasDrawsThem) {
    startRenderer(0, 1); // nearest texels: every window pixel shows one atlas texel
    const Atlas atlas = decodeAtlas();
    ASSERT_EQ(atlas.width, 512);
    const char* texts[] = {"A", "Hi~", " A", "a\tb", "\x80Q"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // Where each queued glyph is lit: a 16 x 16 square at (2 + 12n, 2) showing its 12 x 16
        // cell; a pixel lit by an earlier glyph stays lit.
        std::vector<bool> lit(static_cast<std::size_t>(WIDTH * HEIGHT), false);
        int n = 0;
        int lit_count = 0;
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
            if (*c < 32 || *c > 126)
                continue;
            const int k = *c - 32;
            for (int py = 0; py < 16; py++) {
                for (int px = 0; px < 16; px++) {
                    const int tx = 12 * (k % 16) + static_cast<int>((px + 0.5) * 12.0 / 16.0);
                    const int ty = 16 * (k / 16) + py;
                    if (atlas.at(tx, ty).a >= 128) {
                        lit[static_cast<std::size_t>((2 + py) * WIDTH + 2 + 12 * n + px)] = true;
                        lit_count++;
                    }
                }
            }
            n++;
        }
        ASSERT_GT(lit_count, 0);

        graphicsDrawHudText(0, 2, 2, text, 16);
        const std::vector<Rgba8> frame = drawFrame();
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                const Rgba8 p = frame[static_cast<std::size_t>(y * WIDTH + x)];
                if (lit[static_cast<std::size_t>(y * WIDTH + x)]) {
                    ASSERT_TRUE(p.r == 255 && p.g == 255 && p.b == 255)
                        << "pixel (" << x << ", " << y << ") should be white";
                } else {
                    ASSERT_TRUE(isBlack(p)) << "pixel (" << x << ", " << y << ") should be black";
                }
            }
        }
    }
}

TEST_F(RendererGl, FilteredGlyphStaysInsideItsSquare) {
    startRenderer(1, 1);
    graphicsDrawHudText(0, 2, 2, "A", 16);
    const std::vector<Rgba8> frame = drawFrame();
    int lit = 0;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            if (isBlack(frame[static_cast<std::size_t>(y * WIDTH + x)]))
                continue;
            lit++;
            EXPECT_TRUE(x >= 2 && x < 18 && y >= 2 && y < 18) << "(" << x << ", " << y << ")";
        }
    }
    EXPECT_GT(lit, 20);
}

TEST_F(RendererGl, OverlayStaysInFrontOfWorldDrawnAfterIt) {
    startRenderer(0, 0, 2);
    const Atlas atlas = decodeAtlas();
    // An opaque, coloured texel of the noise patch for the world quad.
    int noise_x = -1, noise_y = -1;
    for (int y = 0; y < 160 && noise_x < 0; y++) {
        for (int x = 192; x < 352; x++) {
            const Texel t = atlas.at(x, y);
            if (t.a >= 200 && t.r < 200 && t.r > 40) {
                noise_x = x;
                noise_y = y;
                break;
            }
        }
    }
    ASSERT_GE(noise_x, 0);
    const Texel world = atlas.at(noise_x, noise_y);
    Model* quad = flatQuad(1000, pixToTexX(noise_x + 0.5), pixToTexY(noise_y + 0.5));

    levelCamera(8192);
    graphicsDrawHudText(0, 2, 2, "A", 16);                       // list 0
    graphicsDrawModel(1, vec3{0, 0, -10}, quad, quatIdentity()); // list 1, after it
    const std::vector<Rgba8> frame = drawFrame();

    int glyph_pixels = 0;
    for (int y = 0; y < HEIGHT; y++) {
        for (int x = 0; x < WIDTH; x++) {
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            bool glyph = false;
            if (x >= 2 && x < 18 && y >= 2 && y < 18) {
                const int tx = 12 + static_cast<int>((x - 2 + 0.5) * 0.75);
                glyph = atlas.at(tx, 32 + y - 2).a >= 128;
            }
            const Rgba8 p = frame[static_cast<std::size_t>(y * WIDTH + x)];
            if (glyph) {
                glyph_pixels++;
                ASSERT_TRUE(p.r == 255 && p.g == 255 && p.b == 255);
            } else {
                expectColour(p, world.r, world.g, world.b, 1);
                if (HasFailure())
                    return;
            }
        }
    }
    EXPECT_GT(glyph_pixels, 0);
}

// ---- world shading ----------------------------------------------------------------------------

TEST_F(RendererGl, WorldColourWithoutLightOrFogIsTheTexelColour) {
    startRenderer(0, 0);
    // Values on both sides of the sRGB curve's linear segment (10.3 of 255) and at the ends.
    const std::vector<Texel> texels = {
        {0, 0, 0, 255},      {1, 2, 3, 255},       {10, 11, 12, 255},    {40, 80, 120, 255},
        {128, 64, 200, 255}, {201, 202, 203, 255}, {250, 251, 252, 255}, {255, 255, 255, 255},
    };
    uploadTexels(texels);
    const int n = static_cast<int>(texels.size());
    std::vector<Model*> quads;
    for (int i = 0; i < n; i++)
        quads.push_back(flatQuad(1000, texelCentre(i, n), 16384));
    levelCamera(8192); // the quad at 10 units is far nearer than fardist - 1024
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const Texel t = texels[static_cast<std::size_t>(i)];
        graphicsDrawModel(0, vec3{0, 0, -10}, quads[static_cast<std::size_t>(i)], quatIdentity());
        const Rgba8 world = centre(drawFrame());
        expectColour(world, t.r, t.g, t.b, 1);

        queueOverlayFill(0, texelCentre(i, n), 16384);
        const Rgba8 overlay = centre(drawFrame());
        EXPECT_EQ(overlay.r, t.r);
        EXPECT_EQ(overlay.g, t.g);
        EXPECT_EQ(overlay.b, t.b);
    }
}

TEST_F(RendererGl, FogFadesWorldColourToBlackByStraightLineDistance) {
    startRenderer(0, 0);
    const Texel texel{200, 120, 60, 255};
    uploadTexels({texel});
    constexpr double FAR_DIST = 4096.0;
    struct Case {
        const char* name;
        double depth; // of the plane facing the camera
    };
    const Case cases[] = {
        {"centre unfogged, edges beyond fardist", 2500.0},
        {"centre at fardist - 512", FAR_DIST - 512.0},
        {"centre inside the fog band", 3300.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model* quad = flatQuad(4.0 * c.depth, 16384, 16384);
        levelCamera(FAR_DIST);
        graphicsDrawModel(0, vec3{0, 0, -c.depth}, quad, quatIdentity());
        const std::vector<Rgba8> frame = drawFrame();
        int beyond = 0;
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                const double distance = eyeDistance(x, y, c.depth);
                const double fog = std::clamp((FAR_DIST - distance) / 1024.0, 0.0, 1.0);
                const Rgba8 p = frame[static_cast<std::size_t>(y * WIDTH + x)];
                SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ") at " << distance);
                if (distance >= FAR_DIST) {
                    beyond++;
                    ASSERT_TRUE(isBlack(p)); // nearer than the far plane, yet fully fogged
                } else {
                    expectColour(p, worldChannel(texel.r, fog), worldChannel(texel.g, fog),
                                 worldChannel(texel.b, fog), 2);
                    if (HasFailure())
                        return;
                }
            }
        }
        if (c.depth == 2500.0) {
            EXPECT_GT(beyond, 0) << "the frame must reach beyond fardist to test it";
        }
    }
    // The centre pixel looks straight down the axis: at fardist - 512 the linear colour halves.
    Model* quad = flatQuad(4.0 * 3584.0, 16384, 16384);
    levelCamera(FAR_DIST);
    graphicsDrawModel(0, vec3{0, 0, -3584.0}, quad, quatIdentity());
    const Rgba8 half = centre(drawFrame());
    expectColour(half, worldChannel(texel.r, 0.5), worldChannel(texel.g, 0.5),
                 worldChannel(texel.b, 0.5), 1);
}

TEST_F(RendererGl, LightingUsesTheNormalOfTheSideFacingTheViewer) {
    startRenderer(0, 1);
    const Texel texel{100, 60, 30, 255};
    uploadTexels({texel});
    constexpr double S = 0.70710678118654752440;
    constexpr double W = 200.0;     // half size of the tilted square
    constexpr double DEPTH = 20.0;  // of the square's centre, straight ahead
    constexpr double MARGIN = 10.0; // pixels this close to the square's edge are not checked
    struct Case {
        const char* name;
        vec3 v;       // second axis of the square; the first is +x; x cross v faces the viewer
        bool reverse; // wound clockwise as seen by the viewer: its back faces the camera
    };
    // The light shines along world -y. The square turned down toward the viewer gets the
    // diffuse term 0.5 x cos 45 and, around the view axis, the specular highlight; the one
    // turned up gets only the ambient 0.2. Either way the side the viewer sees is lit, whatever
    // the winding.
    const Case cases[] = {
        {"facing down, front side", {0, S, S}, false},
        {"facing down, back side", {0, S, S}, true},
        {"facing up, front side", {0, S, -S}, false},
        {"facing up, back side", {0, S, -S}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const vec3 u{W, 0, 0};
        const vec3 v = vec3Multiply(c.v, W);
        const vec3 p0 = vec3Subtract(vec3Multiply(u, -1), v);
        const vec3 p1 = vec3Subtract(u, v);
        const vec3 p2 = vec3Add(u, v);
        const vec3 p3 = vec3Add(vec3Multiply(u, -1), v);
        tempBeginModel(PRIMITIVE_TRIANGLES);
        const vec3 order[6] = {p0, c.reverse ? p2 : p1, c.reverse ? p1 : p2,
                               p0, c.reverse ? p3 : p2, c.reverse ? p2 : p3};
        for (const vec3& p : order)
            tempAddVertex(p, 16384, 16384);
        Model* square = tempCloseModel();
        modelsSubmit();

        levelCamera(8192);
        graphicsDrawModel(0, vec3{0, 0, -DEPTH}, square, quatIdentity());
        const std::vector<Rgba8> frame = drawFrame();

        // The shader's lighting, per pixel, in double precision.
        const vec3 normal = vec3CrossProduct(vec3{1, 0, 0}, c.v); // the side facing the viewer
        const vec3 to_light{0, -1, 0};                            // normalize(-lightdir)
        const vec3 incident = vec3Multiply(to_light, -1.0);
        const vec3 reflected =
            vec3Subtract(incident, vec3Multiply(normal, 2.0 * vec3DotProduct(normal, incident)));
        const vec3 centre_point{0, 0, -DEPTH};
        int checked = 0;
        for (int y = 0; y < HEIGHT; y++) {
            for (int x = 0; x < WIDTH; x++) {
                const vec3 ray{((x + 0.5) / WIDTH * 2.0 - 1.0) / proj_transform[0],
                               (1.0 - (y + 0.5) / HEIGHT * 2.0) / proj_transform[5], -1.0};
                const double along = vec3DotProduct(normal, ray);
                if (along >= -1e-3)
                    continue; // grazing: the square is seen edge-on or not at all
                const vec3 hit = vec3Multiply(ray, vec3DotProduct(normal, centre_point) / along);
                const vec3 local = vec3Subtract(hit, centre_point);
                if (std::fabs(local.x) > W - MARGIN ||
                    std::fabs(vec3DotProduct(local, c.v)) > W - MARGIN || -hit.z < 2.0 ||
                    vec3Length(hit) > 8192.0 - 1024.0)
                    continue;
                const vec3 to_eye = vec3Normalize(vec3Multiply(hit, -1.0));
                const double light =
                    0.2 + 0.5 * std::max(vec3DotProduct(normal, to_light), 0.0) +
                    std::pow(std::max(vec3DotProduct(to_eye, reflected), 0.0), 32.0);
                const Rgba8 p = frame[static_cast<std::size_t>(y * WIDTH + x)];
                SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ") light " << light);
                expectColour(p, worldChannel(texel.r, light), worldChannel(texel.g, light),
                             worldChannel(texel.b, light), 2);
                if (HasFailure())
                    return;
                checked++;
            }
        }
        EXPECT_GT(checked, WIDTH * HEIGHT / 3);
    }
}

TEST_F(RendererGl, TexelsBelowHalfAlphaAreDiscardedInBothModesAndWriteNoDepth) {
    startRenderer(0, 0);
    // Float texels hold alpha 0.5 exactly, which 8-bit texels cannot.
    const float texels[5][4] = {
        {0.8f, 0.4f, 0.2f, 0.49f}, {0.8f, 0.4f, 0.2f, 0.4999f}, {0.8f, 0.4f, 0.2f, 0.5f},
        {0.8f, 0.4f, 0.2f, 1.0f},  {0.0f, 1.0f, 0.0f, 1.0f}, // opaque green backdrop
    };
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, 5, 1, 0, GL_RGBA, GL_FLOAT, texels);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    const bool drawn[4] = {false, false, true, true};
    Model* backdrop = flatQuad(1000, texelCentre(4, 5), 16384);
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(testing::Message() << "alpha " << texels[i][3]);
        Model* front = flatQuad(1000, texelCentre(i, 5), 16384);
        const int r = drawn[i] ? 204 : 0;
        const int g = drawn[i] ? 102 : 255;
        const int b = drawn[i] ? 51 : 0;

        // World: the nearer quad is drawn first; where it is discarded the backdrop shows.
        levelCamera(8192);
        graphicsDrawModel(0, vec3{0, 0, -10}, front, quatIdentity());
        graphicsDrawModel(0, vec3{0, 0, -20}, backdrop, quatIdentity());
        expectColour(centre(drawFrame()), r, g, b, 1);

        // Overlay, drawn before the world backdrop.
        queueOverlayFill(0, texelCentre(i, 5), 16384);
        graphicsDrawModel(0, vec3{0, 0, -20}, backdrop, quatIdentity());
        expectColour(centre(drawFrame()), r, g, b, 1);
    }
}

// ---- submission -------------------------------------------------------------------------------

class PrimitiveCounter {
  public:
    PrimitiveCounter() {
        glGenQueries(1, &query_);
        glBeginQuery(GL_PRIMITIVES_GENERATED, query_);
    }
    GLuint finish() {
        glEndQuery(GL_PRIMITIVES_GENERATED);
        GLuint count = 0;
        glGetQueryObjectuiv(query_, GL_QUERY_RESULT, &count);
        glDeleteQueries(1, &query_);
        return count;
    }

  private:
    GLuint query_ = 0;
};

TEST_F(RendererGl, FrameWithoutOperationsSendsWorldModeAndDrawsNothing) {
    startRenderer(0, 0, 3);
    const GLint program = currentProgram();
    glUniform1i(uni_mode, 1);
    PrimitiveCounter counter;
    graphicsClear();
    graphicsDrawAll();
    EXPECT_EQ(counter.finish(), 0u);
    GLint mode = -1;
    glGetUniformiv(static_cast<GLuint>(program), uni_mode, &mode);
    EXPECT_EQ(mode, 0);
    for (const Rgba8& p : readFramebuffer())
        ASSERT_TRUE(isBlack(p));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(RendererGl, SubmissionDrawsEveryListSkippingEmptyOnesAndEmptiesThem) {
    startRenderer(0, 0, 4);
    const Atlas atlas = decodeAtlas();
    // Opaque noise texel for the world quads.
    int nx = 192, ny = 0;
    while (atlas.at(nx, ny).a < 200)
        nx++;
    Model* quad = flatQuad(1000, pixToTexX(nx + 0.5), pixToTexY(ny + 0.5));
    levelCamera(8192);
    graphicsDrawModel(0, vec3{0, 0, -10}, quad, quatIdentity());
    graphicsDrawHudText(0, 2, 2, "AB", 16);
    // list 1 stays empty
    graphicsDrawModel(2, vec3{0, 0, -12}, quad, quatIdentity());
    graphicsDrawModel(2, vec3{0, 0, -14}, quad, quatIdentity());
    graphicsDrawModel(3, vec3{0, 0, -16}, quad, quatIdentity());

    PrimitiveCounter counter;
    graphicsClear();
    graphicsDrawAll();
    EXPECT_EQ(counter.finish(), 2u * 6u) << "four world quads and two glyph quads";
    for (int i = 0; i < thread_count; i++) {
        EXPECT_EQ(draw_lists[i].length, 0) << i;
        EXPECT_EQ(draw_lists[i].allocated, 256) << i;
    }
    GLint mode = -1;
    glGetUniformiv(static_cast<GLuint>(currentProgram()), uni_mode, &mode);
    EXPECT_EQ(mode, 0) << "the world operations after the overlay switched back";

    // The emptied lists draw nothing in the next frame.
    PrimitiveCounter second;
    graphicsClear();
    graphicsDrawAll();
    EXPECT_EQ(second.finish(), 0u);
}

namespace {

// The calls the submission makes, recorded on the way to the driver: the loader's entry points
// are swapped for recorders that pass every call on, so the driver still draws.
struct SubmitCall {
    char kind;       // 'U' mode uniform, 'M' model-view matrix, 'D' draw
    int value;       // U: the mode; M: the matrix count; D: the first vertex
    int count;       // M: the transpose flag; D: the vertex count
    float translate; // M: the matrix's x translation, to tell the operations apart
};
std::vector<SubmitCall>* submit_calls = nullptr;
GLint recorded_mode_location = -1;
decltype(epoxy_glUniform1i) real_uniform1i = nullptr;
decltype(epoxy_glUniformMatrix4fv) real_uniform_matrix4fv = nullptr;
decltype(epoxy_glDrawArrays) real_draw_arrays = nullptr;

void GLAPIENTRY recordUniform1i(GLint location, GLint v0) {
    if (location == recorded_mode_location)
        submit_calls->push_back({'U', v0, 0, 0.0f});
    real_uniform1i(location, v0);
}
void GLAPIENTRY recordUniformMatrix4fv(GLint location, GLsizei count, GLboolean transpose,
                                       const GLfloat* value) {
    submit_calls->push_back({'M', count, transpose, value[12]});
    real_uniform_matrix4fv(location, count, transpose, value);
}
void GLAPIENTRY recordDrawArrays(GLenum mode, GLint first, GLsizei count) {
    submit_calls->push_back({'D', first, count, 0.0f});
    real_draw_arrays(mode, first, count);
}

} // namespace

// The mode goes out once at the start and then only where it changes, also where it carries
// over from one list to the next; an empty list makes no call at all.
TEST_F(RendererGl, SubmissionSendsTheModeOnlyWhereItChangesAcrossLists) {
    startRenderer(0, 0, 3);
    Model* quad = flatQuad(1000, 0, 0);
    levelCamera(8192);
    graphicsDrawModel(0, vec3{1, 0, -10}, quad, quatIdentity());
    graphicsDrawHudText(0, 2, 2, "A", 16);
    // list 1 stays empty; list 2 starts in the overlay mode that list 0 ended in
    graphicsDrawHudText(2, 40, 2, "B", 16);
    graphicsDrawModel(2, vec3{3, 0, -10}, quad, quatIdentity());
    const Model* glyph_a = ascii_chars[static_cast<int>('A')];
    const Model* glyph_b = ascii_chars[static_cast<int>('B')];
    ASSERT_NE(glyph_a, nullptr);
    ASSERT_NE(glyph_b, nullptr);

    // The loader resolves an entry point at its first call and then writes the resolved address
    // over the pointer, which would drop a recorder put there before: call each once first.
    glDrawArrays(GL_TRIANGLES, 0, 0);
    glUniform1i(uni_mode, 0);
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    glUniformMatrix4fv(uni_modview, 1, GL_FALSE, identity);

    std::vector<SubmitCall> calls;
    submit_calls = &calls;
    recorded_mode_location = uni_mode;
    real_uniform1i = epoxy_glUniform1i;
    real_uniform_matrix4fv = epoxy_glUniformMatrix4fv;
    real_draw_arrays = epoxy_glDrawArrays;
    epoxy_glUniform1i = recordUniform1i;
    epoxy_glUniformMatrix4fv = recordUniformMatrix4fv;
    epoxy_glDrawArrays = recordDrawArrays;
    graphicsDrawAll();
    epoxy_glUniform1i = real_uniform1i;
    epoxy_glUniformMatrix4fv = real_uniform_matrix4fv;
    epoxy_glDrawArrays = real_draw_arrays;
    submit_calls = nullptr;

    // The world matrices carry view x model, here a plain translation: x 1 and x 3.
    const std::vector<SubmitCall> expected = {
        {'U', 0, 0, 0.0f},
        {'M', 1, GL_FALSE, 1.0f},
        {'D', quad->first, quad->vertex_count, 0.0f},
        {'U', 1, 0, 0.0f},
        {'M', 1, GL_FALSE, 2.0f},
        {'D', glyph_a->first, glyph_a->vertex_count, 0.0f},
        {'M', 1, GL_FALSE, 40.0f},
        {'D', glyph_b->first, glyph_b->vertex_count, 0.0f},
        {'U', 0, 0, 0.0f},
        {'M', 1, GL_FALSE, 3.0f},
        {'D', quad->first, quad->vertex_count, 0.0f},
    };
    ASSERT_EQ(calls.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(calls[i].kind, expected[i].kind) << "call " << i;
        EXPECT_EQ(calls[i].value, expected[i].value) << "call " << i;
        EXPECT_EQ(calls[i].count, expected[i].count) << "call " << i;
        EXPECT_FLOAT_EQ(calls[i].translate, expected[i].translate) << "call " << i;
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A frame's draw: every thread of the pool queues the visible clusters of its own slice into its
// own list, the overlay line goes behind the world draws of list 0, and only then is the frame
// cleared and every list submitted. Submission empties the lists but keeps their storage, so
// what was queued is read from the storage, marked beforehand to show where the queueing ended.
TEST_F(RendererGl, FrameDrawQueuesEachSliceOnItsThreadAndTheOverlayLastOnList0) {
    ASSERT_EQ(threadsInit(3), 0);
    startRenderer(0, 0, 3);
    entitiesInitStore();
    // Seven clusters over three threads: slices [0, 2), [2, 5) and [5, 7). Those behind the
    // camera are culled (list -1); the others lie right of and below the first glyph.
    struct Placed {
        vec3 position;
        int list;
    };
    const Placed world[] = {
        {{-300, -200, -2000}, 0}, {{0, 0, 2000}, -1}, {{600, -300, -2000}, 1},
        {{900, -400, -2500}, 1},  {{0, 0, 2500}, -1}, {{0, 0, 3000}, -1},
        {{1200, -200, -3000}, 2},
    };
    util::seed(5);
    std::vector<const Model*> models;
    for (const Placed& p : world) {
        Model* model = modelsCluster();
        KindData kind{};
        kind.cluster.spin_axis = vec3{0, 0, 1};
        createEntity(-1, ENTITY_CLUSTER, p.position, vec3Zero(), kind, model);
        models.push_back(model);
    }
    modelsSubmit();
    levelCamera(8192);
    const char* text = "Hi 7";
    std::snprintf(debug_txt, sizeof debug_txt, "%s", text);
    for (int t = 0; t < thread_count; t++) {
        for (int32_t k = 0; k < draw_lists[t].allocated; k++)
            draw_lists[t].ops[k].mode = -1;
    }

    PrimitiveCounter counter;
    threadsDraw();
    const GLuint drawn = counter.finish();

    GLuint expected_primitives = 0;
    for (int t = 0; t < thread_count; t++) {
        SCOPED_TRACE(testing::Message() << "list " << t);
        EXPECT_EQ(draw_lists[t].length, 0) << "submitted";
        const DrawOp* ops = draw_lists[t].ops;
        int k = 0;
        for (std::size_t i = 0; i < models.size(); i++) {
            if (world[i].list != t)
                continue;
            ASSERT_EQ(ops[k].mode, DRAW_MODE_WORLD) << "op " << k << ", cluster " << i;
            EXPECT_EQ(ops[k].first, models[i]->first) << "op " << k << ", cluster " << i;
            EXPECT_EQ(ops[k].vertex_count, models[i]->vertex_count) << "op " << k;
            expected_primitives += static_cast<GLuint>(models[i]->vertex_count / 3);
            k++;
        }
        ASSERT_GT(k, 0) << "every slice holds a visible cluster";
        for (int n = 0; t == 0 && text[n] != '\0'; n++, k++) {
            ASSERT_EQ(ops[k].mode, DRAW_MODE_OVERLAY) << "glyph " << n;
            EXPECT_EQ(ops[k].first, 4 * (text[n] - 32)) << "glyph " << n;
            EXPECT_EQ(ops[k].matrix[12], 2.0f + 12.0f * static_cast<float>(n)) << "glyph " << n;
            EXPECT_EQ(ops[k].matrix[13], 2.0f) << "glyph " << n;
            expected_primitives += 2;
        }
        EXPECT_EQ(ops[k].mode, -1) << "nothing queued after op " << k - 1;
    }
    EXPECT_EQ(drawn, expected_primitives);

    // Cleared before the lists were drawn: the first glyph shows in the frame.
    const std::vector<Rgba8> frame = readFramebuffer();
    int white = 0;
    for (int y = 2; y < 18; y++) {
        for (int x = 2; x < 18; x++) {
            const Rgba8 p = frame[static_cast<std::size_t>(y * WIDTH + x)];
            white += p.r == 255 && p.g == 255 && p.b == 255;
        }
    }
    EXPECT_GT(white, 20);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// ---- camera uniforms --------------------------------------------------------------------------

TEST_F(RendererGl, ViewportSetsAspectAndOverlayMatrixAndKeepsThemWhenEmpty) {
    thread_count = 1;
    ASSERT_EQ(graphicsInit(0, 0), 0);
    const GLuint program = static_cast<GLuint>(currentProgram());
    graphicsViewport(800, 600);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 800);
    EXPECT_EQ(viewport[3], 600);
    EXPECT_EQ(aspect, 800.0 / 600.0);
    mat4 hud;
    graphicsOverlayMatrix(hud, 800, 600);
    float sent[16] = {};
    glGetUniformfv(program, uni_hud, sent);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(sent[i], static_cast<float>(hud[i])) << i;

    // A minimised window: the viewport empties, the last aspect and overlay matrix stay.
    graphicsViewport(0, 0);
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 0);
    EXPECT_EQ(viewport[3], 0);
    EXPECT_EQ(aspect, 800.0 / 600.0);
    glGetUniformfv(program, uni_hud, sent);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(sent[i], static_cast<float>(hud[i])) << i;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    graphicsViewport(WIDTH, HEIGHT);
    EXPECT_EQ(aspect, double(WIDTH) / HEIGHT);
}

TEST_F(RendererGl, CameraSendsProjectionFarDistanceAndLightDirection) {
    thread_count = 1;
    ASSERT_EQ(graphicsInit(0, 1), 0);
    graphicsViewport(WIDTH, HEIGHT);
    const GLuint program = static_cast<GLuint>(currentProgram());
    const quat turned = quatAddRotation(quatRotate(vec3{0, 1, 0}, 0.7), vec3{1, 0, 0}, -0.3);
    for (double far_dist : {2048.0, 65536.0}) {
        SCOPED_TRACE(far_dist);
        graphicsCamera(vec3{10, 20, 30}, turned, FOV, NEAR_DIST, far_dist);
        float proj[16] = {};
        glGetUniformfv(program, uni_proj, proj);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(proj[i], static_cast<float>(proj_transform[i])) << i;
        float fardist = 0;
        glGetUniformfv(program, uni_fardist, &fardist);
        EXPECT_EQ(fardist, static_cast<float>(far_dist));
        float light[3] = {};
        glGetUniformfv(program, uni_lightdir, light);
        EXPECT_EQ(light[0], static_cast<float>(light_direction.x));
        EXPECT_EQ(light[1], static_cast<float>(light_direction.y));
        EXPECT_EQ(light[2], static_cast<float>(light_direction.z));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
