# End-to-end: two monitors side by side (Xorg's dummy driver): fullscreen follows them as they are turned off, moved or made primary.
"""Two monitors side by side on a dummy Xorg server (see dummy_xorg.py for how it is started):
DUMMY0, 1280 x 1024 at the origin, and DUMMY1, 1024 x 768 to its right. Each case changes the
layout with xrandr, as a user's display settings do, while the window is fullscreen, and presses
F11 with real X key events; after every step the window must be where a user would look for it:
- fullscreen, it covers one monitor exactly, as xrandr reports that monitor now: its own while
  that is on (wherever it moved), another one when its own was turned off, the primary of the
  moment after F11;
- windowed, it lies wholly on one monitor at the size it had, at its former place when that is
  still on a monitor.
Every case runs without a window manager and under icewm.
"""

import collections
import time

import dummy_xorg
from korvane_fixture import OVERLAY_WINDOW, TINY_WINDOW, CAPPED, KorvaneTestCase, scaled, scenarios

# The two outputs and their modes.
LEFT, RIGHT = "DUMMY0", "DUMMY1"
LEFT_MODE, RIGHT_MODE = "1280x1024", "1024x768"

# Where a windowed window is put before F11: on the right-hand monitor, whose place later goes
# away in the cases that turn a monitor off (the screen then shrinks to the left-hand one's width,
# or that monitor moves to the origin).
ON_RIGHT = (1280 + 200, 200)

# The program looks at the display every half second and, out of the cloud, draws about 30 frames
# a second (so handles events that often). A window whose placement is wrong and has not changed
# for this long after a step is taken to stay wrong.
SETTLE = 5.0

# One step of a case: an xrandr command (its arguments), or "F11"; then what the window must do:
# ("cover", output) - fullscreen over that output as it is now, None naming the primary of the
# moment; ("windowed", exact) - wholly on a monitor at its windowed size, and with exact at the
# placement it had before the first F11.
Step = collections.namedtuple("Step", "action expect output")
MonitorCase = collections.namedtuple("MonitorCase", "name doc primary start steps")

CASES = [
    MonitorCase("first_output_off",
                "The right-hand monitor is primary and the window fullscreen on it; the left-hand one is "
                "turned off, which moves the right-hand one to the origin: the window follows it, and "
                "F11 puts it back on that monitor, its former place being off the screen now.",
                RIGHT, ON_RIGHT, [
                    Step("F11", "cover", RIGHT),
                    Step(("--output", LEFT, "--off"), "cover", RIGHT),
                    Step("F11", "windowed", False),
                    Step("F11", "cover", None),
                ]),
    MonitorCase("fullscreen_output_off",
                "The monitor the window is fullscreen on, the primary, is turned off: the window covers "
                "the remaining one, F11 puts it on that monitor, its former place being gone with the "
                "other, and F11 again covers that monitor, the only one left now that none is primary.",
                RIGHT, ON_RIGHT, [
                    Step("F11", "cover", RIGHT),
                    Step(("--output", RIGHT, "--off"), "cover", LEFT),
                    Step("F11", "windowed", False),
                    Step("F11", "cover", LEFT),
                ]),
    MonitorCase("primary_changed_then_moved",
                "The right-hand monitor is made primary while the program runs: F11 covers it. Moved "
                "below the other while the window is fullscreen on it, the window follows it; F11 then "
                "returns it to its former place, which is still on the screen.",
                LEFT, None, [
                    Step(("--output", RIGHT, "--primary"), "windowed", True),
                    Step("F11", "cover", RIGHT),
                    Step(("--output", RIGHT, "--pos", "0x1024"), "cover", RIGHT),
                    Step("F11", "windowed", True),
                ]),
]


def inside(rect, monitor):
    x, y, w, h = rect
    mx, my, mw, mh = monitor
    return mx <= x and my <= y and x + w <= mx + mw and y + h <= my + mh


class MonitorsTestCase(KorvaneTestCase):
    """A test on a dummy Xorg server with two monitors; skipped where that server is not installed."""

    def make_screen(self):
        reason = dummy_xorg.unavailable()
        if reason is not None:
            self.skipTest("no Xorg with the dummy driver: %s" % reason)
        return dummy_xorg.DummyXorg(self.tmp)

    def set_up_monitors(self, primary):
        self.screen.xrandr("--addmode", RIGHT, RIGHT_MODE)
        self.screen.xrandr("--output", LEFT, "--mode", LEFT_MODE, "--pos", "0x0",
                           "--output", RIGHT, "--mode", RIGHT_MODE, "--right-of", LEFT, "--output", primary, "--primary")
        monitors, shown_primary = self.screen.monitors()
        self.assertEqual((sorted(monitors), shown_primary), ([LEFT, RIGHT], primary),
                         "the dummy server's monitors after setting them up: %r" % monitors)

    def wait_placement(self, app, accept, what):
        """Waits until accept(geometry, monitors, primary) takes the window's placement.

        Fails when the program exits, and when the placement stays wrong and unchanged for SETTLE
        seconds, saying where the window is and where the monitors are.
        """
        deadline = time.monotonic() + scaled(120)
        last, since = None, time.monotonic()
        while True:
            if not app.alive():
                raise AssertionError("korvane exited with status %s while waiting for %s; error.log: %r"
                                     % (app.proc.returncode, what, app.error_log()))
            geometry = app.geometry()
            monitors, primary = self.screen.monitors()
            if accept(geometry, monitors, primary):
                return geometry
            now = time.monotonic()
            if geometry != last:
                last, since = geometry, now
            if now - since >= scaled(SETTLE) or now >= deadline:
                raise AssertionError("waiting for %s: the window stayed at %r for %.1f s; monitors %r, primary %s"
                                     % (what, geometry, now - since, monitors, primary))
            time.sleep(0.1)

    def check_monitors(self, case):
        self.set_up_monitors(case.primary)
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # Nothing in view keeps fullscreen frames cheap.
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*OVERLAY_WINDOW)
        if case.start is not None:
            app.move(*case.start)
        windowed = self.wait_placement(
            app, lambda g, m, p: g[2:] == OVERLAY_WINDOW and (case.start is None or inside(g, m[RIGHT])),
            "the window at %r on the right-hand monitor" % (OVERLAY_WINDOW,))
        self.wait_overlay(app)

        for n, step in enumerate(case.steps):
            if step.action == "F11":
                app.key_press("F11")
                label = "F11"
            else:
                self.screen.xrandr(*step.action)
                label = "xrandr " + " ".join(step.action)
            label = "step %d (%s)" % (n, label)
            if step.expect == "cover":
                def covers(g, m, p, output=step.output):
                    return (output or p) in m and g == m[output or p]
                what = "%s: the window to cover %s" % (label, step.output or "the primary monitor")
                self.wait_placement(app, covers, what)
            else:
                def on_a_monitor(g, m, p, exact=step.output):
                    if exact:
                        return g == windowed
                    return g[2:] == windowed[2:] and any(inside(g, r) for r in m.values())
                what = "%s: the window %s" % (label, "back at %r" % (windowed,) if step.output
                                              else "wholly on a monitor at its size %r" % (windowed[2:],))
                self.wait_placement(app, on_a_monitor, what)
            # The window draws where it is now.
            self.wait_overlay(app, what="the overlay after %s" % label)
        app.key_up("w")
        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc; error.log: %r" % app.error_log())
        self.assertEqual(app.error_log(), "", "error.log")


@scenarios("check_monitors", CASES)
class MonitorsTest(MonitorsTestCase):
    """The cases without a window manager."""


@scenarios("check_monitors", CASES)
class MonitorsDesktopTest(MonitorsTestCase):
    """The cases under icewm."""
    window_manager = True
