# End-to-end on ARM64: the cross-built program under qemu-user, through the same fixture as the native suite.
"""A short smoke of the arm64 program, emulated: its window, a picture, the overlay line, one
control, Esc, and the files it writes.

Emulated, each frame drawn from among the clusters (where the camera starts) takes seconds even in
a small window, and one begun at the full 800 x 600 takes about a quarter of an hour: the window
is shrunk to the overlay line and a strip of the scene the moment it appears, before the first
frame. Multisampling stays off (the default): under qemu the arm64 software rasteriser's generated
code crashed with it.
"""
import unittest

from expected import HELP_TEXT, START_DISTANCE, canonical_config
from korvane_fixture import OVERLAY_WINDOW, TITLE, KorvaneTestCase, wait_until

# Emulated frames are dozens of times slower than native ones: every wait on a frame has this long.
FRAME_WAIT = 600


class Arm64ProgramTest(KorvaneTestCase):
    # The overlay line and a strip of the scene below it.
    VIEW = (OVERLAY_WINDOW[0], 48)

    def test_window_picture_overlay_control_escape_and_files(self):
        app = self.launch(shrink_to=self.VIEW)
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")
        self.assertEqual(app.title(), (TITLE, TITLE), "WM_NAME and _NET_WM_NAME")

        # Written before the window library starts, so there by the time the window is.
        self.assertFileBytes(app, "config.txt", canonical_config())
        self.assertFileBytes(app, "help.txt", HELP_TEXT)

        # A picture that is not black: from among the clusters the scene covers the strip.
        scene = (0, 24) + self.VIEW
        shares = []

        def lit():
            shares[:] = [round(app.screenshot().lit_share(scene), 3)]
            return shares[0] > 0.5
        wait_until(lit, FRAME_WAIT, interval=0.5,
                   what=lambda: "a picture below the overlay (lit share %r, wanted over 0.5)" % shares)
        self.wait_distance(app, lambda d: d == START_DISTANCE, FRAME_WAIT,
                           what="the overlay line at distance %d" % START_DISTANCE)
        app.key_press("r")
        self.wait_distance(app, lambda d: d == 2 * START_DISTANCE, FRAME_WAIT,
                           what="the distance doubled by R")

        app.key_press("Escape")
        self.assertEqual(app.wait_exit(FRAME_WAIT), 0, "exit status after Esc")
        self.assertEqual(app.error_log(), "", "error.log after the run")
        self.assertFileBytes(app, "config.txt", canonical_config())


if __name__ == "__main__":
    unittest.main()
