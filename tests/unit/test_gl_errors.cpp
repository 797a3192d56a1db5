// Tests of the OpenGL error names and the error report loop over a sequence of codes (no window).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_main.h"
#include "graph_main_local.h"
#include "stderr_capture.h"

namespace {

// A source of error codes that answers the queued codes in order, then 0 for good.
std::vector<uint32_t> pending;
std::size_t next_pending = 0;
// Counts the calls that answer 0 as well, which shows where the report loop stopped asking.
int calls = 0;

// The position stays put once the queue is used up, so further calls keep answering 0.
uint32_t nextPending() {
    calls++;
    return next_pending < pending.size() ? pending[next_pending++] : 0;
}

// Resets the position and the call count too, as these globals outlive a single test.
void queueErrors(std::vector<uint32_t> codes) {
    pending = std::move(codes);
    next_pending = 0;
    calls = 0;
}

} // namespace

TEST(GlErrorNames, NamesTheSevenCodesWithoutTheirPrefix) {
    const std::pair<int, const char*> cases[] = {
        {0x0500, "INVALID_ENUM"},
        {0x0501, "INVALID_VALUE"},
        {0x0502, "INVALID_OPERATION"},
        {0x0503, "STACK_OVERFLOW"},
        {0x0504, "STACK_UNDERFLOW"},
        {0x0505, "OUT_OF_MEMORY"},
        {0x0506, "INVALID_FRAMEBUFFER_OPERATION"},
    };
    for (const auto& [code, name] : cases)
        EXPECT_STREQ(getStringFromGlError(code), name) << code;
}

// 1279 and 1287 are 0x04FF and 0x0507, the direct neighbours of the named range 0x0500 to 0x0506.
// The smallest int is written as a subtraction because 2147483648 does not fit an int.
TEST(GlErrorNames, OtherCodesAreWrittenAsSignedDecimals) {
    const std::pair<int, const char*> cases[] = {
        {0, "0"},
        {1279, "1279"},
        {1287, "1287"},
        {0x0507, "1287"},
        {-5, "-5"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    for (const auto& [code, text] : cases)
        EXPECT_STREQ(getStringFromGlError(code), text) << code;
}

// A caller that needs the decimal text for longer must copy it before asking for another unnamed
// code: here the text behind first changes from "7" to "-12345".
TEST(GlErrorNames, DecimalTextIsOverwrittenByTheNextUnnamedCode) {
    const char* first = getStringFromGlError(7);
    EXPECT_STREQ(first, "7");
    const char* second = getStringFromGlError(-12345);
    EXPECT_EQ(first, second) << "one static buffer";
    EXPECT_STREQ(first, "-12345");
}

TEST(GlErrorReport, WritesOneLinePerPendingCodeInOrder) {
    StderrCapture capture;
    queueErrors({0x0500, 0x0502, 0x9999, 0x0505});
    // The result is a flag, not a count: four codes still give 1.
    EXPECT_EQ(graphicsReportErrors("Draw", nextPending), 1);
    EXPECT_EQ(capture.text(), "OpenGL Error: INVALID_ENUM at Draw\n"
                              "OpenGL Error: INVALID_OPERATION at Draw\n"
                              "OpenGL Error: 39321 at Draw\n"
                              "OpenGL Error: OUT_OF_MEMORY at Draw\n");
    // Four codes plus the 0 that ends the loop make five calls. 0x9999 has no name, so it appears
    // as decimal 39321 without ending the report.
    EXPECT_EQ(calls, 5) << "stops at the first 0";
}

TEST(GlErrorReport, NothingPendingWritesNothing) {
    StderrCapture capture;
    queueErrors({});
    EXPECT_EQ(graphicsReportErrors("Init", nextPending), 0);
    EXPECT_EQ(capture.text(), "");
    // One call is needed to learn that nothing is pending.
    EXPECT_EQ(calls, 1);
}

TEST(GlErrorReport, OneCodeGivesOneLineWithThePlace) {
    StderrCapture capture;
    queueErrors({0x0501});
    EXPECT_EQ(graphicsReportErrors("Init", nextPending), 1);
    EXPECT_EQ(capture.text(), "OpenGL Error: INVALID_VALUE at Init\n");
}
