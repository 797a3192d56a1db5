// A hidden GLFW window with a current OpenGL context on the real driver, for tests that draw.
//
// Use GlContextTest as the fixture (or as the base of your own): SetUp opens the window and makes
// its context current, TearDown destroys it. Without a display the test is skipped, unless
// KORVANE_REQUIRE_GL=1 is set, in which case it fails: the test script always provides a display
// and sets that variable, so a missing context there is a real fault, not a reason to skip.
// A derived fixture may set gl_width and gl_height in its constructor to change the window size.
//
// The window library is initialised by the first case and stays so for the rest of the process:
// ending it would close the last connection to the X server, and an X server left without any
// client resets, refusing connections for a moment (a bare Xvfb, between the cases of a binary
// run by hand).
#pragma once

#include <gtest/gtest.h>

#include <epoxy/gl.h>
#include <GLFW/glfw3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// llvmpipe starts one raster thread per CPU unless told otherwise; pinning the count keeps draws
// comparable between machines.
constexpr const char* GL_TEST_RASTER_THREADS = "4";

inline std::string& glTestLastGlfwError() {
    static std::string last;
    return last;
}

inline void glTestErrorCallback(int code, const char* description) {
    glTestLastGlfwError() = std::to_string(code) + ": " + (description ? description : "");
}

inline bool glTestRequired() {
    const char* required = std::getenv("KORVANE_REQUIRE_GL");
    return required != nullptr && std::strcmp(required, "1") == 0;
}

// One RGBA8 pixel as read back from the framebuffer.
struct Rgba8 {
    uint8_t r, g, b, a;
};

class GlContextTest : public ::testing::Test {
  protected:
    int gl_width = 64;  // pixels
    int gl_height = 64; // pixels
    GLFWwindow* gl_window = nullptr;

    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || display[0] == '\0') {
            if (glTestRequired())
                FAIL() << "KORVANE_REQUIRE_GL=1 but DISPLAY is not set";
            GTEST_SKIP() << "no DISPLAY: OpenGL tests need an X server (e.g. Xvfb)";
        }
#ifdef _WIN32
        if (std::getenv("LP_NUM_THREADS") == nullptr)
            _putenv_s("LP_NUM_THREADS", GL_TEST_RASTER_THREADS);
#else
        setenv("LP_NUM_THREADS", GL_TEST_RASTER_THREADS, 0);
#endif
        glfwSetErrorCallback(glTestErrorCallback);
        static bool glfw_initialised = false;
        if (!glfw_initialised) {
            ASSERT_EQ(glfwInit(), GLFW_TRUE) << "glfwInit failed: " << glTestLastGlfwError();
            glfw_initialised = true;
        }
        glfwDefaultWindowHints();
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        gl_window = glfwCreateWindow(gl_width, gl_height, "Korvane test", nullptr, nullptr);
        ASSERT_NE(gl_window, nullptr) << "no window: " << glTestLastGlfwError();
        glfwMakeContextCurrent(gl_window);
    }

    void TearDown() override {
        if (gl_window != nullptr)
            glfwDestroyWindow(gl_window);
        gl_window = nullptr;
    }

    // The whole back buffer, row 0 at the top (window coordinates, y down), after a glFinish.
    std::vector<Rgba8> readFramebuffer() const {
        std::vector<Rgba8> bottom_up(static_cast<std::size_t>(gl_width * gl_height));
        glFinish();
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, gl_width, gl_height, GL_RGBA, GL_UNSIGNED_BYTE, bottom_up.data());
        std::vector<Rgba8> top_down(bottom_up.size());
        for (int y = 0; y < gl_height; y++) {
            for (int x = 0; x < gl_width; x++)
                top_down[static_cast<std::size_t>(y * gl_width + x)] =
                    bottom_up[static_cast<std::size_t>((gl_height - 1 - y) * gl_width + x)];
        }
        return top_down;
    }
};
