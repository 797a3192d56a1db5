// Renderer internals: draw lists, uniform locations, the camera's matrices and planes, and the
// pure halves of the camera, culling, error and overlay code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graph_main.h"
#include "vecmath.h"

// ---- draw lists -------------------------------------------------------------------------------
constexpr int32_t DRAW_MODE_WORLD = 0;
constexpr int32_t DRAW_MODE_OVERLAY = 1;

struct DrawOp {
    float matrix[16]; // model-view, column-major
    int32_t mode;     // DRAW_MODE_WORLD or DRAW_MODE_OVERLAY
    int32_t primitive;
    int32_t first;
    int32_t vertex_count;
};
static_assert(sizeof(DrawOp) == 80, "DrawOp is 80 bytes");

// Aligned to a cache line: each thread appends to its own list on every queued draw, and lists
// sharing a line would make the threads contend for it.
struct alignas(64) DrawList {
    int32_t length;
    int32_t allocated;
    DrawOp* ops;
};

extern DrawList* draw_lists; // one per thread, indexed by thread number

void drawListInit(DrawList* list);
void drawListAddOp(DrawList* list, const mat4 matrix, int32_t mode, int32_t primitive,
                   int32_t first, int32_t vertex_count);
void mat4ToFloat(float out[16], const mat4 in);
// Allocates draw_lists for thread_count threads and initialises each (part of graphicsInit).
void graphicsInitDrawLists();

// ---- renderer state ---------------------------------------------------------------------------
extern int32_t uni_hud, uni_proj, uni_modview, uni_mode, uni_fardist, uni_lighting, uni_lightdir;

extern double aspect;        // framebuffer width / height
extern mat4 view_transform;  // world to eye, current frame
extern vec4 frust_planes[6]; // left, right, top, bottom, near, far; normalised
extern mat4 proj_transform;  // projection of the current frame
extern vec3 light_direction; // world +Y in eye coordinates, current frame

// The embedded atlas PNG.
extern const unsigned char texture_png[];
extern const std::size_t texture_png_size;

// ---- errors -----------------------------------------------------------------------------------
int checkShaderErrors(uint32_t shader);
const char* getStringFromGlError(int code);
// The loop of graphicsCheckErrors over any source of error codes (graphicsCheckErrors passes
// glGetError): one line per code until the source answers 0; 1 if any line was written.
int graphicsReportErrors(const char* name, uint32_t (*next_error)());

// ---- camera and culling -----------------------------------------------------------------------
// The overlay matrix of graphicsViewport: window pixels (y down) to clip space at depth 0.
void graphicsOverlayMatrix(mat4 out, int width, int height);
// The pure half of graphicsCamera: projection, view, frustum planes and light direction.
void graphicsCameraCompute(vec3 position, quat orientation, double fov, double near_dist,
                           double far_dist);
// 1 unless the sphere lies wholly outside one of the six (normalised) planes.
inline int sphereInPlanes(const vec4 planes[6], vec3 centre, double radius) {
    // All six planes are tested, with no branch per plane: when most clusters are out of view,
    // which plane rejects one is a coin toss the branch predictor loses, and a lost guess costs
    // more than the planes an early return would skip.
    const double limit = -radius;
    int inside = 1;
    for (int i = 0; i < 6; i++) {
        const vec4 p = planes[i];
        const double distance = ((p.x * centre.x + p.y * centre.y) + p.z * centre.z) + p.w;
        inside &= static_cast<int>(!(distance < limit));
    }
    return inside;
}

// ---- submission -------------------------------------------------------------------------------
// Model matrix of graphicsDrawModel: rotation from the (unnormalised) quaternion, then position.
inline void graphicsModelMatrix(mat4 out, vec3 position, quat q) {
    out[0] = 1.0 - 2.0 * (q.y * q.y + q.z * q.z);
    out[1] = 2.0 * (q.x * q.y + q.z * q.w);
    out[2] = 2.0 * (q.x * q.z - q.y * q.w);
    out[3] = 0.0;
    out[4] = 2.0 * (q.x * q.y - q.z * q.w);
    out[5] = 1.0 - 2.0 * (q.x * q.x + q.z * q.z);
    out[6] = 2.0 * (q.y * q.z + q.x * q.w);
    out[7] = 0.0;
    out[8] = 2.0 * (q.x * q.z + q.y * q.w);
    out[9] = 2.0 * (q.y * q.z - q.x * q.w);
    out[10] = 1.0 - 2.0 * (q.x * q.x + q.y * q.y);
    out[11] = 0.0;
    out[12] = position.x;
    out[13] = position.y;
    out[14] = position.z;
    out[15] = 1.0;
}
