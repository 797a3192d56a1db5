// Platform seam, POSIX bodies: open flags, one file mode, no box, /dev/null, no timer, flock,
// and the window system (X11 or Wayland) with X11's primary monitor and fullscreen request.
#include <cerrno>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <GLFW/glfw3.h>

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

// Files have no text mode here.
void sysBinaryMode(int fd, bool binary) {
    (void)fd;
    (void)binary;
}

// The failure line in error.log is the report here.
void sysShowStartupFailure(const char* text) {
    (void)text;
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

// The X11 calls behind sysPrimaryMonitor and sysFullscreenMonitorHint, with X's types spelt as
// the integers and pointers they are (Display* as void*, Window, Atom and RROutput as XID): the
// program does not link the X libraries itself. The window library's X11 build links the X
// library and loads the RandR and Xinerama libraries when it starts, so they are in the process
// whenever these are asked for.
using Xid = unsigned long;

// XineramaScreenInfo (X11/extensions/Xinerama.h).
struct XineramaScreen {
    int screen_number;
    short x_org;
    short y_org;
    short width;
    short height;
};

// XClientMessageEvent (X11/Xlib.h) inside the XEvent union, whose size is 24 longs.
union X11Event {
    struct {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        Xid window;
        Xid message_type;
        int format;
        long data[5];
    } client;
    long pad[24];
};
constexpr int X11_CLIENT_MESSAGE = 33; // ClientMessage
// SubstructureNotifyMask | SubstructureRedirectMask: how a request reaches the window manager.
constexpr long X11_TO_WINDOW_MANAGER = (1L << 19) | (1L << 20);
constexpr long EWMH_SOURCE_APPLICATION = 1;

struct X11Calls {
    void* (*get_display)();                              // glfwGetX11Display
    Xid (*monitor_output)(GLFWmonitor*);                 // glfwGetX11Monitor
    Xid (*window_of)(GLFWwindow*);                       // glfwGetX11Window
    Xid (*default_root)(void*);                          // XDefaultRootWindow
    Xid (*intern_atom)(void*, const char*, int);         // XInternAtom
    int (*send_event)(void*, Xid, int, long, X11Event*); // XSendEvent
    int (*flush)(void*);                                 // XFlush
    int (*free)(void*);                                  // XFree
    Xid (*primary_output)(void*, Xid);                   // XRRGetOutputPrimary
    XineramaScreen* (*xinerama_screens)(void*, int*);    // XineramaQueryScreens
    bool found;                                          // all but the last two
};

template <typename F> F lookUp(void* handle, const char* name) {
    // The one way POSIX hands out a function found by name.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
    return reinterpret_cast<F>(dlsym(handle, name));
}

// The library already loaded under name, never loading it: the window library loads these for
// itself, so their names are not among those the program sees.
void* loadedLibrary(const char* name) {
    return dlopen(name, RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
}

const X11Calls& x11Calls() {
    static const X11Calls calls = [] {
        X11Calls c{};
        c.get_display = lookUp<void* (*)()>(RTLD_DEFAULT, "glfwGetX11Display");
        c.monitor_output = lookUp<Xid (*)(GLFWmonitor*)>(RTLD_DEFAULT, "glfwGetX11Monitor");
        c.window_of = lookUp<Xid (*)(GLFWwindow*)>(RTLD_DEFAULT, "glfwGetX11Window");
        c.default_root = lookUp<Xid (*)(void*)>(RTLD_DEFAULT, "XDefaultRootWindow");
        c.intern_atom = lookUp<Xid (*)(void*, const char*, int)>(RTLD_DEFAULT, "XInternAtom");
        c.send_event =
            lookUp<int (*)(void*, Xid, int, long, X11Event*)>(RTLD_DEFAULT, "XSendEvent");
        c.flush = lookUp<int (*)(void*)>(RTLD_DEFAULT, "XFlush");
        c.free = lookUp<int (*)(void*)>(RTLD_DEFAULT, "XFree");
        if (void* randr = loadedLibrary("libXrandr.so.2"))
            c.primary_output = lookUp<Xid (*)(void*, Xid)>(randr, "XRRGetOutputPrimary");
        if (void* xinerama = loadedLibrary("libXinerama.so.1"))
            c.xinerama_screens =
                lookUp<XineramaScreen* (*)(void*, int*)>(xinerama, "XineramaQueryScreens");
        c.found = c.get_display != nullptr && c.monitor_output != nullptr &&
                  c.window_of != nullptr && c.default_root != nullptr && c.intern_atom != nullptr &&
                  c.send_event != nullptr && c.flush != nullptr && c.free != nullptr;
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
    if (!x.found || x.primary_output == nullptr)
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

void sysFullscreenMonitorHint(GLFWwindow* win, GLFWmonitor* monitor) {
    const X11Calls& x = x11Calls();
    if (!x.found || x.xinerama_screens == nullptr)
        return;
    void* display = x.get_display();
    const GLFWvidmode* mode = glfwGetVideoMode(monitor);
    if (display == nullptr || mode == nullptr)
        return;
    int mx = 0;
    int my = 0;
    glfwGetMonitorPos(monitor, &mx, &my);
    int count = 0;
    XineramaScreen* screens = x.xinerama_screens(display, &count);
    if (screens == nullptr)
        return;
    int place = -1;
    for (int i = 0; i < count && place < 0; i++)
        if (screens[i].x_org == mx && screens[i].y_org == my && screens[i].width == mode->width &&
            screens[i].height == mode->height)
            place = i;
    x.free(screens);
    if (place < 0)
        return;
    // The fullscreen-monitors request to the window manager: the monitors whose top, bottom, left
    // and right edges the window spans, all this one; then who asks.
    X11Event event{};
    event.client.type = X11_CLIENT_MESSAGE;
    event.client.window = x.window_of(win);
    event.client.message_type = x.intern_atom(display, "_NET_WM_FULLSCREEN_MONITORS", 0);
    event.client.format = 32;
    for (int i = 0; i < 4; i++)
        event.client.data[i] = place;
    event.client.data[4] = EWMH_SOURCE_APPLICATION;
    x.send_event(display, x.default_root(display), 0, X11_TO_WINDOW_MANAGER, &event);
    x.flush(display);
}
