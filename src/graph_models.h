// Models: the builder and shared vertex store, texture packing, glyph and cluster models.
#pragma once

#include <cstdint>

constexpr int32_t PRIMITIVE_TRIANGLES = 4;      // GL_TRIANGLES
constexpr int32_t PRIMITIVE_TRIANGLE_STRIP = 5; // GL_TRIANGLE_STRIP
constexpr int CLUSTER_MAX_TRIANGLES = 16;
constexpr double CLUSTER_HALF_SIZE = 128.0; // world units: vertices lie within +-128 per axis

struct Model {
    int32_t primitive; // PRIMITIVE_TRIANGLES or PRIMITIVE_TRIANGLE_STRIP
    int32_t first;     // first vertex in the shared buffer
    int32_t vertex_count;
    double bound_radius; // largest vertex distance from the model's origin
};

// One vertex of the shared buffer, in the layout the renderer's attributes read.
struct GpuVertex {
    float position[3];
    float normal[3];
    uint16_t texpos[2]; // units of 1/32768 of the atlas
};
static_assert(sizeof(GpuVertex) == 28, "GpuVertex is 28 bytes with no padding");

// Glyph of each character code, nullptr where there is none; the pen advance per glyph.
extern Model* ascii_chars[128];
extern double char_advance;

// Uploads every staged vertex behind those already in the bound GL_ARRAY_BUFFER.
void modelsSubmit();
// Allocates the store, builds the 95 glyph quads and uploads them. Always returns 0.
int modelsInit();
// Stages one random cluster of up to CLUSTER_MAX_TRIANGLES triangles.
Model* modelsCluster();
