# End-to-end on Windows: the cross-built korvane.exe under Wine, through the same fixture as the native suite.
"""What differs on Windows, shown on the real program under Wine: the window and its controls
through the Win32 window library, the program's own icon on its window, files in text mode (every
line ending in CR LF), the settings file read and rewritten in place (also when an editor saved it
as UTF-16), and the start-up failures: without a display, and on an OpenGL older than 2.0 with the
box that tells the user.

Wine places and sizes a window itself when it shows it, so a resize made before then is undone:
the window is shrunk once it is viewable (the native suite does it the moment it appears).

All windows of one Wine server share one desktop, which has one active window and lives on the
display of the program that started it: the scenarios run one after another (CTest's resource
lock) in a Wine prefix of their own, apart from the unit tests', and each waits for its Wine
server to end, so the next one starts with a desktop on its own virtual screen.
"""
import os
import struct
import subprocess
import tempfile
import unittest

from expected import HELP_TEXT, START_DISTANCE, canonical_config, encoding_line, log_line
from korvane_fixture import (BINARY, CAPPED, OVERLAY_WINDOW, SCREEN_H, SCREEN_W, TITLE, KorvaneTestCase, scaled,
                             wait_until)

# The Wine prefix of these scenarios (set by CMake), handed to scripts/wine.sh.
WINE_PREFIX = os.environ.get("KORVANE_E2E_WINEPREFIX", "")


def crlf(text):
    """A file the program writes in text mode, as it reads on Windows: each line feed after a CR."""
    return text.replace(b"\n", b"\r\n")


def exe_icon_argb(size):
    """The SIZE-pixel picture of korvane.exe's icon resource as 32-bit ARGB values, row by row (as
    _NET_WM_ICON holds them), read with icoutils and ImageMagick."""
    with tempfile.TemporaryDirectory() as tmp:
        ico, png = os.path.join(tmp, "korvane.ico"), os.path.join(tmp, "icon.png")
        with open(ico, "wb") as f:
            f.write(subprocess.run(["wrestool", "-x", "--type=14", BINARY], check=True,
                                   capture_output=True, timeout=60).stdout)
        subprocess.run(["icotool", "-x", "--width=%d" % size, "--output=%s" % png, ico], check=True, timeout=60)
        rgba = subprocess.run(["convert", png, "-depth", "8", "rgba:-"], check=True, capture_output=True,
                              timeout=60).stdout
    return [a << 24 | r << 16 | g << 8 | b for r, g, b, a in struct.iter_unpack("4B", rgba)]


def window_icons(app):
    """{(width, height): ARGB values} of the window's _NET_WM_ICON, which Wine sets from the icon
    of the window's class."""
    prop = app.window.get_full_property(app.conn.intern_atom("_NET_WM_ICON"), 0)
    values, icons = list(prop.value) if prop is not None else [], {}
    while len(values) >= 2:
        w, h = values[0], values[1]
        icons[(w, h)] = [v & 0xFFFFFFFF for v in values[2:2 + w * h]]
        values = values[2 + w * h:]
    return icons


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

    def launch(self, env=None, failure_box=False, **args):
        """Starts the program; without failure_box a start-up failure shows no box (which would wait
        for a click that no scenario gives), as in every test run."""
        env = dict(env or {}, KORVANE_WINEPREFIX=WINE_PREFIX)
        if not failure_box:
            env["KORVANE_NO_DIALOG"] = "1"
        return super().launch(env=env, **args)

    def press_until_gone(self, app, key, timeout):
        """Presses key on the window every half second until the program has ended, within timeout
        seconds; returns its exit status."""
        def gone():
            if not app.alive():
                return True
            app.key_press(key)
            return False
        wait_until(gone, timeout, interval=0.5, what="the program to end after %s" % key)
        return app.wait_exit(10)

    def test_window_files_controls_and_escape(self):
        app = self.launch(config=CAPPED, error_log=b"")
        self.shrink(app)
        # Wine makes the window active a while after it gets the keyboard focus, and drops keys
        # sent before then: the focus is given now, long before the first key.
        app.focus()
        wait_until(lambda: app.title() == (TITLE, TITLE), 30,
                   what=lambda: "WM_NAME and _NET_WM_NAME %r; they are %r" % ((TITLE, TITLE), app.title()))
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")
        # The window library gives its window the icon named GLFW_ICON; Wine shows the 32-pixel
        # one of the exe's resource unchanged, where a missing one would be the generic icon.
        # Wine sets the window's icons once, when it makes the window.
        shown = wait_until(lambda: window_icons(app).get((32, 32)), 30,
                           what=lambda: "a 32-pixel icon on the window; it has %r" % sorted(window_icons(app)))
        icon = exe_icon_argb(32)
        differing = sum(a != b for a, b in zip(shown, icon)) + abs(len(shown) - len(icon))
        self.assertEqual(differing, 0, "pixels of the window's 32-pixel icon unlike korvane.exe's, of %d" % len(icon))

        self.assertEqual(app.read_bytes("config.txt"), crlf(canonical_config(fps_limit=30)))
        # The help text of tests/data/help.txt, a CR before each of its line feeds.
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

    def test_settings_saved_as_utf16_are_kept(self):
        # Notepad's "Unicode": UTF-16 little-endian with its byte-order mark, CR LF line ends.
        text = "vsync 2\r\nfps_limit 30\r\nlight_mode 1\r\nnum_threads 3\r\n"
        app = self.launch(config=b"\xff\xfe" + text.encode("utf-16-le"), error_log=b"")
        # The settings are kept, and the file is rewritten as the canonical ASCII one.
        self.assertEqual(app.read_bytes("config.txt"),
                         crlf(canonical_config(vsync=2, fps_limit=30, light_mode=1, num_threads=3)))
        log = app.error_log().splitlines()
        self.assertEqual(log[:1], [encoding_line("utf16le_mark")], "error.log: %r" % log)

    def test_repeated_starts_end_without_a_fault(self):
        # Every start ends through Esc with status 0 and nothing from Wine's fault handler, whose
        # "Unhandled page fault" notice a fault while the process ends would leave in the output
        # beside a status of 0. The workers are joined before the program returns; a fault at
        # exit had been seen once in about 25 runs while they were left waiting at the barrier.
        # KORVANE_E2E_EXIT_RUNS sets how many starts (10, about 45 s).
        runs = int(os.environ.get("KORVANE_E2E_EXIT_RUNS", "10"))
        for run in range(runs):
            with self.subTest(run=run):
                app = self.launch(config=CAPPED + b"num_threads 8\n", error_log=b"")
                self.shrink(app)
                app.focus()
                # Keys reach the program only once Wine made the window active and the first
                # frame is done.
                self.assertEqual(self.press_until_gone(app, "Escape", 120), 0, "exit status after Esc")
                app.stop()
                with open(app.path("stdio.log"), "rb") as f:
                    output = f.read().decode("utf-8", "replace")
                self.assertNotIn("Unhandled", output, "Wine's output of the run")
                self.assertEqual(app.error_log(), "", "error.log after the run")

    # Mesa made to report OpenGL 1.4, as on a machine whose only OpenGL is Windows' own 1.1.
    OLD_OPENGL = {"MESA_GL_VERSION_OVERRIDE": "1.4"}

    def assert_old_opengl_log(self, app):
        """error.log of a start on OLD_OPENGL: the version found, then the fixed line, last."""
        self.assertEqual(app.error_log().splitlines(), [log_line("gl_version", "1.4"), "Graphics initialization failed!"])

    def test_old_opengl_fails_with_status_1(self):
        app = self.launch(env=self.OLD_OPENGL, error_log=b"", wait_window=False)
        self.assertEqual(app.wait_exit(60), 1, "exit status on OpenGL 1.4")
        self.assert_old_opengl_log(app)

    def test_old_opengl_failure_box_waits_for_the_user(self):
        app = self.launch(env=self.OLD_OPENGL, error_log=b"", failure_box=True, wait_window=False)

        def box():
            if not app.alive():
                raise AssertionError("korvane ended (status %s) without showing a box" % app.proc.returncode)
            for w, name, viewable in app.top_level_windows():
                # The program's own window is 800 x 600; the box is smaller.
                if name == TITLE and viewable and w.get_geometry().width < 800:
                    return w
            return None
        app.window = wait_until(box, 60, what="a message box titled %r" % TITLE)
        # The line is in the log already, and the program waits for the box to be closed.
        self.assert_old_opengl_log(app)
        self.assert_keeps_running(app, 2)

        self.assertEqual(self.press_until_gone(app, "Return", 60), 1, "exit status once Enter closed the box")

    def test_without_a_display(self):
        app = self.launch(error_log=b"an earlier line\n", display=False)
        self.assertEqual(app.wait_exit(60), 1, "exit status without a display")
        log = app.error_log()
        self.assertTrue(log.startswith("an earlier line\n"), "error.log kept its earlier line: %r" % log)
        self.assertEqual(log.splitlines()[-1], "GLFW Error: Initialization failed!", "error.log: %r" % log)


if __name__ == "__main__":
    unittest.main()
