// Tests of the text that shows a start-up failure to the user (a message box on Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "graph_main.h"
#include "main_local.h"

namespace {

std::string failureText(const char* line, int gl_version) {
    char out[STARTUP_FAILURE_TEXT_BYTES];
    formatStartupFailure(out, sizeof out, line, gl_version);
    return out;
}

} // namespace

TEST(StartupFailureText, IsTheFixedLineAndForGraphicsTheVersionFoundAndNeeded) {
    struct Case {
        const char* name;
        const char* line;
        int gl_version;
        const char* text;
    };
    const Case cases[] = {
        {"a step without a version", "Threads initialization failed!\n", NO_GL_VERSION,
         "Threads initialization failed!\n\nSee error.log for details."},
        {"graphics on an old context", "Graphics initialization failed!\n", 14,
         "Graphics initialization failed!\n\nOpenGL version found: 1.4\n"
         "OpenGL version needed: 2.0 or later\n\nSee error.log for details."},
        // A context new enough that failed otherwise (a shader the driver rejected) shows its
        // version as well, so that the reader sees the version is not the cause.
        {"graphics on a new context", "Graphics initialization failed!\n", 45,
         "Graphics initialization failed!\n\nOpenGL version found: 4.5\n"
         "OpenGL version needed: 2.0 or later\n\nSee error.log for details."},
        {"graphics without a readable version", "Graphics initialization failed!\n", 0,
         "Graphics initialization failed!\n\nOpenGL version found: unknown\n"
         "OpenGL version needed: 2.0 or later\n\nSee error.log for details."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureText(c.line, c.gl_version), c.text);
    }
}

TEST(StartupFailureText, StaysInsideASmallBuffer) {
    // Cut short, still terminated, and nothing written past the size given.
    char out[24];
    std::memset(out, 'x', sizeof out);
    formatStartupFailure(out, 16, "Graphics initialization failed!\n", 14);
    EXPECT_EQ(std::string(out), "Graphics initia");
    EXPECT_EQ(out[16], 'x');
}
