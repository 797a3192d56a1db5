# End-to-end: what the system records about a running program: its threads, its CPU time and its window's GLX visual.
"""Facts about a running program that the operating system and the X server hold, read without
the program's help: the threads of its process and the CPU time it used (from /proc), and the
multisample buffers of the visual its window was created with (asked of the server's GLX through
the client libraries, as any X client may).  The window library picks a framebuffer
configuration for the samples the program requests and creates the window with that
configuration's visual.
"""

import ctypes
import ctypes.util
import os

# GLX attribute names (GL/glx.h).
GLX_SAMPLE_BUFFERS = 100000
GLX_SAMPLES = 100001
VISUAL_ID_MASK = 0x1   # VisualIDMask (X11/Xutil.h)


def thread_names(pid):
    """The name (comm) of every thread of process pid, sorted."""
    names = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task)) as f:
                names.append(f.read().strip())
        except OSError:  # the thread ended meanwhile
            continue
    return sorted(names)


def cpu_seconds(pid):
    """CPU time, user and system, that process pid has used so far, all its threads together
    (fields utime and stime of /proc/PID/stat, in clock ticks)."""
    with open("/proc/%d/stat" % pid) as f:
        # The fields after the command name, which may itself hold spaces and parentheses.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / float(os.sysconf("SC_CLK_TCK"))


class _VisualInfo(ctypes.Structure):
    # XVisualInfo (X11/Xutil.h)
    _fields_ = [("visual", ctypes.c_void_p), ("visualid", ctypes.c_ulong), ("screen", ctypes.c_int),
                ("depth", ctypes.c_int), ("c_class", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("colormap_size", ctypes.c_int), ("bits_per_rgb", ctypes.c_int)]


def _library(name, soname):
    path = ctypes.util.find_library(name) or soname
    return ctypes.CDLL(path)


def visual_samples(screen, visual_id):
    """(GLX_SAMPLE_BUFFERS, GLX_SAMPLES) of the visual visual_id on a VirtualScreen's server."""
    x11 = _library("X11", "libX11.so.6")
    gl = _library("GL", "libGL.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XGetVisualInfo.restype = ctypes.POINTER(_VisualInfo)
    x11.XGetVisualInfo.argtypes = [ctypes.c_void_p, ctypes.c_long, ctypes.POINTER(_VisualInfo),
                                   ctypes.POINTER(ctypes.c_int)]
    x11.XFree.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    gl.glXGetConfig.argtypes = [ctypes.c_void_p, ctypes.POINTER(_VisualInfo), ctypes.c_int,
                                ctypes.POINTER(ctypes.c_int)]

    # The client library reads the server's cookie from the environment.
    saved = os.environ.get("XAUTHORITY")
    os.environ["XAUTHORITY"] = screen.auth
    try:
        dpy = x11.XOpenDisplay(screen.name.encode())
    finally:
        if saved is None:
            del os.environ["XAUTHORITY"]
        else:
            os.environ["XAUTHORITY"] = saved
    if not dpy:
        raise AssertionError("cannot open display %s to read the window's visual" % screen.name)
    try:
        template = _VisualInfo(visualid=visual_id)
        count = ctypes.c_int(0)
        info = x11.XGetVisualInfo(dpy, VISUAL_ID_MASK, ctypes.byref(template), ctypes.byref(count))
        if not info or count.value < 1:
            raise AssertionError("the server knows no visual 0x%x" % visual_id)
        try:
            values = []
            for attribute in (GLX_SAMPLE_BUFFERS, GLX_SAMPLES):
                value = ctypes.c_int(-1)
                status = gl.glXGetConfig(dpy, info, attribute, ctypes.byref(value))
                if status != 0:
                    raise AssertionError("glXGetConfig(0x%x, %d) failed with %d" % (visual_id, attribute, status))
                values.append(value.value)
            return tuple(values)
        finally:
            x11.XFree(info)
    finally:
        x11.XCloseDisplay(dpy)
