// Model builder internals: the staging area, the builder's steps and texture packing.
#pragma once

#include <cstdint>

#include "graph_models.h"
#include "vecmath.h"

// A vertex while its model is built, in double precision.
struct WorkVertex {
    vec3 position;
    vec3 normal;
    uint16_t texpos[2];
};

extern WorkVertex* work_verts; // the open model's vertices
extern int32_t work_verts_size;
extern int32_t work_verts_capacity;
extern Model* working_model;
extern GpuVertex* temp; // closed models waiting for the next upload
extern int32_t verts_in_temp;
extern int32_t temp_capacity;
extern int32_t verts_on_gpu; // vertices already in the buffer

void tempBeginModel(int32_t primitive);
void tempAddVertex(vec3 position, uint16_t s, uint16_t t);
Model* tempCloseModel();
uint16_t pixToTexX(double px);
uint16_t pixToTexY(double py);

// An empty store (nothing staged or uploaded) with fresh staging and work arrays of 256 entries
// each: the first step of modelsInit.
void modelsAllocStore();
// Builds the 95 glyph quads without uploading them: modelsInit minus the final modelsSubmit.
void modelsBuildGlyphs();
Model* modelsHudQuad(double x, double y, double w, double h, uint16_t s, uint16_t t, uint16_t ds,
                     uint16_t dt);
