// Renderer: GL set-up and shaders, error reporting, camera and culling, draw lists, submission.
#include "graph_main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>
#include <stb_image.h>

#include "graph_main_local.h"
#include "graph_models.h"
#include "growable.h"
#include "threads.h"

// ---- tunables ---------------------------------------------------------------------------------
constexpr int ATLAS_CHANNELS = 4;       // RGBA, 8 bits each
constexpr int SHADER_LOG_BYTES = 256;   // bytes of a shader's log that are reported
constexpr GLsizei VERTEX_STRIDE = 28;   // bytes per GpuVertex
constexpr intptr_t POSITION_OFFSET = 0; // bytes into a GpuVertex
constexpr intptr_t NORMAL_OFFSET = 12;  // bytes into a GpuVertex
constexpr intptr_t TEXPOS_OFFSET = 24;  // bytes into a GpuVertex
constexpr double OVERLAY_DEPTH = -1.0;  // clip z of every overlay vertex: window depth 0

static_assert(sizeof(GpuVertex) == VERTEX_STRIDE, "attribute layout follows GpuVertex");

// ---- state ------------------------------------------------------------------------------------
DrawList* draw_lists = nullptr;

int32_t uni_hud = -1, uni_proj = -1, uni_modview = -1, uni_mode = -1, uni_fardist = -1,
        uni_lighting = -1, uni_lightdir = -1;
int32_t tex_width = 0, tex_height = 0;

double aspect = 1.0;
mat4 view_transform = {};
vec4 frust_planes[6] = {};
mat4 proj_transform = {};
vec3 light_direction = {0.0, 0.0, 0.0};

// ---- shaders ----------------------------------------------------------------------------------

namespace {

// Overlay vertices are already in window pixels and only need the hud matrix; world vertices go
// through the model-view matrix and carry their eye-space position and normal to the fragment
// stage for lighting and fog.
const char* const vertex_shader_source = R"(#version 110
attribute vec3 position;
attribute vec3 normal;
attribute vec2 texpos;
varying vec3 v_viewpos;
varying vec3 v_normal;
varying vec2 v_texpos;
uniform mat4 hud;
uniform mat4 proj;
uniform mat4 modview;
uniform bool mode;
void main() {
    v_texpos = texpos / 32768.0;
    if (mode) {
        gl_Position = hud * modview * vec4(position, 1.0);
    } else {
        vec4 viewpos = modview * vec4(position, 1.0);
        v_viewpos = viewpos.xyz;
        v_normal = (modview * vec4(normal, 0.0)).xyz;
        gl_Position = proj * viewpos;
    }
}
)";

// The atlas and the framebuffer both hold sRGB-encoded values; light and fog are applied in
// linear light, so world colours are decoded first and encoded again at the end.
const char* const fragment_shader_source = R"(#version 110
varying vec3 v_viewpos;
varying vec3 v_normal;
varying vec2 v_texpos;
uniform sampler2D tex;
uniform vec3 lightdir;
uniform float fardist;
uniform bool lighting;
uniform bool mode;
vec3 lRGB(vec3 c);
vec3 sRGB(vec3 c);
void main() {
    vec4 col = texture2D(tex, v_texpos);
    if (col.a < 0.5)
        discard;
    if (mode) {
        gl_FragColor = vec4(col.rgb, 1.0);
    } else {
        col.rgb = lRGB(col.rgb);
        float light = 1.0;
        if (lighting) {
            vec3 norm = gl_FrontFacing ? normalize(v_normal) : normalize(-v_normal);
            vec3 light_dir = normalize(-lightdir);
            vec3 view_dir = normalize(-v_viewpos);
            vec3 reflect_dir = reflect(-light_dir, norm);
            light = 0.2 + 0.5 * max(dot(norm, light_dir), 0.0)
                  + pow(max(dot(view_dir, reflect_dir), 0.0), 32.0);
        }
        float fog = clamp((fardist - length(v_viewpos)) / 1024.0, 0.0, 1.0);
        gl_FragColor = vec4(sRGB(light * fog * col.rgb), 1.0);
    }
}
vec3 lRGB(vec3 c) {
    vec3 lo = c * (1.0 / 12.92);
    vec3 hi = pow((c + 0.055) * (1.0 / 1.055), vec3(2.4));
    return vec3(c.r < 0.04045 ? lo.r : hi.r,
                c.g < 0.04045 ? lo.g : hi.g,
                c.b < 0.04045 ? lo.b : hi.b);
}
vec3 sRGB(vec3 c) {
    vec3 lo = 12.92 * c;
    vec3 hi = 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055;
    return vec3(c.r < 0.0031308 ? lo.r : hi.r,
                c.g < 0.0031308 ? lo.g : hi.g,
                c.b < 0.0031308 ? lo.b : hi.b);
}
)";

} // namespace

// ---- errors -----------------------------------------------------------------------------------

// Only a shader that failed to compile is an error: drivers also write warnings into the log of a
// shader that compiled, and such a shader works.
int checkShaderErrors(uint32_t shader) {
    GLint compiled = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_TRUE)
        return 0;
    char log[SHADER_LOG_BYTES];
    log[0] = '\0';
    glGetShaderInfoLog(shader, SHADER_LOG_BYTES, nullptr, log);
    std::fprintf(stderr, "OpenGL Shader Error: %s\n", log);
    return 1;
}

const char* getStringFromGlError(int code) {
    static char txt[16];
    switch (code) {
    case GL_INVALID_ENUM:
        return "INVALID_ENUM";
    case GL_INVALID_VALUE:
        return "INVALID_VALUE";
    case GL_INVALID_OPERATION:
        return "INVALID_OPERATION";
    case GL_STACK_OVERFLOW:
        return "STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW:
        return "STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY:
        return "OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
        return "INVALID_FRAMEBUFFER_OPERATION";
    default:
        std::snprintf(txt, sizeof txt, "%d", code);
        return txt;
    }
}

int graphicsReportErrors(const char* name, uint32_t (*next_error)()) {
    int reported = 0;
    for (uint32_t code = next_error(); code != GL_NO_ERROR; code = next_error()) {
        std::fprintf(stderr, "OpenGL Error: %s at %s\n",
                     getStringFromGlError(static_cast<int>(code)), name);
        reported = 1;
    }
    return reported;
}

namespace {

uint32_t nextGlError() {
    return glGetError();
}

} // namespace

int graphicsCheckErrors(const char* name) {
    return graphicsReportErrors(name, nextGlError);
}

// ---- draw lists -------------------------------------------------------------------------------

void mat4ToFloat(float out[16], const mat4 in) {
    for (int i = 0; i < 16; i++)
        out[i] = static_cast<float>(in[i]);
}

void drawListInit(DrawList* list) {
    list->length = 0;
    list->ops = growableAlloc<DrawOp>(&list->allocated);
}

void drawListAddOp(DrawList* list, const mat4 matrix, int32_t mode, int32_t primitive,
                   int32_t first, int32_t vertex_count) {
    growableReserve(&list->ops, &list->allocated, list->length + 1);
    DrawOp* op = &list->ops[list->length++];
    mat4ToFloat(op->matrix, matrix);
    op->mode = mode;
    op->primitive = primitive;
    op->first = first;
    op->vertex_count = vertex_count;
}

void graphicsInitDrawLists() {
    // Array new honours DrawList's cache-line alignment.
    draw_lists = new DrawList[thread_count];
    for (int i = 0; i < thread_count; i++)
        drawListInit(&draw_lists[i]);
}

// ---- set-up -----------------------------------------------------------------------------------

namespace {

// The GL 2.0 entry points the renderer and the vertex store call. libepoxy resolves entry points
// lazily and aborts the process when one cannot be found, so before the first call they are
// asked for through the window library, which answers null without a current context.
const char* const required_entry_points[] = {
    "glGenBuffers",
    "glBindBuffer",
    "glBufferData",
    "glBufferSubData",
    "glGetBufferSubData",
    "glCreateShader",
    "glShaderSource",
    "glCompileShader",
    "glGetShaderiv",
    "glGetShaderInfoLog",
    "glCreateProgram",
    "glAttachShader",
    "glLinkProgram",
    "glUseProgram",
    "glGetAttribLocation",
    "glEnableVertexAttribArray",
    "glVertexAttribPointer",
    "glGetUniformLocation",
    "glUniform1i",
    "glUniform1f",
    "glUniform3f",
    "glUniformMatrix4fv",
    "glTexImage2D",
    "glTexParameteri",
    "glEnable",
    "glClearColor",
    "glClear",
    "glViewport",
    "glDrawArrays",
    "glGetError",
};

int graphicsLoadEntryPoints() {
    // The version first: a context older than OpenGL 2.0 is a failed set-up that says which
    // version it is. Some drivers hand out an address for every name even then, and libepoxy
    // would refuse the shader and buffer calls by aborting; others (Windows' WGL) have no address
    // for them. The version string is readable on every context.
    const int version = graphicsGlVersion();
    if (version < GRAPHICS_GL_VERSION_NEEDED) {
        char found[GRAPHICS_GL_VERSION_TEXT_BYTES];
        graphicsFormatGlVersion(found, sizeof found, version);
        std::fprintf(stderr, "OpenGL Error: version %s found, %d.%d needed\n", found,
                     GRAPHICS_GL_VERSION_NEEDED / 10, GRAPHICS_GL_VERSION_NEEDED % 10);
        return 1;
    }
    for (const char* name : required_entry_points) {
        if (glfwGetProcAddress(name) == nullptr)
            return 1;
    }
    return 0;
}

uint32_t graphicsCompileShader(GLenum type, const char* source) {
    const GLuint shader = glCreateShader(type);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

void graphicsAttribute(GLuint program, const char* name, GLint components, GLenum type,
                       intptr_t offset) {
    const GLint location = glGetAttribLocation(program, name);
    glEnableVertexAttribArray(static_cast<GLuint>(location));
    // OpenGL takes the offset into the bound vertex buffer in a pointer argument.
    // NOLINTNEXTLINE(performance-no-int-to-ptr)
    const void* buffer_offset = reinterpret_cast<const void*>(offset);
    glVertexAttribPointer(static_cast<GLuint>(location), components, type, GL_FALSE, VERTEX_STRIDE,
                          buffer_offset);
}

} // namespace

void graphicsFormatGlVersion(char* out, size_t size, int version) {
    if (version <= 0)
        std::snprintf(out, size, "unknown");
    else
        std::snprintf(out, size, "%d.%d", version / 10, version % 10);
}

int graphicsGlVersion() {
    return epoxy_gl_version();
}

int graphicsInit(int texture_mode, int lighting_mode) {
    if (graphicsLoadEntryPoints() != 0)
        return 1;

    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);

    const uint32_t vertex_shader = graphicsCompileShader(GL_VERTEX_SHADER, vertex_shader_source);
    if (checkShaderErrors(vertex_shader) != 0)
        return 1;
    const uint32_t fragment_shader =
        graphicsCompileShader(GL_FRAGMENT_SHADER, fragment_shader_source);
    if (checkShaderErrors(fragment_shader) != 0)
        return 1;

    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex_shader);
    glAttachShader(program, fragment_shader);
    glLinkProgram(program);
    glUseProgram(program);

    graphicsAttribute(program, "position", 3, GL_FLOAT, POSITION_OFFSET);
    graphicsAttribute(program, "normal", 3, GL_FLOAT, NORMAL_OFFSET);
    graphicsAttribute(program, "texpos", 2, GL_UNSIGNED_SHORT, TEXPOS_OFFSET);

    uni_hud = glGetUniformLocation(program, "hud");
    uni_proj = glGetUniformLocation(program, "proj");
    uni_modview = glGetUniformLocation(program, "modview");
    uni_mode = glGetUniformLocation(program, "mode");
    uni_fardist = glGetUniformLocation(program, "fardist");
    uni_lighting = glGetUniformLocation(program, "lighting");
    uni_lightdir = glGetUniformLocation(program, "lightdir");

    // No vertical flip: the image's top row is texture row 0, where t = 0 addresses it.
    int channels = 0;
    unsigned char* pixels =
        stbi_load_from_memory(texture_png, static_cast<int>(texture_png_size), &tex_width,
                              &tex_height, &channels, ATLAS_CHANNELS);
    if (pixels == nullptr) {
        // Texture packing divides by the atlas size, so a run without an atlas cannot go on.
        tex_width = 0;
        tex_height = 0;
        return 1;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, tex_width, tex_height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels);
    stbi_image_free(pixels);

    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // The texture has a single level, so only filters without mipmaps keep it complete.
    const GLint filter = texture_mode != 0 ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);

    glUniform1i(uni_lighting, lighting_mode);

    glEnable(GL_MULTISAMPLE);
    glEnable(GL_DEPTH_TEST);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);

    graphicsInitDrawLists();

    return graphicsCheckErrors("Init");
}

// ---- camera and culling -----------------------------------------------------------------------

void graphicsOverlayMatrix(mat4 out, int width, int height) {
    mat4Zero(out);
    out[0] = 2.0 / static_cast<double>(width);
    out[5] = -2.0 / static_cast<double>(height);
    out[12] = -1.0;
    out[13] = 1.0;
    out[14] = OVERLAY_DEPTH;
    out[15] = 1.0;
}

void graphicsViewport(int width, int height) {
    glViewport(0, 0, width, height);
    // A minimised window has no area: nothing is visible, and keeping the last aspect and
    // overlay matrix keeps them finite, so culling goes on working until the window returns.
    if (width <= 0 || height <= 0)
        return;
    aspect = static_cast<double>(width) / static_cast<double>(height);
    mat4 hud;
    graphicsOverlayMatrix(hud, width, height);
    float hud_f[16];
    mat4ToFloat(hud_f, hud);
    glUniformMatrix4fv(uni_hud, 1, GL_FALSE, hud_f);
}

void graphicsCameraCompute(vec3 position, quat orientation, double fov, double near_dist,
                           double far_dist) {
    mat4Perspective(proj_transform, fov, aspect, near_dist, far_dist);
    const vec3 forward = quatMultiplyVector(orientation, vec3{0.0, 0.0, -1.0});
    const vec3 up = quatMultiplyVector(orientation, vec3{0.0, 1.0, 0.0});
    mat4LookAt(view_transform, position, vec3Add(position, forward), up);

    mat4 clip;
    mat4MultiplyMatrix(clip, view_transform, proj_transform); // projection x view
    const vec4 r0 = mat4GetRow(clip, 0);
    const vec4 r1 = mat4GetRow(clip, 1);
    const vec4 r2 = mat4GetRow(clip, 2);
    const vec4 r3 = mat4GetRow(clip, 3);
    const vec4 planes[6] = {
        {r3.x + r0.x, r3.y + r0.y, r3.z + r0.z, r3.w + r0.w}, // left
        {r3.x - r0.x, r3.y - r0.y, r3.z - r0.z, r3.w - r0.w}, // right
        {r3.x - r1.x, r3.y - r1.y, r3.z - r1.z, r3.w - r1.w}, // top
        {r3.x + r1.x, r3.y + r1.y, r3.z + r1.z, r3.w + r1.w}, // bottom
        {r3.x + r2.x, r3.y + r2.y, r3.z + r2.z, r3.w + r2.w}, // near
        {r3.x - r2.x, r3.y - r2.y, r3.z - r2.z, r3.w - r2.w}, // far
    };
    // Normalised once per frame so each culling test compares a true distance with the radius.
    for (int i = 0; i < 6; i++) {
        const vec4 p = planes[i];
        frust_planes[i] = vec4Multiply(p, 1.0 / vec3Length(vec3{p.x, p.y, p.z}));
    }

    const vec4 l = mat4MultiplyVector(view_transform, vec4{0.0, 1.0, 0.0, 0.0});
    light_direction = vec3{l.x, l.y, l.z};
}

void graphicsCamera(vec3 position, quat orientation, double fov, double near_dist,
                    double far_dist) {
    graphicsCameraCompute(position, orientation, fov, near_dist, far_dist);
    float proj_f[16];
    mat4ToFloat(proj_f, proj_transform);
    glUniformMatrix4fv(uni_proj, 1, GL_FALSE, proj_f);
    glUniform1f(uni_fardist, static_cast<float>(far_dist));
    glUniform3f(uni_lightdir, static_cast<float>(light_direction.x),
                static_cast<float>(light_direction.y), static_cast<float>(light_direction.z));
}

int graphicsSphereInView(vec3 centre, double radius) {
    return sphereInPlanes(frust_planes, centre, radius);
}

double graphicsGetModelBoundRadius(const Model* model) {
    return model != nullptr ? model->bound_radius : 0.0;
}

// ---- submission -------------------------------------------------------------------------------

void graphicsDrawModel(int thread, vec3 position, const Model* model, quat orientation) {
    mat4 model_matrix;
    graphicsModelMatrix(model_matrix, position, orientation);
    mat4 modview;
    mat4MultiplyMatrix(modview, model_matrix, view_transform); // view x model
    drawListAddOp(&draw_lists[thread], modview, DRAW_MODE_WORLD, model->primitive, model->first,
                  model->vertex_count);
}

void graphicsDrawHudText(int thread, double x, double y, const char* text, double scale) {
    mat4 pen;
    mat4SetScale(pen, scale);
    pen[12] = x;
    pen[13] = y;
    pen[14] = 0.0;
    DrawList* list = &draw_lists[thread];
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c != 0; c++) {
        const Model* glyph = *c < 128 ? ascii_chars[*c] : nullptr;
        if (glyph == nullptr)
            continue; // no glyph, no advance
        drawListAddOp(list, pen, DRAW_MODE_OVERLAY, glyph->primitive, glyph->first,
                      glyph->vertex_count);
        pen[12] += char_advance * scale;
    }
}

void graphicsClear() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void graphicsDrawAll() {
    int32_t mode = DRAW_MODE_WORLD;
    glUniform1i(uni_mode, mode);
    for (int i = 0; i < thread_count; i++) {
        DrawList* list = &draw_lists[i];
        if (list->length == 0)
            continue;
        for (int32_t k = 0; k < list->length; k++) {
            const DrawOp* op = &list->ops[k];
            if (op->mode != mode) {
                mode = op->mode;
                glUniform1i(uni_mode, mode);
            }
            glUniformMatrix4fv(uni_modview, 1, GL_FALSE, op->matrix);
            glDrawArrays(static_cast<GLenum>(op->primitive), op->first, op->vertex_count);
        }
        list->length = 0;
    }
}
