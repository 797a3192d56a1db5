# End-to-end on ARM64: the cross-built program under qemu-user, through the same fixture as the native suite.
"""A short smoke of the arm64 program, emulated: its window, a picture, the overlay line, one
control, Esc, and the files it writes.

Emulated, a frame drawn from among the clusters (where the camera starts) takes minutes even in a
window just wide enough for the overlay line. So the window is shrunk to a few pixels the moment
it appears and then minimised, on a desktop with a window manager: minimised, the program draws
nothing and the world runs on at its own pace, so the cloud spreads in seconds of wall time.
Restored and widened to the overlay line and a strip of the scene, the window then takes a few
seconds a frame. Multisampling stays off (the default): under qemu the arm64 software
rasteriser's generated code crashed with it; the run's settings say so.
"""
import sys
import time
import unittest

from expected import HELP_TEXT, START_DISTANCE, canonical_config
from korvane_fixture import ICONIC_STATE, NORMAL_STATE, OVERLAY_WINDOW, TITLE, KorvaneTestCase, wait_until

# Multisampling off, whatever the default may become.
SETTINGS = b"msaa_level 0\n"
# Emulated frames are dozens of times slower than native ones: every wait on a frame has this long.
FRAME_WAIT = 300
# While the window is this small, a frame costs the geometry alone, not the filling.
SPECK = (4, 4)
# Wall time the window stays minimised: the scene runs on by as much, and the clusters nearest the
# camera are then hundreds of units away, not all at its position.
SPREAD = 15  # seconds


class Arm64ProgramTest(KorvaneTestCase):
    window_manager = True
    # The overlay line and a strip of the scene below it.
    VIEW = (OVERLAY_WINDOW[0], 48)

    def test_window_picture_overlay_control_escape_and_files(self):
        started = time.monotonic()
        app = self.launch(config=SETTINGS, shrink_to=SPECK)
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")
        # The window is found by WM_NAME; _NET_WM_NAME may be set a moment later.
        wait_until(lambda: app.title() == (TITLE, TITLE), FRAME_WAIT,
                   what=lambda: "WM_NAME and _NET_WM_NAME %r; they are %r" % ((TITLE, TITLE), app.title()))

        # Written before the window library starts, so there by the time the window is.
        self.assertFileBytes(app, "config.txt", canonical_config(msaa_level=0))
        self.assertFileBytes(app, "help.txt", HELP_TEXT)

        # The program takes the request between frames, after the first one at the small size.
        app.minimise()
        wait_until(lambda: app.wm_state() == ICONIC_STATE, FRAME_WAIT,
                   what=lambda: "the window to be minimised; WM_STATE %r" % app.wm_state())
        minimised = time.monotonic()
        deadline = minimised + SPREAD
        while time.monotonic() < deadline:
            self.assertTrue(app.alive(), "korvane stopped while minimised: status %s" % app.proc.returncode)
            time.sleep(0.5)
        app.restore()
        wait_until(lambda: app.wm_state() == NORMAL_STATE, FRAME_WAIT,
                   what=lambda: "the window to be restored; WM_STATE %r" % app.wm_state())
        app.resize(*self.VIEW)
        size = lambda: (lambda g: (g.width, g.height))(app.window.get_geometry())
        wait_until(lambda: size() == self.VIEW, FRAME_WAIT,
                   what=lambda: "the window at %r; it is %r" % (self.VIEW, size()))

        # A picture that is not black: the clusters still near the camera cover the strip.
        scene = (0, 24) + self.VIEW
        shares = []

        def lit():
            shares[:] = [round(app.screenshot().lit_share(scene), 3)]
            return shares[0] > 0.5
        wait_until(lit, FRAME_WAIT, interval=0.5,
                   what=lambda: "a picture below the overlay (lit share %r, wanted over 0.5)" % shares)
        self.wait_distance(app, lambda d: d == START_DISTANCE, FRAME_WAIT,
                           what="the overlay line at distance %d" % START_DISTANCE)
        shown = time.monotonic()
        app.key_press("r")
        self.wait_distance(app, lambda d: d == 2 * START_DISTANCE, FRAME_WAIT,
                           what="the distance doubled by R")

        sys.stderr.write("emulated run: minimised after %.0f s, a picture and the overlay %.0f s after the restore, "
                         "R shown %.0f s later\n" % (minimised - started, shown - minimised - SPREAD,
                                                     time.monotonic() - shown))
        app.key_press("Escape")
        self.assertEqual(app.wait_exit(FRAME_WAIT), 0, "exit status after Esc")
        self.assertEqual(app.error_log(), "", "error.log after the run")
        self.assertFileBytes(app, "config.txt", canonical_config(msaa_level=0))


if __name__ == "__main__":
    unittest.main()
