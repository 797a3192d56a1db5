# End-to-end on Windows: the cross-built korvane.exe under Wine, through the same fixture as the native suite.
"""What differs on Windows, shown on the real program under Wine: the window and its controls
through the Win32 window library, files in text mode (every line ending in CR LF), the settings
file read and rewritten in place, and the start-up failure without a display.

Wine places and sizes a window itself when it shows it, so a resize made before then is undone:
the window is shrunk once it is viewable (the native suite does it the moment it appears).

All windows of one Wine server share one desktop, which has one active window and lives on the
display of the program that started it: the scenarios run one after another (CTest's resource
lock) in a Wine prefix of their own, apart from the unit tests', and each waits for its Wine
server to end, so the next one starts with a desktop on its own virtual screen.
"""
import os
import subprocess
import unittest

from expected import HELP_TEXT, START_DISTANCE, canonical_config
from korvane_fixture import (CAPPED, OVERLAY_WINDOW, SCREEN_H, SCREEN_W, TITLE, KorvaneTestCase, scaled,
                             wait_until)

# The Wine prefix of these scenarios (set by CMake), handed to scripts/wine.sh.
WINE_PREFIX = os.environ.get("KORVANE_E2E_WINEPREFIX", "")


def crlf(text):
    """A file the program writes in text mode, as it reads on Windows: each line feed after a CR."""
    return text.replace(b"\n", b"\r\n")


class WindowsProgramTest(KorvaneTestCase):
    # The overlay line and a strip of the scene below it: cheap frames even from among the
    # clusters, and wider than the least width Windows gives a window with a title bar.
    VIEW = (OVERLAY_WINDOW[0], 64)

    def setUp(self):
        super().setUp()
        if not WINE_PREFIX:
            self.fail("KORVANE_E2E_WINEPREFIX is not set")
        # Runs after the programs are stopped and before the virtual screen goes.
        self.addCleanup(self.wait_wine_server)

    def wait_wine_server(self):
        env = dict(os.environ, WINEPREFIX=WINE_PREFIX)
        subprocess.run(["wineserver", "-w"], env=env, timeout=scaled(60), check=False)

    def shrink(self, app):
        """Resizes the window to VIEW, again whenever Wine's own placement has undone it."""
        def shrunk():
            if app.geometry()[2:] == self.VIEW:
                return True
            app.resize(*self.VIEW)
            return False
        wait_until(shrunk, 30, interval=0.2, what=lambda: "the window at %r; it is %r" % (self.VIEW, app.geometry()))

    def launch(self, env=None, **args):
        return super().launch(env=dict(env or {}, KORVANE_WINEPREFIX=WINE_PREFIX), **args)

    def test_window_files_controls_and_escape(self):
        app = self.launch(config=CAPPED, error_log=b"")
        self.shrink(app)
        # Wine makes the window active a while after it gets the keyboard focus, and drops keys
        # sent before then: the focus is given now, long before the first key.
        app.focus()
        wait_until(lambda: app.title() == (TITLE, TITLE), 30,
                   what=lambda: "WM_NAME and _NET_WM_NAME %r; they are %r" % ((TITLE, TITLE), app.title()))
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")

        self.assertEqual(app.read_bytes("config.txt"), crlf(canonical_config(fps_limit=30)))
        # The 711 bytes of help and a CR before each of its 18 line feeds: 729 bytes.
        self.assertEqual(app.read_bytes("help.txt"), crlf(HELP_TEXT))

        # A picture: from among the clusters, where the camera starts, the scene covers the view.
        scene = (0, 24) + self.VIEW
        wait_until(lambda: app.screenshot().lit_share(scene) > 0.9, 120,
                   what="a first picture, covered from among the clusters", progress=app)
        self.wait_distance(app, START_DISTANCE, what="the overlay line at the start")
        app.key_press("r")
        self.wait_distance(app, 2 * START_DISTANCE, what="the distance doubled by R")
        app.key_press("f")
        self.wait_distance(app, START_DISTANCE, what="the distance halved by F")

        # Flying forward out of the cloud leaves nothing in view, which keeps full-screen frames cheap.
        app.key_down("w")
        self.addCleanup(app.key_up, "w")
        wait_until(lambda: app.screenshot().lit_share(scene) < 0.01, 120, what="the camera to leave the cloud",
                   progress=app)

        placement = app.geometry()
        app.key_press("F11")
        wait_until(lambda: app.geometry() == (0, 0, SCREEN_W, SCREEN_H), 60,
                   what=lambda: "the window to cover the screen; it is at %r" % (app.geometry(),))
        self.wait_overlay(app, what="the overlay at full screen")
        app.key_press("F11")
        wait_until(lambda: app.geometry() == placement, 60,
                   what=lambda: "the former placement %r; it is at %r" % (placement, app.geometry()))
        self.wait_overlay(app, what="the overlay after leaving full screen")

        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")
        self.assertEqual(app.error_log(), "", "error.log after the run")

    def test_broken_settings_are_clamped_and_rewritten(self):
        # Lines ending in LF alone, values out of range, a line that is no setting.
        broken = b"vsync 9\nfps_limit 5\nnot a setting\nmsaa_level 17\nnum_threads 0\n"
        app = self.launch(config=broken, error_log=b"")
        # The file is rewritten before the window library starts, so before the window appears.
        self.assertEqual(app.read_bytes("config.txt"),
                         crlf(canonical_config(vsync=4, fps_limit=10, msaa_level=16, num_threads=1)))
        self.assertEqual(app.read_bytes("help.txt"), crlf(HELP_TEXT))

    def test_without_a_display(self):
        app = self.launch(error_log=b"an earlier line\n", display=False)
        self.assertEqual(app.wait_exit(60), 1, "exit status without a display")
        log = app.error_log()
        self.assertTrue(log.startswith("an earlier line\n"), "error.log kept its earlier line: %r" % log)
        self.assertEqual(log.splitlines()[-1], "GLFW Error: Initialization failed!", "error.log: %r" % log)


if __name__ == "__main__":
    unittest.main()
