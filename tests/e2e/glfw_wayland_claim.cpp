// Preloaded into the program by the end-to-end tests: a window library that says it drives Wayland.
// The window library of the 3.3 series drives one window system, and its Wayland build is the one
// that exports glfwGetWaylandDisplay; with this definition in the process, the program takes the
// X11 build it runs on for a Wayland one and must ask it no window position, which Wayland keeps
// from programs. The window itself stays on X, where the test can drive it.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

struct wl_display;

extern "C" wl_display* glfwGetWaylandDisplay() {
    return nullptr;
}
