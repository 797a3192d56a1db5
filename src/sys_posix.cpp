// Platform seam, POSIX bodies: open flags, /dev/null, a timer that needs nothing, flock, and the
// window system (X11 or Wayland) with X11's primary monitor.
#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "sys.h"

int sysOpenNoInherit(const char* path, int flags) {
    // Opened without waiting, then made blocking again: a named pipe opened for reading, or for
    // writing with a reader, opens at once, one without a reader fails, and nothing hangs.
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return -1;
    const int status = fcntl(fd, F_GETFL);
    if (status == -1 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

const char* sysNullDevice() {
    return "/dev/null";
}

// The event wait's time-out is exact to well under a millisecond here.
void sysTimerResolutionBegin() {}
void sysTimerResolutionEnd() {}

SysLockResult sysTryLockFile(int fd, bool exclusive) {
    if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0)
        return SYS_LOCK_TAKEN;
    return errno == EWOULDBLOCK || errno == EINTR ? SYS_LOCK_BUSY : SYS_LOCK_NONE;
}

namespace {

// The X11 calls behind sysPrimaryMonitor, with X's types spelt as the integers and pointers they
// are (Display* as void*, Window and RROutput as XID): the program does not link the X libraries
// itself. The window library's X11 build links the X library and loads the RandR library when it
// starts, so both are in the process whenever these are asked for.
using Xid = unsigned long;
struct X11Calls {
    void* (*get_display)();              // glfwGetX11Display
    Xid (*monitor_output)(GLFWmonitor*); // glfwGetX11Monitor
    Xid (*default_root)(void*);          // XDefaultRootWindow
    Xid (*primary_output)(void*, Xid);   // XRRGetOutputPrimary
    bool found;
};

template <typename F> F lookUp(void* handle, const char* name) {
    // The one way POSIX hands out a function found by name.
    return reinterpret_cast<F>(
        dlsym(handle, name)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

const X11Calls& x11Calls() {
    static const X11Calls calls = [] {
        X11Calls c{};
        c.get_display = lookUp<void* (*)()>(RTLD_DEFAULT, "glfwGetX11Display");
        c.monitor_output = lookUp<Xid (*)(GLFWmonitor*)>(RTLD_DEFAULT, "glfwGetX11Monitor");
        c.default_root = lookUp<Xid (*)(void*)>(RTLD_DEFAULT, "XDefaultRootWindow");
        // Loaded by the window library for itself, so not among the names the program sees:
        // RTLD_NOLOAD hands out the copy already loaded and never loads one.
        void* randr = dlopen("libXrandr.so.2", RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
        if (randr != nullptr)
            c.primary_output = lookUp<Xid (*)(void*, Xid)>(randr, "XRRGetOutputPrimary");
        c.found = c.get_display != nullptr && c.monitor_output != nullptr &&
                  c.default_root != nullptr && c.primary_output != nullptr;
        return c;
    }();
    return calls;
}

} // namespace

SysWindowSystem sysWindowSystem() {
    if (dlsym(RTLD_DEFAULT, "glfwGetWaylandDisplay") != nullptr)
        return SYS_WINDOW_SYSTEM_WAYLAND;
    if (dlsym(RTLD_DEFAULT, "glfwGetX11Display") != nullptr)
        return SYS_WINDOW_SYSTEM_X11;
    return SYS_WINDOW_SYSTEM_OTHER;
}

int sysPrimaryMonitor(GLFWmonitor* const* monitors, int count) {
    const X11Calls& x = x11Calls();
    if (!x.found)
        return -1;
    void* display = x.get_display();
    if (display == nullptr)
        return -1;
    const Xid primary = x.primary_output(display, x.default_root(display));
    if (primary == 0)
        return -1;
    for (int i = 0; i < count; i++)
        if (x.monitor_output(monitors[i]) == primary)
            return i;
    return -1;
}
