# End-to-end: on a desktop with a window manager — looking while the window changes, display mode changes, minimising.
import collections
import os
import subprocess
import sys
import time

from expected import MAX_DISTANCE
from korvane_fixture import (CAPPED, ICONIC_STATE, NORMAL_STATE, OVERLAY_WINDOW, RIGHT_BUTTON, SCREEN_H, SCREEN_W,
                             TINY_WINDOW, KorvaneTestCase, half_view_angle, horizontal_span, scaled, scenarios,
                             wait_until)
import test_controls

# A display mode that Xvfb does not have at start, as a user adds one with xrandr.
NEW_MODE = (1024, 768)
NEW_MODELINE = ["63.50", "1024", "1072", "1176", "1328", "768", "771", "775", "798", "-hsync", "+vsync"]
OUTPUT = "screen"  # Xvfb's one RandR output


class DesktopTestCase(KorvaneTestCase):
    window_manager = True

    def xrandr(self, *args):
        env = dict(os.environ)
        env.update(self.screen.env())
        done = subprocess.run(["xrandr"] + list(args), env=env, timeout=scaled(30),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(done.returncode, 0, "xrandr %s: %s" % (" ".join(args), done.stdout.decode(errors="replace")))

    def add_mode(self):
        name = "%dx%d" % NEW_MODE
        self.xrandr("--newmode", name, *NEW_MODELINE)
        self.xrandr("--addmode", OUTPUT, name)
        return name

    def wait_geometry(self, app, geometry, what):
        return wait_until(lambda: self.alive_geometry(app) == geometry, 60,
                          what=lambda: "%s %r; it is at %r" % (what, geometry, app.geometry()))

    def alive_geometry(self, app):
        if not app.alive():
            raise AssertionError("korvane exited with status %s; error.log: %r"
                                 % (app.proc.returncode, app.error_log()))
        return app.geometry()

    def ball(self, app):
        """Direction of the cloud's centre, degrees to the right of the view's centre."""
        image = app.screenshot()
        span = horizontal_span(image)
        self.assertIsNotNone(span, "the cloud is not in view")
        self.assertLess(abs(span[0]) + span[1], half_view_angle(image) - 1,
                        "the cloud (centre %.1f, radius %.1f degrees) reaches the edge of the view" % span)
        return span[0]


class LookHoldsStillTest(DesktopTestCase):
    """With the right button held and the pointer still, the window's changes do not turn the view.

    The camera backs out of the cloud (S held all along) and sees it as a ball straight ahead, as in
    test_controls.LookTest. Each change of the window moves it under the pointer, which the window
    library reports to the captured cursor as movement; a drag afterwards still turns the view.
    """

    SIZE = test_controls.LookTest.SIZE
    DRAG = test_controls.LookTest.DRAG
    TURN = test_controls.LookTest.TURN

    def test_window_changes_do_not_turn_the_view(self):
        w, h = self.SIZE
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        self.fly_out_of_cloud(app, "s")
        app.resize(w, h)
        self.wait_distance(app, MAX_DISTANCE)
        wait_until(lambda: abs(self.ball(app)) <= 2.0, 60, interval=0.2, what="the cloud straight ahead")

        app.pointer_to(w // 2, h // 2)
        self.sync(app)
        app.button_down(RIGHT_BUTTON)
        self.addCleanup(app.button_up, RIGHT_BUTTON)
        self.sync(app)
        wait_until(app.cursor_hidden, 30, what="the cursor to be hidden while the right button is held")
        windowed = app.geometry()
        changes = [
            ("F11", lambda: app.key_press("F11"), lambda g: g == (0, 0, SCREEN_W, SCREEN_H)),
            ("F11 again", lambda: app.key_press("F11"), lambda g: g == windowed),
            ("a move", lambda: app.move(300, 400), lambda g: g[:2] != windowed[:2]),
            ("a resize", lambda: app.resize(w + 100, h + 50), lambda g: g[2:] == (w + 100, h + 50)),
        ]
        for label, change, done in changes:
            before = self.ball(app)
            change()
            wait_until(lambda: done(self.alive_geometry(app)), 60,
                       what=lambda: "the window to change with %s; it is at %r" % (label, app.geometry()))
            self.sync(app)
            span = horizontal_span(app.screenshot())
            after = "out of view" if span is None else "%.1f degrees" % span[0]
            sys.stderr.write("%s: the cloud's centre at %.1f degrees before, %s after\n" % (label, before, after))
            self.assertTrue(span is not None and abs(span[0] - before) <= 2.0,
                            "%s with the right button held turned the view: the cloud went from %.1f degrees "
                            "to %s" % (label, before, after))

        # Movement after the changes turns the view as before.
        before = self.ball(app)
        app.pointer_by(self.DRAG, 0)
        seen = []

        def turned():
            seen.append(self.ball(app))
            return abs(seen[-1] - before) > 3
        wait_until(turned, 30, interval=0.01,
                   what=lambda: "a drag to turn the view; the cloud seen at %s degrees" % seen[-5:])
        self.assertAlmostEqual(seen[-1] - before, -self.TURN, delta=2.0,
                               msg="a drag of %d pixels after the changes turns the view %.2f degrees"
                               % (self.DRAG, self.TURN))


ModeCase = collections.namedtuple("ModeCase", "name doc added_before_start")
MODE_CASES = [
    ModeCase("mode_added_before_start", "The mode is on the display from the start: fullscreen follows it.", True),
    ModeCase("mode_added_while_running",
             "The mode is added while the program runs, which its window library never learns: the "
             "window covers the screen undecorated instead, and error.log says so.", False),
]


@scenarios("check_mode_change", MODE_CASES)
class ModeChangeTest(DesktopTestCase):
    """A change of the display's mode while fullscreen and F11 afterwards: the program keeps running
    and its window covers the screen at the new size."""

    def check_mode_change(self, case):
        if case.added_before_start:
            self.add_mode()
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # Nothing in view keeps full-screen frames cheap.
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*OVERLAY_WINDOW)
        self.wait_overlay(app)
        windowed = app.geometry()
        full = (0, 0, SCREEN_W, SCREEN_H)
        new = (0, 0) + NEW_MODE

        app.key_press("F11")
        self.wait_geometry(app, full, "the window to cover the screen")
        if not case.added_before_start:
            self.add_mode()
        self.xrandr("--output", OUTPUT, "--mode", "%dx%d" % NEW_MODE)
        self.wait_geometry(app, new, "the fullscreen window to follow the new mode")
        self.wait_overlay(app, what="the overlay at the new mode")

        app.key_press("F11")
        self.wait_geometry(app, windowed, "the window to return to its place")
        app.key_press("F11")
        self.wait_geometry(app, new, "the window to cover the screen at the new mode")
        self.wait_overlay(app, what="the overlay after F11 at the new mode")
        app.key_up("w")

        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc; error.log: %r" % app.error_log())
        lines = (app.error_log() or "").splitlines()
        if case.added_before_start:
            self.assertEqual(lines, [], "error.log")
        else:
            # Once when the mode changed under the fullscreen window, once at the F11 after.
            self.assertEqual(len(lines), 2, "error.log: %r" % lines)
            for line in lines:
                self.assertRegex(line, r"^Fullscreen: the display mode %dx%d .*undecorated" % NEW_MODE, "error.log")


class MinimiseTest(DesktopTestCase):
    """Minimised, the program draws nothing while the world goes on; restored, it draws at once.

    The driver counts the frames it is given to show (its heads-up display, hidden, writes the frame
    rate of every quarter second to a file, but only when a frame comes).

    The camera stays at the origin, where every cluster starts. Seen from there in a 64 x 64
    window the young cloud is a fine speckle (most pixels unlike their neighbour); after half a
    minute of world time the clusters still near fill the view with a few large triangles (see
    ExpansionTest). While the window is shown, the first slow frames advance the world by at most
    one step cap (0.1 s) each, so a world that stood still while minimised would still show the
    speckle when restored.
    """

    PERIOD = 0.25      # seconds: the driver's counting period
    MINIMISED = 30.0   # seconds the window stays minimised: the world's time to spread the cloud
    COVERED = 0.9      # lit share of the view from the origin: covered by the cloud all the while

    def covered_view(self, app, what):
        """The first screenshot whose view below the overlay is covered, and its share of pixels unlike
        their neighbour; a picture that is not the program's (the desktop behind a window not yet
        drawn) is not covered."""
        w, h = TINY_WINDOW
        below = (0, 20, w, h)
        seen = []

        def covered():
            image = app.screenshot()
            seen[:] = [round(image.lit_share(below), 3)]
            return image if seen[0] > self.COVERED else None
        image = wait_until(covered, 120, what=lambda: "%s, covered from the origin (lit share below the "
                           "overlay %r, wanted over %.1f)" % (what, seen, self.COVERED))
        return image.edge_share(below)

    def test_minimised_window_draws_nothing_while_the_world_goes_on(self):
        hud = os.path.join(self.tmp, "hud")
        os.makedirs(hud)
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW,
                          env={"GALLIUM_HUD": "fps", "GALLIUM_HUD_VISIBLE": "false", "GALLIUM_HUD_DUMP_DIR": hud,
                               "GALLIUM_HUD_PERIOD": str(self.PERIOD)})
        counts = os.path.join(hud, "fps")

        def periods():
            try:
                with open(counts) as f:
                    return len(f.read().split())
            except OSError:
                return 0
        young = self.covered_view(app, "a first frame")
        shown = periods()
        wait_until(lambda: periods() > shown + 2, 30, what="the driver to count frames while the window is shown")

        app.minimise()
        wait_until(lambda: app.wm_state() == ICONIC_STATE, 30,
                   what=lambda: "the window to be minimised; WM_STATE %r" % app.wm_state())
        minimised = time.monotonic()
        # A frame begun before the program saw the change may still come.
        time.sleep(scaled(0.5))
        quiet_from = periods()
        # Watched for frames the whole time; the time itself is the world's, not a wait for a state.
        while time.monotonic() - minimised < self.MINIMISED:
            self.assertTrue(app.alive(), "korvane exited while minimised")
            self.assertEqual(periods() - quiet_from, 0, "periods with frames in %.1f s while minimised"
                             % (time.monotonic() - minimised))
            time.sleep(0.2)

        restored = time.monotonic()
        app.restore()
        wait_until(lambda: app.wm_state() == NORMAL_STATE, 30, what="the window to be restored")
        wait_until(lambda: periods() > quiet_from, 10, what="a frame after the window was restored")
        sys.stderr.write("first frame %.2f s after the restore request\n" % (time.monotonic() - restored))
        # The first frames after the restore show the world where it went in the meantime; the
        # few since then can have moved a frozen world on by a fraction of a second only.
        after = self.covered_view(app, "a frame after the window was restored")
        sys.stderr.write("share of pixels unlike their neighbour: %.3f at the start, %.3f after %.0f s "
                         "minimised\n" % (young, after, self.MINIMISED))
        self.assertLess(after, young / 2, "the view from the origin after %.0f s minimised: share of pixels unlike "
                        "their neighbour %.3f, from %.3f at the start; a world that went on shows the spread-out "
                        "cloud's coarse pattern" % (self.MINIMISED, after, young))

        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")
