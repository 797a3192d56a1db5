# End-to-end: the first start in an empty directory, closing through the window manager, start without a display.
import os
import time
import unittest

from expected import HELP_TEXT, canonical_config
from korvane_fixture import OVERLAY_WINDOW, TITLE, KorvaneTestCase, scaled


class StartupTest(KorvaneTestCase):

    def test_first_run_then_close_request(self):
        earlier = b"a line from an earlier run\n"
        app = self.launch(error_log=earlier, shrink_to=OVERLAY_WINDOW)

        self.assertEqual(app.title(), (TITLE, TITLE), "WM_NAME and _NET_WM_NAME")
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")
        app.wait_until_viewable()

        # Settings and help are written before the window library starts.
        self.assertEqual(app.read_bytes("config.txt"), canonical_config())
        self.assertEqual(app.read_bytes("help.txt"), HELP_TEXT)

        # Frames are being drawn, and it keeps running.
        self.wait_overlay(app, what="a first frame with the overlay")
        deadline = time.monotonic() + scaled(3)
        while time.monotonic() < deadline:
            self.assertTrue(app.alive(), "korvane stopped by itself: status %s" % app.proc.returncode)
            time.sleep(0.2)

        app.request_close()
        self.assertEqual(app.wait_exit(60), 0, "exit status after WM_DELETE_WINDOW")
        self.assertEqual(app.read_bytes("error.log"), earlier, "error.log after a healthy run")


class NoDisplayTest(KorvaneTestCase):
    """Without a usable display the window library cannot start: status 1 and the fixed line."""

    SCENARIOS = [
        ("DISPLAY unset", None),
        ("DISPLAY naming a display without a server", ":%d"),
    ]

    def test_without_display(self):
        earlier = b"first line of an earlier run\nsecond line of an earlier run\n"
        for label, display in self.SCENARIOS:
            with self.subTest(label):
                env = {}
                if display is not None:
                    # A display number of the range that has no server: ours plus one is free
                    # unless a parallel test took it, so probe for one.
                    n = self.screen.number + 1
                    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
                        n += 1
                    env["DISPLAY"] = display % n
                app = self.launch(error_log=earlier, display=False, env=env)
                self.assertEqual(app.wait_exit(60), 1, "exit status")
                log = app.read_bytes("error.log")
                self.assertTrue(log.startswith(earlier), "earlier lines kept: %r" % log)
                lines = log[len(earlier):].decode("utf-8", "replace").splitlines()
                self.assertTrue(lines, "nothing written to error.log")
                self.assertEqual(lines[-1], "GLFW Error: Initialization failed!")
                # The window library's own reason, where it gives one, comes first, in the same format.
                for line in lines[:-1]:
                    self.assertTrue(line.startswith("GLFW Error: "), "unexpected line %r" % line)
                # Settings are still read and written before that.
                self.assertEqual(app.read_bytes("config.txt"), canonical_config())


if __name__ == "__main__":
    unittest.main()
