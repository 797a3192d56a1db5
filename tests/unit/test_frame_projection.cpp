// Tests of the projection the program's own frame hands the driver: field of view, near and far.
#include <gtest/gtest.h>

// The GL fixture brings in the loader's header, which must come before GLFW's.
#include "gl_context.h"

#include <cmath>

#include "ent_main_local.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "main_local.h"
#include "test_data.h"
#include "threads.h"
#include "threads_local.h"

namespace {

// What the user is promised (tests/data/projection.txt): a vertical field of view of a quarter
// turn, a near distance of 1 world unit, and the render distance as the far distance.
double projectionFigure(const char* key) {
    return std::stod(testDataFields("projection.txt", key).at(0));
}

// The OpenGL perspective matrix, column-major, written out from its textbook form.
void expectedPerspective(float out[16], double fov, double aspect_ratio, double near_dist,
                         double far_dist) {
    const double f = 1.0 / std::tan(fov / 2.0);
    for (int i = 0; i < 16; i++)
        out[i] = 0.0f;
    out[0] = static_cast<float>(f / aspect_ratio);
    out[5] = static_cast<float>(f);
    out[10] = static_cast<float>((far_dist + near_dist) / (near_dist - far_dist));
    out[11] = -1.0f;
    out[14] = static_cast<float>(2.0 * far_dist * near_dist / (near_dist - far_dist));
}

class FrameProjection : public GlContextTest {
  protected:
    FrameProjection() {
        gl_width = 40;  // pixels: an aspect of 4 : 3, as the program's own window
        gl_height = 30; // pixels
    }
    void TearDown() override {
        threadsShutdown();
        GlContextTest::TearDown();
    }
};

} // namespace

TEST_F(FrameProjection, EachFrameSendsAQuarterTurnFieldOfViewNearOneAndTheRenderDistance) {
    window = gl_window;
    ASSERT_EQ(threadsInit(1), 0);
    ASSERT_EQ(graphicsInit(1, 0), 0);
    ASSERT_EQ(modelsInit(), 0);
    graphicsViewport(gl_width, gl_height);
    // The player alone: the frame's camera is all that matters here.
    entitiesInitStore();
    KindData kind{};
    kind.player.orientation = quatIdentity();
    player = createEntity(-1, ENTITY_PLAYER, vec3Zero(), vec3Zero(), kind, nullptr);

    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    // The start value, then R, F and F again: the far distance follows every step.
    const struct {
        int key;
        double far_dist;
    } steps[] = {{GLFW_KEY_UNKNOWN, 8192.0},
                 {GLFW_KEY_R, 16384.0},
                 {GLFW_KEY_F, 8192.0},
                 {GLFW_KEY_F, 4096.0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.far_dist);
        if (step.key != GLFW_KEY_UNKNOWN)
            keyCallback(gl_window, step.key, 0, GLFW_PRESS, 0);
        draw();
        float sent[16] = {};
        glGetUniformfv(static_cast<GLuint>(program), uni_proj, sent);
        float expected[16];
        expectedPerspective(expected, projectionFigure("field_of_view"), 40.0 / 30.0,
                            projectionFigure("near"), step.far_dist);
        for (int i = 0; i < 16; i++)
            EXPECT_NEAR(sent[i], expected[i], 1e-6 * std::fabs(expected[i])) << "element " << i;
        float fardist = 0.0f;
        glGetUniformfv(static_cast<GLuint>(program), uni_fardist, &fardist);
        EXPECT_EQ(fardist, static_cast<float>(step.far_dist));
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
