// Tests of the overlay matrix, the camera matrices, frustum planes and sphere culling (no window).
#include <gtest/gtest.h>

#include <cmath>

#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// Each component of a unit vector at 45 degrees: S * S + S * S = 1, so plane normals and rotation
// axes built from two S values already have length 1.
constexpr double S = 0.70710678118654752440; // 1 / sqrt(2)

vec4 apply(const mat4 m, vec4 v) {
    return mat4MultiplyVector(m, v);
}

void expectNear(vec4 actual, vec4 expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
    EXPECT_NEAR(actual.w, expected.w, tolerance);
}

// Every plane but one always passes; the one under test is x >= 0 in its own slot.
void useSinglePlane(int index) {
    // With a zero normal and offset 1 the distance is 1 for any centre, which is never below
    // -radius, so these slots cannot reject a sphere. All six are rewritten because frust_planes
    // is global and still holds what an earlier test left there.
    for (vec4& p : frust_planes)
        p = vec4{0.0, 0.0, 0.0, 1.0};
    frust_planes[index] = vec4{1.0, 0.0, 0.0, 0.0};
}

} // namespace

// ---- overlay matrix ---------------------------------------------------------------------------

TEST(OverlayMatrix, MapsWindowPixelsToClipSpaceAtDepthZero) {
    struct Case {
        int width, height;
        double x, y, z;
        double clip_x, clip_y;
    };
    const Case cases[] = {
        {800, 600, 0, 0, 0, -1, 1},        {800, 600, 800, 600, 0, 1, -1},
        {800, 600, 400, 300, 0, 0, 0},     {800, 600, 0, 600, 7.5, -1, -1},
        {800, 600, 200, 0, -1e6, -0.5, 1}, {1, 1, 1, 1, 123, 1, -1},
        {640, 64, 320, 16, 3, 0, 0.5},
    };
    // The expected values follow clip_x = 2 * x / width - 1 and clip_y = 1 - 2 * y / height. For
    // 640x64, pixel (320, 16) gives 640 / 640 - 1 = 0 and 1 - 32 / 64 = 0.5. The y axis flips
    // because pixel rows count downwards, and z has no weight, so even -1e6 lands at depth -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " (" << c.x << ", " << c.y
                                        << ", " << c.z << ")");
        mat4 hud;
        graphicsOverlayMatrix(hud, c.width, c.height);
        const vec4 clip = apply(hud, vec4{c.x, c.y, c.z, 1.0});
        expectNear(clip, vec4{c.clip_x, c.clip_y, -1.0, 1.0}, 1e-12);
    }
}

TEST(OverlayMatrix, HasOnlyTheSixDocumentedElements) {
    mat4 hud;
    // Filling with 99 first exposes any element the function leaves unwritten; without it,
    // leftover memory could happen to hold the expected 0.
    for (double& e : hud)
        e = 99.0;
    graphicsOverlayMatrix(hud, 800, 600);
    for (int i = 0; i < 16; i++) {
        SCOPED_TRACE(i);
        switch (i) {
        case 0:
            EXPECT_EQ(hud[i], 2.0 / 800.0);
            break;
        case 5:
            EXPECT_EQ(hud[i], -2.0 / 600.0);
            break;
        // Elements 12 to 14 are the translation column, added unscaled to a point with w = 1. This
        // is what sends pixel (0, 0) to (-1, 1, -1).
        case 12:
        case 14:
            EXPECT_EQ(hud[i], -1.0);
            break;
        case 13:
        case 15:
            EXPECT_EQ(hud[i], 1.0);
            break;
        default:
            EXPECT_EQ(hud[i], 0.0);
        }
    }
}

// ---- camera -----------------------------------------------------------------------------------

TEST(Camera, PlanesOfACameraAtTheOriginLookingDownMinusZ) {
    // graphicsCameraCompute takes the aspect from this global and not as an argument, so it has to
    // be set before the call. Setting it in each camera test also keeps the tests independent of
    // their order.
    aspect = 1.0;
    graphicsCameraCompute(vec3{0, 0, 0}, quatIdentity(), PI / 2.0, 1.0, 100.0);
    // Each plane is (normal, offset) with the normal pointing into the frustum, so a point inside
    // gives a positive value. The 90 degree field of view puts the side planes at 45 degrees: the
    // point (-5, 0, -5) lies on the left edge, as S * -5 + -S * -5 = 0.
    const vec4 expected[6] = {
        {S, 0, -S, 0},  // left
        {-S, 0, -S, 0}, // right
        {0, -S, -S, 0}, // top
        {0, S, -S, 0},  // bottom
        {0, 0, -1, -1}, // near: z = -1
        {0, 0, 1, 100}, // far: z = -100
    };
    const char* names[6] = {"left", "right", "top", "bottom", "near", "far"};
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(names[i]);
        expectNear(frust_planes[i], expected[i], 1e-12);
    }
}

TEST(Camera, PlanesAreNormalisedForEveryPose) {
    const quat poses[] = {
        quatIdentity(),
        quatRotate(vec3{0, 1, 0}, 1.0),
        quatAddRotation(quatRotate(vec3{0, 1, 0}, -2.0), vec3{1, 0, 0}, 0.6),
        quatRotate(vec3{S, 0, S}, 2.5),
    };
    aspect = 800.0 / 600.0;
    for (const quat& q : poses) {
        graphicsCameraCompute(vec3{300, -20, 4000}, q, 1.5708, 1.0, 8192.0);
        for (int i = 0; i < 6; i++) {
            const vec4 p = frust_planes[i];
            // Only the normal has to be of length 1; w is a distance. The sphere test compares
            // plane distances with a radius in world units, so a longer or shorter normal would
            // make it cull too late or too early.
            EXPECT_NEAR(vec3Length(vec3{p.x, p.y, p.z}), 1.0, 1e-12) << "plane " << i;
        }
    }
}

TEST(Camera, ProjectionUsesTheCurrentAspect) {
    aspect = 2.0;
    graphicsCameraCompute(vec3{0, 0, 0}, quatIdentity(), PI / 2.0, 1.0, 3.0);
    // The aspect divides only the x scale: 1 / (2 * tan(45 degrees)) = 0.5, while the y scale
    // stays 1. The angle passed in is therefore the vertical field of view.
    EXPECT_NEAR(proj_transform[0], 0.5, 1e-15);
    EXPECT_NEAR(proj_transform[5], 1.0, 1e-15);
    // Depth terms for near 1 and far 3: -(3 + 1) / (3 - 1) = -2 here, and -2 * 3 * 1 / (3 - 1) =
    // -3 in element 14. The -1 in element 11 copies -z into clip w for the perspective divide.
    EXPECT_EQ(proj_transform[10], -2.0);
    EXPECT_EQ(proj_transform[11], -1.0);
    EXPECT_EQ(proj_transform[14], -3.0);
    // A wider window sees farther to the sides: the left plane leans out.
    EXPECT_NEAR(frust_planes[0].x, 1.0 / std::sqrt(5.0), 1e-12);
    // The left plane is clip x + clip w >= 0, that is 0.5 * x - z >= 0. Dividing (0.5, 0, -1) by
    // its length sqrt(1.25) gives 1 / sqrt(5) and -2 / sqrt(5).
    EXPECT_NEAR(frust_planes[0].z, -2.0 / std::sqrt(5.0), 1e-12);
}

TEST(Camera, ViewMatrixFollowsPositionAndOrientation) {
    aspect = 1.0;
    const vec3 eye{100, 50, -7};
    // A positive turn about +y swings the forward direction from -z to -x.
    const quat yawed = quatRotate(vec3{0, 1, 0}, PI / 2.0);
    graphicsCameraCompute(eye, yawed, 1.5708, 1.0, 1000.0);
    expectNear(apply(view_transform, vec4{100, 50, -7, 1}), vec4{0, 0, 0, 1}, 1e-12);
    // Ten units towards -x is straight ahead of the turned camera, hence eye z = -10.
    expectNear(apply(view_transform, vec4{90, 50, -7, 1}), vec4{0, 0, -10, 1}, 1e-12);
    expectNear(apply(view_transform, vec4{100, 53, -7, 1}), vec4{0, 3, 0, 1}, 1e-12);
    // Facing -x with +y up, the right-hand side is world -z, so two units that way become eye x =
    // +2.
    expectNear(apply(view_transform, vec4{100, 50, -9, 1}), vec4{2, 0, 0, 1}, 1e-12);
}

TEST(Camera, LightDirectionIsWorldUpInEyeCoordinates) {
    struct Case {
        const char* name;
        quat orientation;
        vec3 light;
    };
    // The expected vector is world (0, 1, 0) seen from the camera. Looking straight up, world up
    // lies ahead, which is -z in eye coordinates; a yaw turns about the up axis itself and leaves
    // it unchanged.
    const Case cases[] = {
        {"level", quatIdentity(), {0, 1, 0}},
        {"yawed: up stays up", quatRotate(vec3{0, 1, 0}, 1.2), {0, 1, 0}},
        {"looking straight up", quatRotate(vec3{1, 0, 0}, PI / 2.0), {0, 0, -1}},
        {"rolled a quarter left: up shows to the right",
         quatRotate(vec3{0, 0, 1}, PI / 2.0),
         {1, 0, 0}},
    };
    aspect = 1.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Far from the origin: the translation must drop out.
        graphicsCameraCompute(vec3{1000, -2000, 3000}, c.orientation, 1.5708, 1.0, 8192.0);
        EXPECT_NEAR(light_direction.x, c.light.x, 1e-12);
        EXPECT_NEAR(light_direction.y, c.light.y, 1e-12);
        EXPECT_NEAR(light_direction.z, c.light.z, 1e-12);
    }
}

// ---- culling ----------------------------------------------------------------------------------

TEST(SphereInView, EachPlaneRejectsOnlyWhatLiesWhollyBehindIt) {
    struct Case {
        const char* name;
        vec3 centre;
        double radius;
        int in_view;
    };
    // With the plane x >= 0 a sphere is kept exactly when x >= -radius. Touching counts as in
    // view, and the -1e-300 case shows that the comparison has no tolerance.
    const Case cases[] = {
        {"centre on the plane, radius 0", {0, 7, -3}, 0.0, 1},
        {"centre on the plane, radius 5", {0, -7, 3}, 5.0, 1},
        {"centre on the plane from the negative side", {-0.0, 0, 0}, 0.0, 1},
        {"exactly r outside touches", {-2, 0, 0}, 2.0, 1},
        {"a little more than r outside", {-2.000001, 0, 0}, 2.0, 0},
        {"just outside with radius 0", {-1e-300, 0, 0}, 0.0, 0},
        {"radius a little short", {-2, 0, 0}, 1.9999999, 0},
        {"inside", {3, 0, 0}, 0.0, 1},
        {"crossing", {-1, 0, 0}, 1.5, 1},
    };
    for (int plane = 0; plane < 6; plane++) {
        useSinglePlane(plane);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "plane " << plane << ": " << c.name);
            EXPECT_EQ(graphicsSphereInView(c.centre, c.radius), c.in_view);
        }
    }
}

TEST(SphereInView, DistanceIsPlaneDotCentrePlusOffset) {
    for (vec4& p : frust_planes)
        p = vec4{0.0, 0.0, 0.0, 1.0};
    // For the centre (0, 4, 4) the distance is 0.5 * 4 + 0.75 * 4 - 10 = -5, so radius 5 just
    // touches and 4.9 misses. Exact weights keep rounding from tipping these borderline cases.
    frust_planes[3] = vec4{0.0, 0.5, 0.75, -10.0};          // weights exact in binary
    EXPECT_EQ(graphicsSphereInView(vec3{0, 8, 8}, 0.0), 1); // distance 0
    EXPECT_EQ(graphicsSphereInView(vec3{0, 4, 4}, 5.0), 1); // distance -5
    EXPECT_EQ(graphicsSphereInView(vec3{0, 4, 4}, 4.9), 0);
    EXPECT_EQ(graphicsSphereInView(vec3{1e9, 0, 0}, 9.9), 0); // x has no weight here
    EXPECT_EQ(graphicsSphereInView(vec3{0, 0, 0}, 10.0), 1);
}

TEST(SphereInView, CameraFrustumKeepsWhatIsAheadAndDropsWhatIsBehind) {
    struct Case {
        const char* name;
        vec3 centre;
        double radius;
        int in_view;
    };
    // Camera at (100, 0, 0) turned to look along -x, near 1, far 100.
    const Case cases[] = {
        {"straight ahead", {50, 0, 0}, 0.0, 1},
        {"just past the near plane", {98.9, 0, 0}, 0.0, 1},
        {"between eye and near plane", {99.5, 0, 0}, 0.0, 0},
        {"between eye and near plane, reaching past it", {99.5, 0, 0}, 1.0, 1},
        {"directly behind", {150, 0, 0}, 0.0, 0},
        {"behind, large enough to reach the eye", {150, 0, 0}, 60.0, 1},
        {"beyond the far plane", {-1, 0, 0}, 0.0, 0},
        {"beyond the far plane, reaching back into it", {-1, 0, 0}, 2.0, 1},
        {"far off to the side", {50, 0, 500}, 10.0, 0},
        {"far above", {50, 500, 0}, 10.0, 0},
        {"far below", {50, -500, 0}, 10.0, 0},
    };
    aspect = 1.0;
    // The view covers x from 99 (near) down to 0 (far). A centre at x = 150 is 51 behind the near
    // plane and about 35.4 behind each side plane, so radius 60 passes all six tests although the
    // centre is behind the eye.
    graphicsCameraCompute(vec3{100, 0, 0}, quatRotate(vec3{0, 1, 0}, PI / 2.0), PI / 2.0, 1.0,
                          100.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(graphicsSphereInView(c.centre, c.radius), c.in_view);
    }
}

TEST(SphereInView, ChangingTheFarDistanceMovesTheFarPlaneNextFrame) {
    aspect = 4.0 / 3.0;
    const vec3 ahead{0, 0, -3000};
    graphicsCameraCompute(vec3{0, 0, 0}, quatIdentity(), 1.5708, 1.0, 2048.0);
    // The point is 3000 ahead, so its far plane distance is 2048 - 3000 = -952 and radius 0 is
    // rejected. With far 4096 it is 1096. The planes change only when graphicsCameraCompute runs
    // again.
    EXPECT_EQ(graphicsSphereInView(ahead, 0.0), 0);
    EXPECT_NEAR(frust_planes[5].w, 2048.0, 1e-9);
    graphicsCameraCompute(vec3{0, 0, 0}, quatIdentity(), 1.5708, 1.0, 4096.0);
    EXPECT_EQ(graphicsSphereInView(ahead, 0.0), 1);
    EXPECT_NEAR(frust_planes[5].w, 4096.0, 1e-9);
}

TEST(ModelBoundRadius, IsTheModelsRadiusOrZeroWithoutAModel) {
    // A null model is a valid argument and yields radius 0, which the sphere test treats as a
    // single point.
    EXPECT_EQ(graphicsGetModelBoundRadius(nullptr), 0.0);
    Model m{PRIMITIVE_TRIANGLES, 0, 3, 12.5};
    EXPECT_EQ(graphicsGetModelBoundRadius(&m), 12.5);
}
