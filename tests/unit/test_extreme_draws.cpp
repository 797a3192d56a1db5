// Worlds generated from the extreme raw draws (0 and 32767) survive generation, ticks and draws.
//
// random() is 0.0 for the draw 0 and exactly 1.0 for 32767, so random1() is -1 and +1: the
// values where the generator's ranges end. From these draws every cluster gets either no
// triangles (first draw 0) or the rare maximum of 16 (first draw 32767), every vertex sits on a
// corner of the +-128 cube and every axis and direction is a normalised (+-1, +-1, +-1). Such a
// world is built on the real worker pool (8 threads), ticked and drawn without a window: nothing
// may become NaN or infinite, and every cluster keeps the triangle count its draws gave it.
//
// All vertices of one such cluster lie on at most two cube corners, so its triangles have no
// area and their normals are NaN (a zero cross product normalised). They cover no pixel, so the
// normals are never used; the checks below leave them out.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ent_main.h"
#include "ent_main_local.h"
#include "fake_input.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "graph_models_local.h"
#include "main.h"
#include "threads.h"
#include "threads_local.h"
#include "util.h"
#include "util_local.h"

namespace {

constexpr int THREADS = 8;
constexpr int FRAMES = 30;
constexpr double STEP = 0.1;       // seconds, the largest step a tick may take
constexpr double VIEW_BACK = 1000; // world units between the camera and the cluster cloud

// Raw draws repeat this cycle.
struct DrawPattern {
    std::string name;
    std::vector<int> cycle;
    // Vertex counts of clusters 1, 2, 3, ... repeat this cycle. A cluster takes one draw for
    // its triangle count, 15 per triangle and 8 for axis, rate, speed and direction: 9 draws
    // for an empty cluster and 249 for a full one, both odd, so an alternating source starts
    // every next cluster on the other value.
    std::vector<int> vertex_counts;
};

void PrintTo(const DrawPattern& p, std::ostream* os) {
    *os << p.name;
}

const std::vector<int>* draw_cycle = nullptr;
size_t draw_position = 0;

int cycleDraw() {
    const int value = (*draw_cycle)[draw_position % draw_cycle->size()];
    draw_position++;
    return value;
}

bool finite(vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The rotation that turns the camera's forward direction (0, 0, -1) onto the unit vector d.
quat lookAlong(vec3 d) {
    const vec3 forward{0.0, 0.0, -1.0};
    const vec3 axis = vec3CrossProduct(forward, d);
    const double angle = std::acos(vec3DotProduct(forward, d));
    return quatRotate(vec3Normalize(axis), angle);
}

class ExtremeDraws : public testing::TestWithParam<DrawPattern> {
  protected:
    void SetUp() override {
        draw_cycle = &GetParam().cycle;
        draw_position = 0;
        util::setDrawSource(cycleDraw);
        tex_width = 512;
        tex_height = 512;
        modelsAllocStore();
        ASSERT_EQ(threadsInit(THREADS), 0);
        graphicsInitDrawLists();
        fake_input::install(); // no key held, no cursor movement
        entitiesGenerate();
    }

    void TearDown() override {
        util::setDrawSource(nullptr);
        threadsShutdown();
    }

    int expectedVertices(int cluster) const {
        const std::vector<int>& counts = GetParam().vertex_counts;
        return counts[static_cast<size_t>(cluster) % counts.size()];
    }
};

TEST_P(ExtremeDraws, GenerationGivesTheEdgeClustersWithFiniteValues) {
    ASSERT_EQ(entities.length, CLUSTER_COUNT + 1);
    const double corner_radius = 128.0 * std::sqrt(3.0);
    int64_t staged = 0;
    for (int i = 1; i <= CLUSTER_COUNT; i++) {
        const Entity* e = entities.slots[i];
        SCOPED_TRACE("cluster in slot " + std::to_string(i));
        const ClusterData& c = e->kind_data.cluster;
        const int vertices = expectedVertices(i - 1);
        ASSERT_EQ(e->model->vertex_count, vertices);
        ASSERT_EQ(e->model->first, staged);
        staged += vertices;
        // Vertices on cube corners are all 128 * sqrt(3) from the origin; no vertex, radius 0.
        ASSERT_NEAR(c.bound_radius, vertices > 0 ? corner_radius : 0.0, 1e-9);
        ASSERT_TRUE(finite(c.spin_axis));
        ASSERT_NEAR(vec3Length(c.spin_axis), 1.0, 1e-12);
        ASSERT_NEAR(std::fabs(c.spin_rate), PI / 2, 1e-12);
        ASSERT_TRUE(finite(e->velocity));
        ASSERT_NEAR(vec3Length(e->velocity), CLUSTER_MAX_SPEED, 1e-9);
    }
    ASSERT_EQ(verts_in_temp, staged);

    // The staged vertices: corners of the cube, texture coordinates at the noise patch's edges.
    for (int32_t v = 0; v < verts_in_temp; v++) {
        const GpuVertex& g = temp[v];
        for (float p : g.position)
            ASSERT_EQ(std::fabs(p), 128.0f) << "vertex " << v;
        ASSERT_TRUE(g.texpos[0] == 12288 || g.texpos[0] == 22528) << "vertex " << v;
        ASSERT_TRUE(g.texpos[1] == 0 || g.texpos[1] == 10240) << "vertex " << v;
    }
}

TEST_P(ExtremeDraws, TicksAndDrawsStayFiniteAndKeepEveryTriangleCount) {
    // All clusters of one of these worlds fly the same way at the same speed.
    const vec3 velocity = entities.slots[1]->velocity;
    for (int i = 2; i <= CLUSTER_COUNT; i++) {
        const vec3 v = entities.slots[i]->velocity;
        ASSERT_NEAR(v.x, velocity.x, 1e-9) << "slot " << i;
        ASSERT_NEAR(v.y, velocity.y, 1e-9) << "slot " << i;
        ASSERT_NEAR(v.z, velocity.z, 1e-9) << "slot " << i;
    }

    for (int frame = 0; frame < FRAMES; frame++)
        threadsTick(STEP);

    const double t = FRAMES * STEP;
    for (int i = 1; i <= CLUSTER_COUNT; i++) {
        const Entity* e = entities.slots[i];
        SCOPED_TRACE("cluster in slot " + std::to_string(i));
        ASSERT_TRUE(finite(e->position));
        ASSERT_NEAR(e->position.x, velocity.x * t, 1e-6);
        ASSERT_NEAR(e->position.y, velocity.y * t, 1e-6);
        ASSERT_NEAR(e->position.z, velocity.z * t, 1e-6);
        const double angle = e->kind_data.cluster.spin_angle;
        ASSERT_TRUE(std::isfinite(angle));
        ASSERT_LE(std::fabs(angle), PI);
    }
    EXPECT_TRUE(vec3IsZero(player->position));

    // A camera behind the cloud, looking along its flight: every cluster is in view, the empty
    // ones too (their centre is), so each queues exactly one draw of its own model.
    const vec3 direction = vec3Normalize(velocity);
    const vec3 cloud = vec3Multiply(velocity, t);
    graphicsCameraCompute(vec3Subtract(cloud, vec3Multiply(direction, VIEW_BACK)),
                          lookAlong(direction), CAMERA_FOV, CAMERA_NEAR, 8192.0);
    threadsDrawPhase();

    int64_t ops = 0;
    int64_t vertices = 0;
    int64_t expected_vertices = 0;
    for (int i = 0; i < CLUSTER_COUNT; i++)
        expected_vertices += expectedVertices(i);
    for (int th = 0; th < THREADS; th++) {
        const DrawList& list = draw_lists[th];
        for (int32_t k = 0; k < list.length; k++) {
            const DrawOp& op = list.ops[k];
            ASSERT_EQ(op.mode, DRAW_MODE_WORLD);
            ASSERT_EQ(op.primitive, PRIMITIVE_TRIANGLES);
            ASSERT_TRUE(op.vertex_count == 0 || op.vertex_count == 48) << op.vertex_count;
            for (float m : op.matrix)
                ASSERT_TRUE(std::isfinite(m)) << "thread " << th << " op " << k;
            // The cloud sits VIEW_BACK ahead of the camera: on the view axis, at -z.
            ASSERT_NEAR(op.matrix[14], -VIEW_BACK, 1e-2);
            vertices += op.vertex_count;
        }
        ops += list.length;
    }
    EXPECT_EQ(ops, CLUSTER_COUNT);
    EXPECT_EQ(vertices, expected_vertices);
}

INSTANTIATE_TEST_SUITE_P(Patterns, ExtremeDraws,
                         testing::Values(DrawPattern{"AllZero", {0}, {0}},
                                         DrawPattern{"AllMax", {32767}, {48}},
                                         DrawPattern{"ZeroThenMax", {0, 32767}, {0, 48}},
                                         DrawPattern{"MaxThenZero", {32767, 0}, {48, 0}}),
                         [](const testing::TestParamInfo<DrawPattern>& info) {
                             return info.param.name;
                         });

} // namespace
