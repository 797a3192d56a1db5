// Models: the builder and shared vertex store, texture packing, glyph and cluster models.
#include "graph_models.h"

#include <cmath>
#include <cstdlib>

#include <epoxy/gl.h>

#include "graph_main.h"
#include "graph_models_local.h"
#include "growable.h"
#include "util.h"

// ---- tunables ---------------------------------------------------------------------------------
constexpr double TEX_UNITS_PER_ATLAS = 32768.0; // packed texture units across the whole atlas
constexpr double CHAR_ADVANCE = 0.75;           // glyph units: a 12-texel cell over 16 rows
constexpr int FIRST_GLYPH = 32;                 // character code of the first glyph (space)
constexpr int LAST_GLYPH = 126;                 // character code of the last glyph ('~')
constexpr double GLYPH_CELL_WIDTH = 12.0;       // atlas pixels
constexpr double GLYPH_CELL_HEIGHT = 16.0;      // atlas pixels
constexpr int GLYPH_COLUMNS = 16;               // cells per row of the font grid
constexpr double NOISE_PATCH_X = 192.0;         // atlas pixels: left edge of the noise patch
constexpr double NOISE_PATCH_Y = 0.0;           // atlas pixels: top edge of the noise patch
constexpr double NOISE_PATCH_SIZE = 160.0;      // atlas pixels, square
constexpr int VERTS_PER_TRIANGLE = 3;

// ---- state ------------------------------------------------------------------------------------
WorkVertex* work_verts = nullptr;
int32_t work_verts_size = 0;
int32_t work_verts_capacity = 0;
Model* working_model = nullptr;
GpuVertex* temp = nullptr;
int32_t verts_in_temp = 0;
int32_t temp_capacity = 0;
int32_t verts_on_gpu = 0;

Model* ascii_chars[128] = {};
double char_advance = 0.0;

// ---- builder ----------------------------------------------------------------------------------

namespace {

// Flat normals: each triangle's normal points to the side from which it winds counter-clockwise.
void tempFlatNormals() {
    work_verts_size = work_verts_size / VERTS_PER_TRIANGLE * VERTS_PER_TRIANGLE;
    for (int32_t i = 0; i < work_verts_size; i += VERTS_PER_TRIANGLE) {
        WorkVertex* v = &work_verts[i];
        const vec3 e1 = vec3Subtract(v[1].position, v[0].position);
        const vec3 e2 = vec3Subtract(v[2].position, v[0].position);
        const vec3 n = vec3Normalize(vec3CrossProduct(e1, e2));
        v[2].normal = n;
        v[1].normal = n;
        v[0].normal = n;
    }
}

} // namespace

void tempBeginModel(int32_t primitive) {
    Model* model = new Model;
    model->primitive = primitive;
    model->first = verts_on_gpu + verts_in_temp;
    model->vertex_count = 0;
    model->bound_radius = 0.0;
    working_model = model;
}

void tempAddVertex(vec3 position, uint16_t s, uint16_t t) {
    growableReserve(&work_verts, &work_verts_capacity, work_verts_size + 1);
    WorkVertex* v = &work_verts[work_verts_size++];
    v->position = position;
    v->normal = vec3{0.0, 0.0, 1.0};
    v->texpos[0] = s;
    v->texpos[1] = t;
}

Model* tempCloseModel() {
    Model* model = working_model;
    if (model->primitive == PRIMITIVE_TRIANGLES)
        tempFlatNormals();

    growableReserve(&temp, &temp_capacity, verts_in_temp + work_verts_size);

    // The counters and the radius live in locals during the loop: kept in memory, every store
    // into the staging array would make the compiler reload them.
    const int32_t count = work_verts_size;
    const WorkVertex* src = work_verts;
    GpuVertex* dst = temp + verts_in_temp;
    double radius = model->bound_radius;
    for (int32_t i = 0; i < count; i++) {
        const WorkVertex* w = &src[i];
        const double d = vec3Length(w->position);
        GpuVertex* g = &dst[i];
        g->position[0] = static_cast<float>(w->position.x);
        g->position[1] = static_cast<float>(w->position.y);
        g->position[2] = static_cast<float>(w->position.z);
        g->normal[0] = static_cast<float>(w->normal.x);
        g->normal[1] = static_cast<float>(w->normal.y);
        g->normal[2] = static_cast<float>(w->normal.z);
        g->texpos[0] = w->texpos[0];
        g->texpos[1] = w->texpos[1];
        if (d > radius) // a NaN distance never raises it
            radius = d;
    }
    model->bound_radius = radius;
    model->vertex_count += count;
    verts_in_temp += count;
    work_verts_size = 0;
    return model;
}

// ---- vertex store -----------------------------------------------------------------------------

void modelsAllocStore() {
    working_model = nullptr;
    work_verts_size = 0;
    verts_in_temp = 0;
    verts_on_gpu = 0;
    temp = growableAlloc<GpuVertex>(&temp_capacity);
    work_verts = growableAlloc<WorkVertex>(&work_verts_capacity);
}

void modelsSubmit() {
    constexpr GLsizeiptr VERTEX_BYTES = sizeof(GpuVertex);
    const GLsizeiptr old_bytes = static_cast<GLsizeiptr>(verts_on_gpu) * VERTEX_BYTES;
    const GLsizeiptr new_bytes = static_cast<GLsizeiptr>(verts_in_temp) * VERTEX_BYTES;
    if (verts_on_gpu != 0) {
        // Re-creating the storage discards it, so the earlier vertices go through main memory
        // and back to their old indices; every earlier model's first stays valid.
        void* block = std::malloc(static_cast<std::size_t>(old_bytes));
        glGetBufferSubData(GL_ARRAY_BUFFER, 0, old_bytes, block);
        glBufferData(GL_ARRAY_BUFFER, old_bytes + new_bytes, nullptr, GL_STATIC_DRAW);
        glBufferSubData(GL_ARRAY_BUFFER, 0, old_bytes, block);
        glBufferSubData(GL_ARRAY_BUFFER, old_bytes, new_bytes, temp);
        std::free(block);
    } else {
        glBufferData(GL_ARRAY_BUFFER, new_bytes, temp, GL_STATIC_DRAW);
    }
    verts_on_gpu += verts_in_temp;

    // The batch now lives in the buffer: the staging array goes back to its start size instead
    // of keeping the memory of the largest batch (the whole world's clusters) for the run.
    std::free(temp);
    verts_in_temp = 0;
    temp = growableAlloc<GpuVertex>(&temp_capacity);
}

namespace {

// Truncated toward zero, then its low 16 bits. A value no integer can hold (an atlas size of 0
// before the atlas is decoded) packs as 0 rather than overflowing the conversion.
uint16_t packTexCoord(double px, int32_t size) {
    const double units = TEX_UNITS_PER_ATLAS * px / static_cast<double>(size);
    if (!(std::fabs(units) < 9.0e18))
        return 0;
    return static_cast<uint16_t>(static_cast<int64_t>(units));
}

} // namespace

uint16_t pixToTexX(double px) {
    return packTexCoord(px, tex_width);
}

uint16_t pixToTexY(double py) {
    return packTexCoord(py, tex_height);
}

// ---- built-in models --------------------------------------------------------------------------

Model* modelsHudQuad(double x, double y, double w, double h, uint16_t s, uint16_t t, uint16_t ds,
                     uint16_t dt) {
    const uint16_t s2 = static_cast<uint16_t>(s + ds);
    const uint16_t t2 = static_cast<uint16_t>(t + dt);
    tempBeginModel(PRIMITIVE_TRIANGLE_STRIP);
    tempAddVertex(vec3{x, y, 0.0}, s, t);
    tempAddVertex(vec3{x, y + h, 0.0}, s, t2);
    tempAddVertex(vec3{x + w, y, 0.0}, s2, t);
    tempAddVertex(vec3{x + w, y + h, 0.0}, s2, t2);
    return tempCloseModel();
}

void modelsBuildGlyphs() {
    char_advance = CHAR_ADVANCE;
    double x = 0.0;
    double y = 0.0;
    int column = 0;
    for (int ch = FIRST_GLYPH; ch <= LAST_GLYPH; ch++) {
        ascii_chars[ch] = modelsHudQuad(0.0, 0.0, 1.0, 1.0, pixToTexX(x), pixToTexY(y),
                                        pixToTexX(GLYPH_CELL_WIDTH), pixToTexY(GLYPH_CELL_HEIGHT));
        x += GLYPH_CELL_WIDTH;
        column++;
        if (column >= GLYPH_COLUMNS) {
            x = 0.0;
            column = 0;
            y += GLYPH_CELL_HEIGHT;
        }
    }
}

int modelsInit() {
    modelsAllocStore();
    modelsBuildGlyphs();
    modelsSubmit();
    return 0;
}

namespace {

// One position coordinate in -CLUSTER_HALF_SIZE..+CLUSTER_HALF_SIZE from the next draw.
double clusterCoordinate() {
    const double r = util::random();
    return (r + r - 1.0) * CLUSTER_HALF_SIZE;
}

} // namespace

Model* modelsCluster() {
    const int n = static_cast<int>(util::random() * CLUSTER_MAX_TRIANGLES);
    tempBeginModel(PRIMITIVE_TRIANGLES);
    for (int i = 0; i < n * VERTS_PER_TRIANGLE; i++) {
        // The draw order is fixed (t, s, x, y, z) so a seed always yields the same world.
        const uint16_t t = pixToTexY(util::random() * NOISE_PATCH_SIZE + NOISE_PATCH_Y);
        const uint16_t s = pixToTexX(util::random() * NOISE_PATCH_SIZE + NOISE_PATCH_X);
        const double x = clusterCoordinate();
        const double y = clusterCoordinate();
        const double z = clusterCoordinate();
        tempAddVertex(vec3{x, y, z}, s, t);
    }
    return tempCloseModel();
}
