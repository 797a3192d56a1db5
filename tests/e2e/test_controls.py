# End-to-end: the controls — render distance keys, Esc, F11 fullscreen and looking around with the right mouse button.
import collections
import os
import time
import unittest

from expected import MAX_DISTANCE, START_DISTANCE
from korvane_fixture import (CALL_LOG_LIB, CAPPED, OVERLAY_WINDOW, TINY_WINDOW, RIGHT_BUTTON, SCREEN_H, SCREEN_W,
                             WAYLAND_CLAIM_LIB, KorvaneTestCase, half_view_angle, horizontal_span, scaled, scenarios,
                             showing_overlay, wait_until)

# Key presses and the render distance the overlay must show after each. A press that cannot change
# the distance (at a limit) shows nothing by itself; the next step then tells whether it did.
DISTANCE_STEPS = [
    ("r", 16384), ("r", 32768), ("r", 65536),
    ("r", 65536),  # at the maximum: no change, as the following F shows
    ("f", 32768), ("f", 16384), ("f", 8192), ("f", 4096), ("f", 2048),
    ("f", 2048),   # at the minimum: no change, as the following R shows
    ("r", 4096),
]


class RenderDistanceTest(KorvaneTestCase):

    def test_distance_keys_hold_and_escape(self):
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # Out of the cloud, with nothing in view, frames are cheap; only the overlay matters here.
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*OVERLAY_WINDOW)
        shown = self.wait_distance(app)
        self.assertEqual(shown, START_DISTANCE, "render distance at start")

        for n, (key, expected) in enumerate(DISTANCE_STEPS):
            app.key_press(key)
            if expected != shown:
                before = shown
                shown = self.wait_distance(app, lambda d: d != before,
                                           what="step %d (%s) to change %d" % (n, key, before))
            self.assertEqual(shown, expected, "after step %d, %s" % (n, key.upper()))

        # Holding R acts once: auto-repeat while it is held does not double again.
        app.key_down("r")
        try:
            held = self.wait_distance(app, lambda d: d != 4096, what="the held R to act")
            self.assertEqual(held, 8192)
            deadline = time.monotonic() + scaled(1.5)
            while time.monotonic() < deadline:
                self.assertEqual(self.wait_distance(app), 8192, "while R is held")
                time.sleep(0.1)
        finally:
            app.key_up("r")
        app.key_press("f")
        self.assertEqual(self.wait_distance(app, lambda d: d != 8192, what="F after the held R to act"), 4096,
                         "F after the held R: the held R doubled more than once")

        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")


class FullscreenTest(KorvaneTestCase):

    def test_f11_twice_restores_the_window(self):
        size = showing_overlay(400, 150)
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # Flying forward out of the cloud leaves nothing in view, which keeps full-screen frames cheap.
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*size)

        placement = (37, 55) + size
        app.move(*placement[:2])
        wait_until(lambda: app.geometry() == placement, 10, what="the window to move to %r" % (placement,))

        app.key_press("F11")
        wait_until(lambda: app.geometry() == (0, 0, SCREEN_W, SCREEN_H), 60,
                   what=lambda: "the window to cover the screen; it is at %r" % (app.geometry(),))
        # The picture follows the new size: the overlay is in the top-left corner of the screen.
        self.wait_overlay(app, what="the overlay at full screen")
        self.sync(app)
        self.assertEqual(app.geometry(), (0, 0, SCREEN_W, SCREEN_H), "still full screen")

        app.key_press("F11")
        wait_until(lambda: app.geometry() == placement, 60,
                   what=lambda: "the former placement %r; it is at %r" % (placement, app.geometry()))
        self.wait_overlay(app, what="the overlay after leaving full screen")
        app.key_up("w")


PositionCase = collections.namedtuple("PositionCase", "name doc wayland")
POSITION_CASES = [
    PositionCase("x11_saves_the_place", "On X11, F11 reads the window's place to restore it later.", False),
    PositionCase("wayland_asks_no_place",
                 "With a window library that says it drives Wayland, which keeps window positions from "
                 "programs (asked, it only reports an error), F11 there and back asks for none.", True),
]


@scenarios("check_positions", POSITION_CASES)
class WindowPositionTest(KorvaneTestCase):
    """F11 there and back, with the program's window-position calls recorded (glfw_call_log)."""

    POSITION_CALLS = ("glfwGetWindowPos", "glfwSetWindowPos")

    def check_positions(self, case):
        libs = [CALL_LOG_LIB] + ([WAYLAND_CLAIM_LIB] if case.wayland else [])
        for lib in libs:
            self.assertTrue(lib and os.path.isfile(lib), "preload library not found: %r (see tests/e2e/CMakeLists.txt)"
                            % lib)
        log = os.path.join(self.tmp, "glfw-calls.log")
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW,
                          env={"LD_PRELOAD": " ".join(libs), "KORVANE_GLFW_CALL_LOG": log})
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*OVERLAY_WINDOW)
        self.wait_overlay(app)
        app.key_press("F11")
        wait_until(lambda: app.geometry() == (0, 0, SCREEN_W, SCREEN_H), 60,
                   what=lambda: "the window to cover the screen; it is at %r" % (app.geometry(),))
        self.wait_overlay(app, what="the overlay at full screen")
        app.key_press("F11")
        wait_until(lambda: app.geometry()[2:] == OVERLAY_WINDOW, 60,
                   what=lambda: "the window back at its size %r; it is at %r" % (OVERLAY_WINDOW, app.geometry()))
        self.wait_overlay(app, what="the overlay after leaving full screen")
        app.key_up("w")
        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")
        self.assertEqual(app.error_log(), "", "error.log")

        with open(log) as f:
            calls = [tuple(line.split()) for line in f]
        asked = [c for c in calls if c[0] in self.POSITION_CALLS]
        if case.wayland:
            self.assertEqual(asked, [], "window-position calls of a program on Wayland")
        else:
            self.assertIn(("glfwGetWindowPos", "-"), asked, "F11 on X11 read no window position; calls: %r" % calls)


class LookTest(KorvaneTestCase):
    """Dragging with the right button turns the view; moving or dragging otherwise does not.

    The camera backs out of the cloud (S held all along), which it then sees as a ball straight
    ahead, as large at every moment since it backs away twice as fast as the cloud grows. A turn
    puts the ball off the view's centre by the turn angle, pi/512 radians a pixel of drag; backing
    away along the new axis then slowly brings it back towards the centre.
    """

    SIZE = showing_overlay(400, 150)
    DRAG = 32                      # pixels to the right
    TURN = DRAG * 180.0 / 512      # degrees: 11.25

    def ball(self, app, image=None):
        """Direction of the cloud's centre, degrees to the right of the view's centre."""
        image = image or app.screenshot()
        span = horizontal_span(image)
        self.assertIsNotNone(span, "the cloud is not in view")
        self.assertLess(abs(span[0]) + span[1], half_view_angle(image) - 1,
                        "the cloud (centre %.1f, radius %.1f degrees) reaches the edge of the view" % span)
        return span[0]

    def wait_ball(self, app, accept, what, interval=0.05):
        """The cloud's direction in the first screenshot in which accept(direction) holds."""
        seen = []

        def check():
            seen.append(self.ball(app))
            return (seen[-1],) if accept(seen[-1]) else None
        return wait_until(check, 30, interval=interval,
                          what=lambda: "%s; the cloud's centre seen at %s degrees"
                          % (what, ", ".join("%.1f" % b for b in seen[-5:])))[0]

    def assertCursorShown(self, app, shown, when):
        self.assertEqual(not app.cursor_hidden(), shown, "cursor %s %s" % ("shown" if shown else "hidden", when))

    def wait_cursor(self, app, shown, when):
        wait_until(lambda: app.cursor_hidden() != shown, 30,
                   what="the cursor to be %s %s" % ("shown" if shown else "hidden", when))

    def test_right_drag_turns_the_view(self):
        w, h = self.SIZE
        centre = (w // 2, h // 2)
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        self.fly_out_of_cloud(app, "s")
        app.resize(w, h)
        self.wait_distance(app, MAX_DISTANCE)
        ring = [(0, 24, 10, h), (w - 10, 24, w, h), (0, h - 10, w, h)]
        wait_until(lambda: all(app.screenshot().lit_share(b) < 0.01 for b in ring), 60, interval=0.2,
                   what="the border of the wider view to be dark")
        self.wait_ball(app, lambda b: abs(b) <= 2.0, "the cloud straight ahead")

        # Moving the pointer, and dragging with the other buttons, does not turn the view.
        for label, button in [("no button", None), ("the left button", 1), ("the middle button", 2)]:
            app.pointer_to(100, h // 2)
            if button:
                app.button_down(button)
            for x in range(120, 320, 20):
                app.pointer_to(x, h // 2)
            self.sync(app)
            self.assertCursorShown(app, True, "while moving with %s" % label)
            if button:
                app.button_up(button)
            self.sync(app)
            self.assertAlmostEqual(self.ball(app), 0.0, delta=2.0, msg="after moving with %s" % label)

        # Each frame measures the cursor from where the previous frame saw it, so a frame must see
        # the pointer in the middle before the button captures it.
        app.pointer_to(*centre)
        self.sync(app)
        before = self.ball(app)
        app.button_down(RIGHT_BUTTON)
        try:
            self.sync(app)
            self.wait_cursor(app, False, "while the right button is held")
            app.pointer_by(self.DRAG, 0)
            # The program takes the movement and puts the captured pointer back in the middle.
            wait_until(lambda: app.pointer() == centre, 30,
                       what=lambda: "the captured pointer to be re-centred; it is at %r" % (app.pointer(),))
            # The first frame that shows the turn, before backing away shifts the ball again.
            turned = self.wait_ball(app, lambda b: abs(b - before) > 3, "the view to turn", interval=0.01)
        finally:
            app.button_up(RIGHT_BUTTON)
        self.assertAlmostEqual(turned - before, -self.TURN, delta=2.0,
                               msg="a drag of %d pixels to the right turns the view %.2f degrees right"
                               % (self.DRAG, self.TURN))

        self.sync(app)
        self.wait_cursor(app, True, "after the right button is released")
        app.pointer_by(120, 0)
        self.sync(app)
        after = self.ball(app)
        self.assertTrue(turned - 1.5 <= after <= 1.5,
                        "moving the pointer after the release turned the view: the cloud went from "
                        "%.1f to %.1f degrees" % (turned, after))


if __name__ == "__main__":
    unittest.main()
