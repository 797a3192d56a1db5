// Tests of the window's placement on the monitors: which monitor a fullscreen window follows when
// the layout changes, and where a window goes when it becomes windowed again.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "main_local.h"

// Found by argument-dependent lookup, so beside ScreenRect in the global namespace.
static bool operator==(const ScreenRect& a, const ScreenRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

static std::ostream& operator<<(std::ostream& out, const ScreenRect& r) {
    return out << "(" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << ")";
}

namespace {

// Two monitors side by side, the right-hand one smaller, as a user's desk may have them.
constexpr ScreenRect LEFT{0, 0, 1280, 1024};
constexpr ScreenRect RIGHT{1280, 0, 1024, 768};
constexpr ScreenRect NONE{-1, -1, -1, -1};

struct FollowCase {
    const char* what;
    std::vector<ScreenRect> monitors;
    int current;     // the window's own monitor, -1 when it is gone
    int primary;     // -1 when none
    ScreenRect last; // where the window was
    int expected;
};

TEST(FullscreenMonitor, FollowsItsOwnThenThePrimaryThenTheClosest) {
    const FollowCase cases[] = {
        {"its own monitor, though another is primary", {LEFT, RIGHT}, 1, 0, RIGHT, 1},
        {"its own monitor, moved away from where the window was",
         {LEFT, {0, 1024, 1024, 768}},
         1,
         0,
         RIGHT,
         1},
        {"its own gone: the primary", {LEFT, RIGHT}, -1, 0, RIGHT, 0},
        {"its own gone, none primary: the one it shares the most with",
         {{0, 0, 1000, 768}, {1000, 0, 1280, 1024}},
         -1,
         -1,
         RIGHT,
         1},
        {"its own gone, none primary, none shared: the nearest",
         {{0, 0, 800, 600}, {5000, 0, 800, 600}},
         -1,
         -1,
         {2000, 0, 1024, 768},
         0},
        {"the only one left", {LEFT}, -1, -1, RIGHT, 0},
        {"indices out of range count as none", {LEFT, RIGHT}, 7, 9, RIGHT, 1},
        {"no monitor at all", {}, -1, -1, RIGHT, -1},
    };
    for (const FollowCase& c : cases)
        EXPECT_EQ(chooseFullscreenMonitor(c.monitors.data(), static_cast<int>(c.monitors.size()),
                                          c.current, c.primary, c.last),
                  c.expected)
            << c.what;
}

struct PlaceCase {
    const char* what;
    std::vector<ScreenRect> monitors;
    ScreenRect saved;
    ScreenRect expected; // NONE: saved itself
};

TEST(WindowedPlacement, KeepsAPlaceOnTheScreenAndMovesOneThatIsNot) {
    const PlaceCase cases[] = {
        {"wholly on the right-hand monitor", {LEFT, RIGHT}, {1480, 200, 300, 200}, NONE},
        {"across both monitors", {LEFT, RIGHT}, {1100, 100, 400, 300}, NONE},
        {"against the edges of one", {LEFT}, {980, 824, 300, 200}, NONE},
        {"its monitor turned off: moved in from the right edge",
         {LEFT},
         {1480, 200, 300, 200},
         {980, 200, 300, 200}},
        {"its monitor moved to the origin, away from it",
         {{0, 0, 1024, 768}},
         {1480, 200, 300, 200},
         {724, 200, 300, 200}},
        {"across both, below the smaller one's bottom edge: onto the one it shares most with",
         {LEFT, RIGHT},
         {1200, 700, 400, 200},
         {1280, 568, 400, 200}},
        {"above and left of the screen", {LEFT}, {-500, -300, 300, 200}, {0, 0, 300, 200}},
        {"larger than the monitor left: shrunk to it",
         {{0, 0, 1024, 768}},
         {1300, 0, 1600, 1200},
         {0, 0, 1024, 768}},
        {"no monitor: left as it is", {}, {1480, 200, 300, 200}, NONE},
    };
    for (const PlaceCase& c : cases) {
        const ScreenRect expected = c.expected == NONE ? c.saved : c.expected;
        EXPECT_EQ(placeOnMonitors(c.saved, c.monitors.data(), static_cast<int>(c.monitors.size())),
                  expected)
            << c.what;
    }
}

} // namespace
