# End-to-end fixture: a private Xvfb, a fresh working directory and the real korvane process, driven by X input.
"""The one fixture of the end-to-end suite.

A test gets its own virtual X server (Xvfb, started through xvfb-run), starts the built
program in a fresh temporary working directory (where it writes config.txt, help.txt and
error.log), finds its window and drives it only through XTest input events, window requests a user
or window manager could make, screenshots and the files in that directory.  Every process started
here is stopped when the test ends, whether it passed or not, and with the test process should that
die first.

The suite runs with Debian's /usr/bin/python3, which has python3-xlib and python3-pil.
"""

import ctypes
import math
import os
import random
import re
import select
import shlex
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from Xlib import X, XK, Xatom, display as xdisplay, error as xerror
from Xlib.ext import xtest
from Xlib.protocol import event as xevent

import korvane_overlay
from expected import FIELD_OF_VIEW, MAX_DISTANCE, OVERLAY_LINE, OVERLAY_START, OVERLAY_WIDEST

# Paths handed over by the runner (run_e2e.py) from CMake.
BINARY = os.environ.get("KORVANE_E2E_BINARY", "")
ATLAS = os.environ.get("KORVANE_E2E_ATLAS", "")
SCRATCH = os.environ.get("KORVANE_E2E_SCRATCH", tempfile.gettempdir())
# A command the program is started through, for example a Windows build under scripts/wine.sh;
# empty for the native program.
LAUNCH = shlex.split(os.environ.get("KORVANE_E2E_LAUNCH", ""))

# Rasteriser threads of the program under test; fixed so that runs are comparable.
LP_THREADS = os.environ.get("KORVANE_E2E_LP_THREADS", "4")
# Multiplies every bounded wait, for very slow machines.
TIMEOUT_SCALE = float(os.environ.get("KORVANE_E2E_TIMEOUT_SCALE", "1"))

SCREEN_W, SCREEN_H = 1280, 1024
TITLE = "Korvane"

# The overlay line (its pattern from tests/data/overlay.txt) and window sizes that show all of it:
# the widest line and one blank cell after it, so that a reading shows where the line ends.
OVERLAY_MAX_CHARS = len(OVERLAY_WIDEST) + 1
OVERLAY_WINDOW = korvane_overlay.window_for(OVERLAY_MAX_CHARS, 24)
# The least window that shows all of the line, the view from among the clusters cheapest to draw.
DISTANCE_WINDOW = korvane_overlay.window_for(OVERLAY_MAX_CHARS, 20)
# Shows the line's fixed start and a digit: enough to tell that frames are drawn, and how the
# glyphs are filtered.
OVERLAY_START_LINE = re.compile(re.escape(OVERLAY_START) + r"\d")
OVERLAY_START_CHARS = len(OVERLAY_START) + 1
OVERLAY_START_WINDOW = korvane_overlay.window_for(OVERLAY_START_CHARS, 20)


def showing_overlay(width, height):
    """A window size of at least width x height that shows the whole overlay line."""
    return max(width, OVERLAY_WINDOW[0]), max(height, OVERLAY_WINDOW[1])


# A window so small that even views from among all the clusters are quick to draw.
TINY_WINDOW = (64, 64)

# Libraries the suite preloads into the program, handed over by CMake: one that records some of its
# calls into the window library (glfw_call_log.cpp), one that makes that library look like its
# Wayland build (glfw_wayland_claim.cpp).
CALL_LOG_LIB = os.environ.get("KORVANE_E2E_CALL_LOG_LIB", "")
WAYLAND_CLAIM_LIB = os.environ.get("KORVANE_E2E_WAYLAND_CLAIM_LIB", "")

# ICCCM WM_STATE values.
NORMAL_STATE, ICONIC_STATE = 1, 3

# Settings for tests whose subject is not the settings: frames showing little (an empty view) would
# otherwise come 500 times a second and keep every core of the machine busy.
CAPPED = b"fps_limit 30\n"

# The right mouse button in X numbering; GLFW calls it button 1.
RIGHT_BUTTON = 3


def scaled(seconds):
    return seconds * TIMEOUT_SCALE


def wait_until(predicate, timeout, interval=0.05, what="condition", progress=None):
    """Polls predicate until it returns a true value; returns that value or raises on the deadline.

    what names the awaited condition in the failure message; a callable is asked at the deadline,
    so the message can show the last state seen.

    Without progress the deadline is timeout seconds (scaled) after the start. With progress (the
    Korvane run whose drawing the predicate awaits) the timeout is counted on that run's
    ProgramClock: time passes at the pace the machine lets the program run, so a busy machine
    that makes its frames slow stretches the wait, and a program that is stuck or draws the
    wrong thing at full speed fails it on time. PROGRESS_LIMIT times timeout is the most it
    waits in all.
    """
    start = time.monotonic()
    clock = ProgramClock(progress) if progress is not None else None
    while True:
        value = predicate()
        if value:
            return value
        now = time.monotonic()
        if clock is None:
            if now - start >= scaled(timeout):
                raise AssertionError("timed out after %.0f s waiting for %s"
                                     % (now - start, what() if callable(what) else what))
        elif clock.read() >= scaled(timeout) or now - start >= scaled(timeout) * PROGRESS_LIMIT:
            raise AssertionError("timed out after %.0f s (%.0f s at the pace the machine let korvane run) "
                                 "waiting for %s" % (now - start, clock.elapsed, what() if callable(what) else what))
        time.sleep(interval)


# The most a wait on a program's clock waits in all, in multiples of its time-out.
PROGRESS_LIMIT = 8


class ProgramClock:
    """Seconds since it was made, counted at the pace the machine lets a program run.

    Over each stretch between two readings, wall time counts in the proportion of the time its
    threads were running to the time they were running or ready to run but kept waiting for a
    processor (the kernel's schedstat): on a machine twice over-committed a second counts about
    half. A program that is idle, blocked or stuck is kept waiting by nobody, so time counts in
    full.
    """

    def __init__(self, app):
        self.app = app
        self.elapsed = 0.0
        self.last = time.monotonic()
        self.times = self._times()

    def _times(self):
        schedule_times = getattr(self.app, "schedule_times", None)
        return schedule_times() if schedule_times is not None else None

    def read(self):
        now, times = time.monotonic(), self._times()
        share = 1.0
        if times is not None and self.times is not None:
            ran, waited = times[0] - self.times[0], times[1] - self.times[1]
            if waited > 0:
                share = ran / float(ran + waited)
        self.elapsed += (now - self.last) * share
        self.last, self.times = now, times
        return self.elapsed


def bytes_difference(got, expected, context=24):
    """Says how got differs from expected (byte strings): sizes, and the first differing byte with a
    little of both around it. None when they are equal."""
    if got == expected:
        return None
    n = next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), min(len(got), len(expected)))
    lo = max(0, n - context)
    return ("%d bytes where %d were expected; they first differ at byte %d: %r where %r was expected"
            % (len(got), len(expected), n, got[lo:n + context], expected[lo:n + context]))


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Runs in each child before exec: the kernel kills it if the test process dies first.

    Clean-ups stop every child by pid; this covers the runner itself being killed (a CTest
    timeout), when no clean-up runs.
    """
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def stop_process(proc, grace=3.0):
    """Ends one process that this suite started, by its pid: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        os.kill(proc.pid, signal.SIGTERM)
        proc.wait(timeout=grace)
    except subprocess.TimeoutExpired:
        os.kill(proc.pid, signal.SIGKILL)
        proc.wait(timeout=10)
    except ProcessLookupError:
        pass


def focal_length(image):
    """Pixels from the centre of the view to where a direction 45 degrees off the axis lands."""
    return (image.height / 2.0) / math.tan(FIELD_OF_VIEW / 2)


def half_view_angle(image):
    """Horizontal angle, degrees, from the centre of the view to its left or right edge."""
    return math.degrees(math.atan((image.width / 2.0) / focal_length(image)))


def horizontal_span(image, band=8, min_share=0.05):
    """Horizontal angles (degrees, right positive) of the lit span in the middle rows of a view.

    Returns (centre, half width) of the span of columns lit in the rows around the middle, turned
    into view angles: a ball seen from outside spans angles centre - radius .. centre + radius
    wherever it lies in the view, so the middle of the two edge angles is the direction of its
    centre even where perspective draws it off-centre.  A column counts when any of the rows shows
    something: the cloud thins out towards its rim, and the farther away it is, the smaller its
    outermost clusters look.  None when nothing is lit there.
    """
    mid = image.height // 2
    span = image.lit_extent(mid - band, mid + band, min_share)
    if span is None:
        return None
    focal = focal_length(image)
    left = math.degrees(math.atan((span[0] - image.width / 2.0) / focal))
    right = math.degrees(math.atan((span[1] + 1 - image.width / 2.0) / focal))
    return (left + right) / 2, (right - left) / 2


def scenarios(method, table, processors=None):
    """Class decorator: one test method per row of table, named test_<row.name>, calling method(row).

    Each row becomes a test (and a CTest test) of its own, so the rows of a table run in parallel.
    processors(row), when given, is what the row's test keeps busy (see busy), where that differs
    from the class's PROCESSORS.
    """
    def decorate(cls):
        for row in table:
            def test(self, row=row):
                getattr(self, method)(row)
            test.__name__ = "test_%s" % row.name
            test.__doc__ = getattr(row, "doc", None)
            if processors is not None:
                test.processors = processors(row)
            setattr(cls, test.__name__, test)
        return cls
    return decorate


# Processors that a program drawing from among the clusters keeps busy in a window as wide as the
# overlay line or wider (measured here: 2.6; 1.2 to 1.5 in a window of 64 x 64 or 80 x 60 pixels).
DRAWING = 2


def busy(test):
    """The processors a test keeps busy, for CTest's PROCESSORS: its method's processors, or its
    class's PROCESSORS (1 unless the class says otherwise)."""
    method = getattr(test, test._testMethodName, None)
    return getattr(method, "processors", getattr(type(test), "PROCESSORS", 1))


class VirtualScreen:
    """A private virtual X server, started through xvfb-run, with one client connection for the test.

    xvfb-run picks a free display number, writes the server's cookie to an authority file and runs
    a command once the server accepts connections; that command prints the display and waits for
    the end of its input. Closing that input, or the end of the test process, stops the server.
    """

    # Parallel tests start their search for a free display number at different places, so that
    # xvfb-run's ten tries are seldom spent on numbers another test takes at the same moment.
    SEARCH_FROM = range(1000, 30000)
    ATTEMPTS = 3

    def __init__(self, log_dir, extra_args=()):
        self.proc = None
        self.name = None
        self.auth = None
        self.conn = None
        self.log_dir = log_dir
        self.extra_args = list(extra_args)

    @property
    def number(self):
        return int(self.name.lstrip(":"))

    def env(self):
        """What a client of this server needs in its environment."""
        return {"DISPLAY": self.name, "XAUTHORITY": self.auth}

    def start(self):
        fd, self.log = tempfile.mkstemp(prefix="xvfb-", suffix=".log", dir=self.log_dir)
        os.close(fd)
        fd, auth = tempfile.mkstemp(prefix="xauth-", dir=self.log_dir)
        os.close(fd)
        for _ in range(self.ATTEMPTS):
            if self._try_start(auth):
                return self
        with open(self.log, errors="replace") as f:
            raise RuntimeError("no virtual X server started; xvfb-run's log:\n%s" % f.read()[-2000:])

    def _try_start(self, auth):
        server_args = ["-screen", "0", "%dx%dx24" % (SCREEN_W, SCREEN_H)] + self.extra_args
        with open(self.log, "ab") as log:
            # -a searches from the -n given before it. A session of its own, so that a start that
            # hangs can be ended with the server in it.
            proc = subprocess.Popen(
                ["xvfb-run", "-n", str(random.choice(self.SEARCH_FROM)), "-a", "-e", self.log, "-f", auth,
                 "-s", " ".join(server_args), "sh", "-c", 'echo "$DISPLAY $XAUTHORITY"; exec cat >/dev/null'],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, start_new_session=True)
        ready, _, _ = select.select([proc.stdout], [], [], scaled(60))
        fields = proc.stdout.readline().decode().split() if ready else []
        proc.stdout.close()
        if len(fields) != 2 or not self._serves(fields[0], proc.pid):
            self._kill(proc)
            return False
        self.proc, (self.name, self.auth) = proc, fields
        # The program may run as another user, who must be able to read the cookie.
        os.chmod(self.auth, 0o644)
        self.conn = self._connect()
        # XFixes answers cursor-image requests only after the client announced its version.
        self.conn.xfixes_query_version()
        return True

    @staticmethod
    def _serves(name, group):
        """True when the server holding the lock of display name is in process group group.

        xvfb-run runs its command once the server accepts connections, but also after ten lost
        races for a display number, on a display it does not own.
        """
        try:
            with open("/tmp/.X%s-lock" % name.lstrip(":")) as f:
                return os.getpgid(int(f.read())) == group
        except (OSError, ValueError):
            return False

    def _connect(self):
        # The X library reads the cookie's file from the environment.
        saved = os.environ.get("XAUTHORITY")
        os.environ["XAUTHORITY"] = self.auth
        try:
            return xdisplay.Display(self.name)
        finally:
            if saved is None:
                del os.environ["XAUTHORITY"]
            else:
                os.environ["XAUTHORITY"] = saved

    @staticmethod
    def _kill(proc):
        # Ends xvfb-run's whole group, the server in it; its leader has not been waited for yet,
        # so the group's id still belongs to it.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()

    def disconnect(self):
        """Closes the test's own connection to the server."""
        if self.conn is not None:
            try:
                self.conn.close()
            except Exception:  # the connection may already be broken; the server goes anyway
                pass
            self.conn = None

    def stop(self):
        self.disconnect()
        if self.proc is not None:
            self.proc.stdin.close()
            try:
                self.proc.wait(timeout=scaled(30))
            except subprocess.TimeoutExpired:
                self._kill(self.proc)
            self.proc = None


class Korvane:
    """One run of the program under test on a VirtualScreen."""

    def __init__(self, screen, workdir, env=None):
        self.screen = screen
        self.workdir = workdir
        self.proc = None
        self.window = None
        self.first_geometry = None
        self.width_before_resize = None  # the width before the latest resize that widened it
        self.extra_env = dict(env or {})
        self._stdio = None
        # The command the program is started through; a test may put another in front of it.
        self.launch = list(LAUNCH)

    # ---- process ---------------------------------------------------------------------------------

    def start(self, display=True, **popen_args):
        """Starts the program in its working directory; popen_args go to subprocess.Popen."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        if display:
            env.update(self.screen.env())
        env["LP_NUM_THREADS"] = LP_THREADS
        env.update(self.extra_env)
        self._stdio = open(os.path.join(self.workdir, "stdio.log"), "ab")
        self.proc = subprocess.Popen(self.launch + [BINARY], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._stdio, stderr=subprocess.STDOUT,
                                     preexec_fn=_die_with_parent, **popen_args)
        return self

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def schedule_times(self):
        """(ran, waited): nanoseconds the program's threads have run, and have waited, ready to
        run, for a processor, from the kernel's schedstat; with LAUNCH the processes started for
        it count too. None when it is not running."""
        if not self.alive():
            return None
        ran = waited = 0
        for pid in [self.proc.pid] + (self._descendants() if LAUNCH else []):
            try:
                threads = os.listdir("/proc/%d/task" % pid)
            except OSError:
                continue
            for tid in threads:
                try:
                    with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                        fields = f.read().split()
                    ran += int(fields[0])
                    waited += int(fields[1])
                except (OSError, IndexError, ValueError):
                    continue
        return ran, waited

    def _descendants(self):
        children = {}
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    with open("/proc/%s/stat" % name) as f:
                        parent = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    continue
                children.setdefault(parent, []).append(int(name))
        out, todo = [], [self.proc.pid]
        while todo:
            for child in children.get(todo.pop(), []):
                out.append(child)
                todo.append(child)
        return out

    def wait_exit(self, timeout):
        """The exit status, waiting at most timeout seconds (scaled) on the program's clock (see
        ProgramClock): the program ends once the frame under way is done, which a busy machine
        makes slow."""
        clock, start = ProgramClock(self), time.monotonic()
        while True:
            status = self.proc.poll()
            if status is not None:
                return status
            if clock.read() >= scaled(timeout) or time.monotonic() - start >= scaled(timeout) * PROGRESS_LIMIT:
                raise AssertionError("korvane still running %.0f s after it was asked to exit (%.0f s at the pace "
                                     "the machine let it run)" % (time.monotonic() - start, clock.elapsed))
            time.sleep(0.02)

    def stop(self):
        stop_process(self.proc)
        if self._stdio is not None:
            self._stdio.close()
            self._stdio = None

    # ---- files -----------------------------------------------------------------------------------

    def path(self, name):
        return os.path.join(self.workdir, name)

    def read_bytes(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    # ---- the window ------------------------------------------------------------------------------

    @property
    def conn(self):
        return self.screen.conn

    def top_level_windows(self):
        """(window, WM_NAME, viewable) for every child of the root window."""
        out = []
        for w in self.conn.screen().root.query_tree().children:
            try:
                name = w.get_wm_name()
                viewable = w.get_attributes().map_state == X.IsViewable
            except xerror.BadWindow:
                continue
            out.append((w, name, viewable))
        return out

    def wait_for_window(self, timeout=60, shrink_to=None):
        """Waits for the window titled "Korvane" and returns it.

        shrink_to=(w, h) resizes it the moment it is found, before the program's first frame,
        so that frames are cheap; the size it was created with stays in first_geometry.
        """
        def find():
            if not self.alive():
                raise AssertionError("korvane exited with status %s before its window appeared; error.log: %r"
                                     % (self.proc.returncode, self.error_log()))
            for w, name, _ in self.top_level_windows():
                if name == TITLE:
                    return w
                # A window manager puts each window it manages into a frame of its own.
                client = self._titled_child(w)
                if client is not None:
                    return client
            return None
        try:
            self.window = wait_until(find, timeout, interval=0.005, what="a window titled %r" % TITLE)
        except AssertionError as e:
            seen = [(name, viewable) for _, name, viewable in self.top_level_windows()]
            raise AssertionError("%s; top-level windows: %r" % (e, seen))
        g = self.window.get_geometry()
        self.first_geometry = (g.x, g.y, g.width, g.height)
        if shrink_to is not None:
            self.resize(*shrink_to)
        return self.window

    def _titled_child(self, frame, depth=3):
        """The window titled TITLE among the descendants of frame, down to depth levels, or None."""
        if depth == 0:
            return None
        try:
            children = frame.query_tree().children
        except xerror.BadWindow:
            return None
        for w in children:
            try:
                if w.get_wm_name() == TITLE:
                    return w
            except xerror.BadWindow:
                continue
            found = self._titled_child(w, depth - 1)
            if found is not None:
                return found
        return None

    def wait_until_viewable(self, timeout=60):
        wait_until(lambda: self.window.get_attributes().map_state == X.IsViewable, timeout,
                   what="the window to be mapped")

    def title(self):
        """(WM_NAME, _NET_WM_NAME) of the window."""
        net = self.window.get_full_property(self.conn.intern_atom("_NET_WM_NAME"),
                                            self.conn.intern_atom("UTF8_STRING"))
        net_name = net.value.decode("utf-8") if net is not None else None
        return self.window.get_wm_name(), net_name

    def geometry(self):
        """(x, y, width, height) of the window in root coordinates."""
        g = self.window.get_geometry()
        pos = self.window.translate_coords(self.conn.screen().root, 0, 0)
        return -pos.x, -pos.y, g.width, g.height

    def resize(self, width, height):
        # Until the program draws at a new, wider size the window shows its old picture, only as
        # wide as the window was.
        before = self.window.get_geometry().width
        self.width_before_resize = before if width > before else None
        self.window.configure(width=width, height=height)
        self.conn.sync()

    def move(self, x, y):
        self.window.configure(x=x, y=y)
        self.conn.sync()

    def screenshot(self):
        """The window's current picture as a korvane_overlay.Image."""
        # A window manager may apply a resize between the size query and the image request,
        # which then asks for more than the window holds (BadMatch): ask again at the new size.
        for attempt in range(5):
            g = self.window.get_geometry()
            try:
                raw = self.window.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xFFFFFFFF)
                break
            except xerror.BadMatch:
                now = self.window.get_geometry()
                if attempt == 4 or (now.width, now.height) == (g.width, g.height):
                    raise
        if len(raw.data) != g.width * g.height * 4:
            raise AssertionError("unexpected image format: %d bytes for %dx%d" % (len(raw.data), g.width, g.height))
        return korvane_overlay.Image.from_bgrx(g.width, g.height, raw.data)  # how 24-bit TrueColor reads back

    # ---- input -----------------------------------------------------------------------------------

    def focus(self):
        """Gives the window the keyboard focus, as a window manager would when it is clicked."""
        if self.conn.get_input_focus().focus != self.window:
            self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.conn.sync()

    def _keycode(self, name):
        code = self.conn.keysym_to_keycode(XK.string_to_keysym(name))
        if not code:
            raise ValueError("no key for %r" % name)
        return code

    # Events carry the server's millisecond clock, and the window library drops a key press that
    # bears the same time stamp as the previous press of that key; input is paced like a person's.
    INPUT_GAP = 0.02

    def key_down(self, name):
        self.focus()
        xtest.fake_input(self.conn, X.KeyPress, self._keycode(name))
        self.conn.sync()
        time.sleep(self.INPUT_GAP)

    def key_up(self, name):
        xtest.fake_input(self.conn, X.KeyRelease, self._keycode(name))
        self.conn.sync()
        time.sleep(self.INPUT_GAP)

    def key_press(self, name):
        self.key_down(name)
        self.key_up(name)

    def button_down(self, button):
        xtest.fake_input(self.conn, X.ButtonPress, button)
        self.conn.sync()
        time.sleep(self.INPUT_GAP)

    def button_up(self, button):
        xtest.fake_input(self.conn, X.ButtonRelease, button)
        self.conn.sync()
        time.sleep(self.INPUT_GAP)

    def pointer_to(self, x, y):
        """Moves the pointer to (x, y) inside the window."""
        wx, wy, _, _ = self.geometry()
        xtest.fake_input(self.conn, X.MotionNotify, False, x=wx + x, y=wy + y)
        self.conn.sync()

    def pointer_by(self, dx, dy):
        xtest.fake_input(self.conn, X.MotionNotify, True, x=dx, y=dy)
        self.conn.sync()

    def pointer(self):
        """The pointer position relative to the window."""
        p = self.window.query_pointer()
        return p.win_x, p.win_y

    def cursor_hidden(self):
        """True when the cursor the server shows has no visible pixel (XFixes cursor image).

        Whether the pointer is grabbed tells nothing while a button is held: X grabs it for the
        window under it until the release anyway. That the program captured it shows in its
        putting the pointer back in the middle of the window after each movement.
        """
        img = self.conn.xfixes_get_cursor_image(self.window)
        return all((argb >> 24) & 0xFF == 0 for argb in img.cursor_image)

    def request_close(self):
        """Sends what a window manager sends for the close button: WM_DELETE_WINDOW."""
        protocols = self.conn.intern_atom("WM_PROTOCOLS")
        delete = self.conn.intern_atom("WM_DELETE_WINDOW")
        offered = self.window.get_full_property(protocols, Xatom.ATOM)
        if offered is None or delete not in offered.value:
            raise AssertionError("the window does not take part in WM_DELETE_WINDOW (WM_PROTOCOLS: %r)"
                                 % (offered.value if offered else None))
        msg = xevent.ClientMessage(window=self.window, client_type=protocols,
                                   data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        self.window.send_event(msg, event_mask=X.NoEventMask)
        self.conn.sync()

    def wm_state(self):
        """The window's ICCCM WM_STATE (NORMAL_STATE, ICONIC_STATE), which only a window manager sets."""
        atom = self.conn.intern_atom("WM_STATE")
        prop = self.window.get_full_property(atom, atom)
        return prop.value[0] if prop is not None else None

    def minimise(self):
        """What a window's minimise button does: WM_CHANGE_STATE to IconicState, sent to the root."""
        root = self.conn.screen().root
        msg = xevent.ClientMessage(window=self.window, client_type=self.conn.intern_atom("WM_CHANGE_STATE"),
                                   data=(32, [ICONIC_STATE, 0, 0, 0, 0]))
        root.send_event(msg, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.conn.sync()

    def restore(self):
        """What a click on a minimised window's task bar entry does: maps the window again."""
        self.window.map()
        self.conn.sync()

    # ---- helpers on files ------------------------------------------------------------------------

    def error_log(self):
        try:
            return self.read_bytes("error.log").decode("utf-8", "replace")
        except OSError:
            return None


class WindowManager:
    """Debian's icewm on a VirtualScreen, for the cases that need what a desktop does: frames,
    minimising, fullscreen by request to the window manager."""

    def __init__(self, screen, log_dir):
        self.screen = screen
        self.log_dir = log_dir
        self.proc = None

    def start(self):
        env = dict(os.environ)
        env.update(self.screen.env())
        # No session of saved preferences, no taskbar clock or tray polling the system.
        env["HOME"] = self.log_dir
        with open(os.path.join(self.log_dir, "icewm.log"), "ab") as log:
            self.proc = subprocess.Popen(["icewm"], env=env, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)
        root = self.screen.conn.screen().root
        check = self.screen.conn.intern_atom("_NET_SUPPORTING_WM_CHECK")

        def ready():
            if self.proc.poll() is not None:
                raise AssertionError("icewm exited with status %s" % self.proc.returncode)
            return root.get_full_property(check, Xatom.WINDOW) is not None
        wait_until(ready, 30, what="icewm to announce itself on the root window")
        return self

    def stop(self):
        stop_process(self.proc)


class KorvaneTestCase(unittest.TestCase):
    """Base class: one virtual screen per test, programs started through launch(), all stopped after."""

    xvfb_args = ()
    window_manager = False  # True: icewm runs on the screen before any program starts
    _atlas = None
    # Processors the test keeps busy for a good part of its run, so that CTest does not start more
    # tests beside it than the machine can take (its PROCESSORS): DRAWING for each program it
    # keeps drawing from among the clusters, the dearest views there are, for long or in a wide
    # window. The others, flying out of the cloud in a 64 x 64 window among them, count as one.
    PROCESSORS = 1

    def setUp(self):
        if not BINARY or not os.access(BINARY, os.X_OK):
            self.fail("korvane binary not found or not executable: %r" % BINARY)
        os.makedirs(SCRATCH, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="%s-" % self._testMethodName, dir=SCRATCH)
        self.screen = self.make_screen()
        self.addCleanup(self.screen.stop)
        self.screen.start()
        if self.window_manager:
            wm = WindowManager(self.screen, self.tmp)
            self.addCleanup(wm.stop)
            wm.start()
        self.runs = []

    def make_screen(self):
        """The X server of this test, not started yet: a VirtualScreen, unless the test's class
        needs another kind of server with the same interface."""
        return VirtualScreen(self.tmp, self.xvfb_args)

    def another_screen(self, extra_args):
        """A second virtual screen for this test, started with extra Xvfb arguments."""
        screen = VirtualScreen(self.tmp, extra_args)
        self.addCleanup(screen.stop)
        return screen.start()

    def launch(self, config=None, error_log=None, display=True, shrink_to=None, wait_window=True,
               env=None, screen=None):
        """Starts korvane in a fresh working directory.

        config / error_log: bytes to put into config.txt / error.log before the start (None: no file).
        shrink_to: resize the window to (w, h) as soon as it appears.
        """
        workdir = tempfile.mkdtemp(prefix="run-", dir=self.tmp)
        if config is not None:
            with open(os.path.join(workdir, "config.txt"), "wb") as f:
                f.write(config)
        if error_log is not None:
            with open(os.path.join(workdir, "error.log"), "wb") as f:
                f.write(error_log)
        app = Korvane(screen or self.screen, workdir, env)
        self.addCleanup(app.stop)
        self.runs.append(app)
        app.start(display=display)
        if display and wait_window:
            app.wait_for_window(shrink_to=shrink_to)
            app.wait_until_viewable()
        return app

    def run_recorded(self, config, env=None, status=0):
        """Runs korvane with config.txt holding config, the call recorder preloaded and env added,
        and returns the recorded calls as (name, argument) pairs, in their order. A run expected
        to end with status 0 goes as far as its first frame and is ended with Esc; any other
        status is the one start-up must end with by itself."""
        self.assertTrue(CALL_LOG_LIB and os.path.isfile(CALL_LOG_LIB),
                        "recorder library not found: %r (KORVANE_E2E_CALL_LOG_LIB)" % CALL_LOG_LIB)
        log = os.path.join(self.tmp, "calls-%d.log" % len(self.runs))
        env = dict(env or {}, LD_PRELOAD=CALL_LOG_LIB, KORVANE_GLFW_CALL_LOG=log)
        if status == 0:
            app = self.launch(config=config, shrink_to=OVERLAY_WINDOW, env=env)
            self.wait_overlay(app, what="a first frame with the overlay")
            app.key_press("Escape")
        else:
            app = self.launch(config=config, env=env, wait_window=False)
        self.assertEqual(app.wait_exit(60), status, "exit status")
        with open(log) as f:
            calls = [tuple(line.split()) for line in f]
        self.assertTrue(all(len(c) == 2 for c in calls), "malformed call log: %r" % calls)
        return calls

    def assert_keeps_running(self, app, seconds):
        """The program is still running at every look during seconds (scaled)."""
        deadline = time.monotonic() + scaled(seconds)
        while time.monotonic() < deadline:
            self.assertTrue(app.alive(), "korvane stopped by itself: status %s" % app.proc.returncode)
            time.sleep(0.2)

    def assertFileBytes(self, app, name, expected):
        """The file name in the run's working directory holds exactly expected; a failure names the
        file and shows where it differs."""
        try:
            got = app.read_bytes(name)
        except OSError as e:
            self.fail("%s: cannot be read (%s); expected %d bytes" % (name, e, len(expected)))
        difference = bytes_difference(got, expected)
        if difference is not None:
            self.fail("%s in %s: %s" % (name, app.workdir, difference))

    @classmethod
    def atlas(cls):
        if KorvaneTestCase._atlas is None:
            KorvaneTestCase._atlas = korvane_overlay.Atlas(ATLAS)
        return KorvaneTestCase._atlas

    _readers = {}

    def reader(self, tex_mode=1):
        filtering = "nearest" if tex_mode == 0 else "linear"
        if filtering not in KorvaneTestCase._readers:
            KorvaneTestCase._readers[filtering] = korvane_overlay.OverlayReader(self.atlas(), filtering)
        return KorvaneTestCase._readers[filtering]

    def overlay(self, app, tex_mode=1):
        """The overlay line read from a screenshot, with its match against the line's format (or None)."""
        text = self.reader(tex_mode).read(app.screenshot(), max_chars=OVERLAY_MAX_CHARS)
        return text, OVERLAY_LINE.fullmatch(text)

    # How long readings of a line that does not match may last before the wait gives up, and in
    # how many readings (different frames where the world is drawn behind the line): one misread
    # frame does not fail it.
    WRONG_LINE_GRACE = 1.0
    WRONG_LINE_FRAMES = 3

    def wait_line(self, app, pattern, chars, accept=lambda m: True, timeout=120, tex_mode=1, what="the overlay line",
                  interval=0.1, refuse=None):
        """Polls screenshots until the overlay's first chars cells read as a line that pattern
        matches whole and accept(match) takes; returns (match, screenshot).

        timeout counts on the program's clock (see ProgramClock), so a first frame that a busy
        machine makes slow is waited for as much longer as the machine keeps the program waiting.
        refuse(match, screenshot), called for each matching line accept does not take, may fail
        the wait at once by raising AssertionError.

        Fails at once, showing what it read and the pattern, when the overlay keeps reading as a
        clean line (every cell a glyph or blank) that pattern does not match: such a line will
        not change into one that does. accept may also fail the wait by raising AssertionError.
        Where the world is drawn behind the line it may cover parts of glyphs (a ':' read as a
        '.'), so there the wrong line must also have been read from several different frames.
        """
        seen = []
        wrong_since = []
        wrong_frames = set()   # pictures of the wrong line over the world
        wrong_dark = []        # readings of it over a dark background

        def describe(text, cells, other_filter=False):
            if other_filter:
                return ("the overlay reads %r only as glyphs drawn with the other texture filter than "
                        "tex_mode %d gives" % (text, tex_mode))
            if pattern is OVERLAY_LINE and len(text) >= cells:
                return ("the overlay reads %r up to the last of the %d cells read (a window %d pixels "
                        "wide): the line is wider than the test windows are sized for (%r, from "
                        "tests/data/overlay.txt)" % (text, cells, app.screenshot().width, OVERLAY_WIDEST))
            return "the overlay reads %r as a whole line, which does not match the pattern %s" % (text, pattern.pattern)

        def check():
            if not app.alive():
                raise AssertionError("korvane exited with status %s; error.log: %r"
                                     % (app.proc.returncode, app.error_log()))
            image = app.screenshot()
            text, cells = self.reader(tex_mode).read_line(image, max_chars=chars)
            if not seen or seen[-1] != text:
                seen.append(text)
            other_filter = False
            if "?" in text:
                # Glyphs drawn with the other filter read only as '?': no frame will fix that.
                other, _ = self.reader(1 - tex_mode if tex_mode in (0, 1) else 0).read_line(image, max_chars=chars)
                if "?" not in other and pattern.fullmatch(other):
                    text, other_filter = other, True
            m = None if other_filter else pattern.fullmatch(text)
            # A text no longer than the window's width before its latest resize showed (and the
            # cell cut at that edge) may be the old picture, left until the next frame.
            before = getattr(app, "width_before_resize", None)
            maybe_old = before is not None and len(text) <= korvane_overlay.cells_in(before) + 1
            if m or not text or "?" in text or maybe_old:
                del wrong_since[:], wrong_dark[:]
                wrong_frames.clear()
            else:
                if not wrong_since:
                    wrong_since.append(time.monotonic())
                # Over a dark background every reading counts; over the world, every new frame.
                if korvane_overlay.world_behind_line(image, chars):
                    wrong_frames.add(hash(image.rgb))
                else:
                    wrong_dark.append(text)
                if (time.monotonic() - wrong_since[0] >= scaled(self.WRONG_LINE_GRACE)
                        and len(wrong_frames) + len(wrong_dark) >= self.WRONG_LINE_FRAMES):
                    raise AssertionError(describe(text, cells, other_filter))
            if m and accept(m):
                return m, image
            if m and refuse is not None:
                refuse(m, image)
            return None
        try:
            return wait_until(check, timeout, interval=interval, what=what, progress=app)
        except AssertionError as e:
            self.keep_picture(app, "overlay-failure")
            raise AssertionError("%s; overlay readings: %r" % (e, seen[-8:]))

    def wait_overlay(self, app, accept=lambda m: True, timeout=120, tex_mode=1, what="the overlay line"):
        """Waits until the overlay reads as a whole line that accept(match) takes; returns the match
        (groups: frame rate, distance). Window events and so key presses are seen only between
        frames, so every check of the program's reaction waits like this.
        """
        return self.wait_line(app, OVERLAY_LINE, OVERLAY_MAX_CHARS, accept, timeout, tex_mode, what)[0]

    def assertOverlayFiltering(self, app, tex_mode):
        """A drawn frame whose overlay glyphs show the texture filter of tex_mode.

        Linear filtering blends the glyphs' white into the transparent texels' colour at their
        edges; nearest sampling leaves every glyph pixel pure white. Needs no more of the line
        than its start and a digit, so the window may be as small as OVERLAY_START_WINDOW.
        """
        _, image = self.wait_line(app, OVERLAY_START_LINE, OVERLAY_START_CHARS, tex_mode=tex_mode,
                                  what="a frame showing %r" % OVERLAY_START)
        blended = korvane_overlay.blended_glyph_pixels(image, len(OVERLAY_START))
        if tex_mode == 0:
            self.assertLessEqual(blended, 2, "blended glyph edges with tex_mode 0")
        else:
            self.assertGreater(blended, 20, "glyph edges not blended with tex_mode %d" % tex_mode)

    def fly_out_of_cloud(self, app, keys, forbid_cloud_ahead=False, far=True, timeout=120, edges=None):
        """Holds keys (a key name or several, to the end of the test) until the camera has left the
        cloud.

        Runs while the window is TINY_WINDOW: views from among the clusters are by far the
        dearest to draw. With far the render distance is first raised to its maximum, in a window
        just large enough to read it from the overlay, so that fog does not swallow the cloud as
        the camera leaves it. Then waits for a frame at TINY_WINDOW drawn before the camera
        moves, which, from among the clusters, covers the whole view. The camera is out when the
        boxes of edges (by default the left, right and bottom border of the view) are dark:
        nothing beside it any more.
        """
        w, h = TINY_WINDOW
        if far:
            app.resize(*DISTANCE_WINDOW)
            self.step_distance(app, MAX_DISTANCE)
            app.resize(w, h)
        below = (0, 20, w, h)
        shares = []

        def covered():
            # A window manager applies the resize back to TINY_WINDOW in its own time.
            image = app.screenshot()
            if (image.width, image.height) != TINY_WINDOW:
                shares[:] = ["a window of %d x %d" % (image.width, image.height)]
                return False
            shares[:] = [round(image.lit_share(below), 3)]
            return shares[0] > 0.9
        wait_until(covered, 120, what=lambda: "a frame of %d x %d covered from among the clusters (lit share below "
                   "the overlay %r, wanted over 0.9)" % (w, h, shares), progress=app)
        for key in (keys,) if isinstance(keys, str) else keys:
            app.key_down(key)
            self.addCleanup(app.key_up, key)
        border = edges or [(0, 20, 4, h), (w - 4, 20, w, h), (0, h - 4, w, h)]
        middle = (w // 4, 24, 3 * w // 4, h - 8)

        lit = []

        def out():
            image = app.screenshot()
            lit[:] = [round(image.lit_share(b), 3) for b in border]
            dark = all(share < 0.01 for share in lit)
            if forbid_cloud_ahead:
                self.assertFalse(dark and image.lit_share(middle) > 0.3, "the cloud seen ahead")
            return dark
        wait_until(out, timeout, interval=0.1, what=lambda: "the camera to leave the cloud (lit shares of the "
                   "edges %r of the view, wanted all under 0.01)" % lit, progress=app)

    def wait_frame(self, app, timeout=120, tex_mode=1):
        """The first screenshot that shows a drawn frame: one in which the overlay line reads whole."""
        return self.wait_line(app, OVERLAY_LINE, OVERLAY_MAX_CHARS, timeout=timeout, tex_mode=tex_mode,
                              what="a first frame", interval=0.02)[1]

    # A render distance changes only when the program handles R or F, between frames. A reading
    # that a wait does not take stays once it has held STEADY_SECONDS (scaled) while the window
    # showed more than STEADY_PICTURES new pictures, or the overlay a frame rate that gives
    # STEADY_FRAMES frames in that time: any press sent before has been handled by then.
    STEADY_SECONDS = 3.0
    STEADY_PICTURES = 3
    STEADY_FRAMES = 30

    def wait_distance(self, app, accept=None, timeout=120, tex_mode=1, what=None):
        """The render distance the overlay shows, once accept takes it: a number (that distance), a
        callable given the distance, or None (any distance).

        Fails at once, saying what it awaited and what it saw, once the overlay has shown one
        distance that accept does not take for as long as STEADY_SECONDS and its frames say.
        """
        if accept is None:
            take, awaited = (lambda d: True), what or "the render distance"
        elif isinstance(accept, int):
            take = (lambda d: d == accept)
            awaited = "%s (the render distance %d)" % (what, accept) if what else "the render distance %d" % accept
        else:
            take, awaited = accept, what or "the render distance"
        steady = {}

        def refuse(m, image):
            distance, fps, now = int(m.group(2)), float(m.group(1)), time.monotonic()
            if steady.get("distance") != distance:
                steady.update(distance=distance, since=now, pictures=set(), fps=fps)
            steady["pictures"].add(hash(image.rgb))
            steady["fps"] = min(steady["fps"], fps)
            held = now - steady["since"]
            if held >= scaled(self.STEADY_SECONDS) and (len(steady["pictures"]) > self.STEADY_PICTURES
                                                        or held * steady["fps"] >= self.STEADY_FRAMES):
                raise AssertionError("gave up waiting for %s: the overlay has shown the render distance %d for "
                                     "%.1f s, in %d different pictures at %.0f frames a second or more"
                                     % (awaited, distance, held, len(steady["pictures"]), steady["fps"]))
        m, _ = self.wait_line(app, OVERLAY_LINE, OVERLAY_MAX_CHARS, lambda m: take(int(m.group(2))), timeout,
                              tex_mode, awaited, refuse=refuse)
        return int(m.group(2))

    # Presses a change of the render distance may take: more than the steps between any two
    # distances, so that only a distance that never comes ends the presses.
    DISTANCE_PRESSES = 8

    def step_distance(self, app, target, tex_mode=1):
        """Presses R (F when target is below the distance shown) until the overlay shows target;
        returns the distances shown on the way.

        Frames from among the clusters are dear, and a press shows only in the frame after the
        one it came during, so after the first press come at once as many as the step it made
        says target needs; any other shortfall gets one press more. Fails at once, naming target
        and the distances seen, when target lies between two steps, when a press leaves the
        distance as it was (at a limit) or steps past target, and after DISTANCE_PRESSES presses.
        """
        seen = [self.wait_distance(app, tex_mode=tex_mode)]
        key = "r" if target > seen[0] else "f"
        presses = 0

        def failure(why):
            return AssertionError("%d press%s of %s to reach the render distance %d: %s; the overlay showed %s"
                                  % (presses, "" if presses == 1 else "es", key.upper(), target, why,
                                     " -> ".join(map(str, seen))))
        while seen[-1] != target:
            if (seen[-1] > target) == (key == "r"):
                raise failure("the distance stepped past it")
            if presses >= self.DISTANCE_PRESSES:
                raise failure("it did not come")
            count, expected = 1, None
            if len(seen) == 2:
                ratio = seen[1] / float(seen[0])
                steps = math.log(target / float(seen[1])) / math.log(ratio)
                if abs(steps - round(steps)) > 0.01 or round(steps) < 1:
                    raise failure("it lies between two steps of %g times the distance" % ratio)
                count, expected = int(round(steps)), int(round(seen[1] * ratio ** round(steps)))
            before = seen[-1]
            for _ in range(count):
                app.key_press(key)
            presses += count
            what = "%d %s presses on the way to the render distance %d (distances so far %s) to act" % (
                count, key.upper(), target, seen)
            seen.append(self.wait_distance(app, expected if expected is not None else (lambda d: d != before),
                                           tex_mode=tex_mode, what=what))
        return seen

    def sync(self, app, tex_mode=1):
        """Returns once the program has handled every input event sent so far and drawn after them.

        Events are handled in order between frames, so a render-distance step (R, or F at the
        maximum) sent now shows in the overlay only after everything before it; stepping back
        restores the distance.  A screenshot taken afterwards shows a frame drawn after all earlier
        input.
        """
        start = self.wait_distance(app, tex_mode=tex_mode)
        there, back = ("f", "r") if start >= MAX_DISTANCE else ("r", "f")
        app.key_press(there)
        self.wait_distance(app, lambda d: d != start, tex_mode=tex_mode,
                           what="the distance to leave %d after %s" % (start, there.upper()))
        app.key_press(back)
        self.wait_distance(app, start, tex_mode=tex_mode, what="the distance to return after %s" % back.upper())

    def keep_picture(self, app, label):
        """Saves a screenshot next to the run's files, for looking at after a failure."""
        path = os.path.join(app.workdir, "%s.png" % label)
        try:
            app.screenshot().save_png(path)
        except Exception as e:  # the picture is only an aid; the test's own result stands
            sys.stderr.write("could not save %s: %s\n" % (path, e))
        return path
