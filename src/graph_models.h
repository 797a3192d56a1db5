// Models: the builder and shared vertex store, texture packing, glyph and cluster models.
#pragma once

#include <cstdint>

#include "vecmath.h"

constexpr int32_t PRIMITIVE_TRIANGLES = 4;      // GL_TRIANGLES
constexpr int32_t PRIMITIVE_TRIANGLE_STRIP = 5; // GL_TRIANGLE_STRIP
constexpr int32_t MODEL_STORE_START_VERTS = 256;
constexpr int CLUSTER_MAX_TRIANGLES = 16;
constexpr double CLUSTER_HALF_SIZE = 128.0; // world units: vertices lie within +-128 per axis

struct Model {
    int32_t primitive; // PRIMITIVE_TRIANGLES or PRIMITIVE_TRIANGLE_STRIP
    int32_t first;     // first vertex in the shared buffer
    int32_t vertex_count;
    double bound_radius; // largest vertex distance from the model's origin
};

struct GpuVertex {
    float position[3];
    float normal[3];
    uint16_t texpos[2]; // units of 1/32768 of the atlas
};
static_assert(sizeof(GpuVertex) == 28, "GpuVertex is 28 bytes with no padding");

struct WorkVertex {
    vec3 position;
    vec3 normal;
    uint16_t texpos[2];
};

extern WorkVertex* work_verts;
extern int32_t work_verts_size;
extern int32_t work_verts_capacity;
extern Model* working_model;
extern GpuVertex* temp;
extern int32_t verts_in_temp;
extern int32_t temp_capacity;
extern int32_t verts_on_gpu;

extern Model* ascii_chars[128];
extern double char_advance;

void tempBeginModel(int32_t primitive);
void tempAddVertex(vec3 position, uint16_t s, uint16_t t);
Model* tempCloseModel();
// Uploads every staged vertex behind those already in the bound GL_ARRAY_BUFFER.
void modelsSubmit();
uint16_t pixToTexX(double px);
uint16_t pixToTexY(double py);

// Allocates the staging and work arrays (256 entries each): the first step of modelsInit.
void modelsAllocStore();
// Builds the 95 glyph quads without uploading them: modelsInit minus the final modelsSubmit.
void modelsBuildGlyphs();
// modelsAllocStore, modelsBuildGlyphs, modelsSubmit. Always returns 0.
int modelsInit();
Model* modelsHudQuad(double x, double y, double w, double h, uint16_t s, uint16_t t, uint16_t ds,
                     uint16_t dt);
Model* modelsCluster();
