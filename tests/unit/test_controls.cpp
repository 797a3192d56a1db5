// Tests of the keyboard and mouse controls: render distance, movement keys, close, fullscreen
// and look mode, the last three on a real window; and the redraw the window asks for.
#include <gtest/gtest.h>

// The GL fixture brings in the loader's header, which must come before GLFW's.
#include "gl_context.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_input.h"
#include "test_data.h"
#include "ent_main.h"
#include "ent_main_local.h"
#include "graph_main.h"
#include "graph_main_local.h"
#include "graph_models.h"
#include "main.h"
#include "main_local.h"
#include "threads.h"
#include "threads_local.h"

namespace {

void press(GLFWwindow* win, int key, int action = GLFW_PRESS) {
    keyCallback(win, key, 0, action, 0);
}

// Processes window events until cond holds or about two seconds have passed.
template <typename Cond> bool pumpUntil(Cond cond) {
    for (int i = 0; i < 200; i++) {
        glfwPollEvents();
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class WindowControls : public GlContextTest {
  protected:
    void SetUp() override {
        // A visible window, as the program has: fullscreen and cursor capture act on it.
        GlContextTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        glfwShowWindow(gl_window);
        glfwSetWindowPos(gl_window, 100, 80);
        glfwSetWindowSize(gl_window, 320, 240);
        ASSERT_TRUE(pumpUntil([&] {
            int x, y, w, h;
            glfwGetWindowPos(gl_window, &x, &y);
            glfwGetWindowSize(gl_window, &w, &h);
            return x == 100 && y == 80 && w == 320 && h == 240;
        }));
        window = gl_window;
    }

    void TearDown() override {
        threadsShutdown();
        window = nullptr;
        GlContextTest::TearDown();
    }
};

} // namespace

TEST(Controls, RenderDistanceDoublesAndHalvesWithinItsRange) {
    EXPECT_EQ(render_distance, 8192.0);
    const double up[] = {16384, 32768, 65536, 65536};
    for (double expected : up) {
        press(nullptr, GLFW_KEY_R);
        EXPECT_EQ(render_distance, expected);
    }
    const double down[] = {32768, 16384, 8192, 4096, 2048, 2048};
    for (double expected : down) {
        press(nullptr, GLFW_KEY_F);
        EXPECT_EQ(render_distance, expected);
    }
    // Held keys repeat and are released: neither acts, so holding R doubles once.
    press(nullptr, GLFW_KEY_R);
    for (int i = 0; i < 30; i++)
        press(nullptr, GLFW_KEY_R, GLFW_REPEAT);
    press(nullptr, GLFW_KEY_R, GLFW_RELEASE);
    EXPECT_EQ(render_distance, 4096.0);
    // Other keys change nothing.
    press(nullptr, GLFW_KEY_Q);
    press(nullptr, GLFW_KEY_SPACE);
    EXPECT_EQ(render_distance, 4096.0);
}

TEST(Controls, MovementKeysByDirection) {
    struct Case {
        std::initializer_list<int> held;
        int direction;
        int expected;
    };
    const Case cases[] = {
        {{GLFW_KEY_LEFT}, 0, 1},
        {{GLFW_KEY_A}, 0, 1},
        {{GLFW_KEY_LEFT, GLFW_KEY_A}, 0, 1},
        {{GLFW_KEY_RIGHT}, 1, 1},
        {{GLFW_KEY_D}, 1, 1},
        {{GLFW_KEY_UP}, 2, 1},
        {{GLFW_KEY_W}, 2, 1},
        {{GLFW_KEY_DOWN}, 3, 1},
        {{GLFW_KEY_S}, 3, 1},
        {{GLFW_KEY_W}, 0, 0},
        {{GLFW_KEY_A}, 1, 0},
        {{}, 2, 0},
        {{GLFW_KEY_LEFT, GLFW_KEY_A, GLFW_KEY_W}, 4, 0},
        {{GLFW_KEY_LEFT, GLFW_KEY_A, GLFW_KEY_W}, -1, 0},
    };
    for (const Case& c : cases) {
        fake_input::install(c.held);
        EXPECT_EQ(keyPressed(c.direction), c.expected) << "direction " << c.direction;
    }
}

TEST_F(WindowControls, EscapeAsksTheWindowToClose) {
    press(gl_window, GLFW_KEY_ESCAPE, GLFW_RELEASE);
    EXPECT_FALSE(glfwWindowShouldClose(gl_window));
    press(gl_window, GLFW_KEY_ESCAPE);
    EXPECT_TRUE(glfwWindowShouldClose(gl_window));
}

TEST_F(WindowControls, F11TogglesFullscreenAndRestoresThePlacement) {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    ASSERT_NE(monitor, nullptr);
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    ASSERT_NE(mode, nullptr);

    press(gl_window, GLFW_KEY_F11);
    EXPECT_EQ(glfwGetWindowMonitor(gl_window), monitor);
    EXPECT_TRUE(pumpUntil([&] {
        int w, h;
        glfwGetWindowSize(gl_window, &w, &h);
        return w == mode->width && h == mode->height;
    }));

    press(gl_window, GLFW_KEY_F11);
    EXPECT_EQ(glfwGetWindowMonitor(gl_window), nullptr);
    EXPECT_TRUE(pumpUntil([&] {
        int x, y, w, h;
        glfwGetWindowPos(gl_window, &x, &y);
        glfwGetWindowSize(gl_window, &w, &h);
        return x == 100 && y == 80 && w == 320 && h == 240;
    }));
}

TEST_F(WindowControls, RightButtonCapturesTheCursorWhileHeld) {
    EXPECT_EQ(glfwGetInputMode(gl_window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
    for (int button : {GLFW_MOUSE_BUTTON_LEFT, GLFW_MOUSE_BUTTON_MIDDLE}) {
        mouseCallback(gl_window, button, GLFW_PRESS, 0);
        EXPECT_EQ(glfwGetInputMode(gl_window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
    }
    mouseCallback(gl_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    EXPECT_EQ(glfwGetInputMode(gl_window, GLFW_CURSOR), GLFW_CURSOR_DISABLED);
    mouseCallback(gl_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    EXPECT_EQ(glfwGetInputMode(gl_window, GLFW_CURSOR), GLFW_CURSOR_NORMAL);
}

TEST_F(WindowControls, LookModeMeasuresOnlyMovementWhileCaptured) {
    // An empty world on one thread, so tick runs its phase without anything to move.
    ASSERT_EQ(threadsInit(1), 0);
    entitiesInitStore();

    glfwSetCursorPos(gl_window, 50.0, 40.0);
    tick(0.01);
    EXPECT_EQ(cursorMoveX(), 0.0);
    EXPECT_EQ(cursorMoveY(), 0.0);

    // Pointer travel between frames, before the button goes down, does not turn the view.
    glfwSetCursorPos(gl_window, 150.0, 90.0);
    tick(0.01);
    glfwSetCursorPos(gl_window, 250.0, 140.0);
    mouseCallback(gl_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_PRESS, 0);
    tick(0.01);
    EXPECT_EQ(cursorMoveX(), 0.0);
    EXPECT_EQ(cursorMoveY(), 0.0);

    // While captured, each tick gives the movement since the previous one.
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(gl_window, &x, &y);
    glfwSetCursorPos(gl_window, x + 32.0, y - 12.0);
    tick(0.01);
    EXPECT_EQ(cursorMoveX(), 32.0);
    EXPECT_EQ(cursorMoveY(), -12.0);
    tick(0.01);
    EXPECT_EQ(cursorMoveX(), 0.0);

    // Released: movement is 0 again.
    mouseCallback(gl_window, GLFW_MOUSE_BUTTON_RIGHT, GLFW_RELEASE, 0);
    glfwSetCursorPos(gl_window, 20.0, 20.0);
    tick(0.01);
    EXPECT_EQ(cursorMoveX(), 0.0);
    EXPECT_EQ(cursorMoveY(), 0.0);
}

TEST_F(WindowControls, RefreshRedrawsTheFrameWithoutAdvancingTheWorld) {
    // The window library asks for a redraw when the window is exposed, between frames: the
    // scene is drawn again as it stands, and no simulation step runs.
    render_distance = START_RENDER_DISTANCE; // as at start: the overlay line below shows it
    ASSERT_EQ(threadsInit(1), 0);
    ASSERT_EQ(graphicsInit(1, 0), 0);
    ASSERT_EQ(modelsInit(), 0);
    graphicsViewport(320, 240);
    entitiesInit();
    tick(0.1); // the clusters leave the origin, so a step would show in their positions
    std::vector<vec3> before;
    for (int i = 0; i < entities.length; i++)
        before.push_back(entities.slots[i]->position);
    const double spin = entities.slots[1]->kind_data.cluster.spin_angle;

    refreshCallback(gl_window);
    glFinish();

    for (int i = 0; i < entities.length; i++) {
        const vec3 p = entities.slots[i]->position;
        ASSERT_TRUE(p.x == before[i].x && p.y == before[i].y && p.z == before[i].z)
            << "entity " << i << " moved";
    }
    EXPECT_EQ(entities.slots[1]->kind_data.cluster.spin_angle, spin);
    // The frame itself was built and submitted: the overlay line formatted, every list replayed
    // and emptied, and no OpenGL error left behind.
    EXPECT_EQ(std::string(debug_txt), expectedOverlay("at_start"));
    EXPECT_EQ(draw_lists[0].length, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(Overlay, LineAtTheLargestFrameRateAndDistanceFitsTheTestWindows) {
    // The end-to-end windows show the test data's widest line and no more.
    const std::vector<std::string> widest = testDataFields("overlay.txt", "widest");
    ASSERT_GE(widest.size(), 2u);
    const double fps = std::stod(widest[0]);
    const double distance = std::stod(widest[1]);
    EXPECT_EQ(distance, MAX_RENDER_DISTANCE);
    char line[sizeof debug_txt];
    formatOverlay(line, sizeof line, fps, distance);
    EXPECT_LE(std::string(line).size(), expectedOverlay("widest").size())
        << "the overlay line \"" << line << "\" is wider than the widest line of "
        << "tests/data/overlay.txt, \"" << expectedOverlay("widest") << "\", that the end-to-end "
        << "windows are sized for";
}
