# End-to-end: the first start in an empty directory, closing through the window manager, the
# worker pool joined at exit, start without a display (also with standard error closed).
import os
import subprocess
import unittest

from expected import HELP_TEXT, canonical_config
from korvane_fixture import BINARY, CAPPED, OVERLAY_WINDOW, TITLE, KorvaneTestCase, scaled, wait_until


class StartupTest(KorvaneTestCase):

    def test_first_run_then_close_request(self):
        earlier = b"a line from an earlier run\n"
        app = self.launch(error_log=earlier, shrink_to=OVERLAY_WINDOW)

        # The window is found by WM_NAME; _NET_WM_NAME may be set a moment later.
        wait_until(lambda: app.title() == (TITLE, TITLE), 30,
                   what=lambda: "WM_NAME and _NET_WM_NAME %r; they are %r" % ((TITLE, TITLE), app.title()))
        self.assertEqual(app.first_geometry[2:], (800, 600), "size of the window when it appeared")

        # Settings and help are written before the window library starts.
        self.assertFileBytes(app, "config.txt", canonical_config())
        self.assertFileBytes(app, "help.txt", HELP_TEXT)

        # Frames are being drawn, and it keeps running.
        self.wait_overlay(app, what="a first frame with the overlay")
        self.assert_keeps_running(app, 3)

        app.request_close()
        self.assertEqual(app.wait_exit(60), 0, "exit status after WM_DELETE_WINDOW")
        self.assertFileBytes(app, "error.log", earlier)

    def test_workers_are_joined_before_the_window_goes(self):
        # The worker pool ends in order after the frame loop: every worker is joined before the
        # window is destroyed, so none is left waiting while the process ends. A recorder library
        # preloaded into the program logs the joins and the window's destruction in their order.
        calls = self.run_recorded(CAPPED + b"num_threads 6\n")
        names = [c[0] for c in calls]
        self.assertIn("glfwDestroyWindow", names, "calls: %r" % calls)
        # Five workers beside the main thread, each joined once.
        joined = [arg for name, arg in calls[:names.index("glfwDestroyWindow")] if name == "pthread_join"]
        self.assertEqual(len(joined), 5, "threads joined before glfwDestroyWindow: %r" % joined)
        self.assertEqual(len(set(joined)), 5, "threads joined before glfwDestroyWindow: %r" % joined)

        # A start-up that fails after the pool started (an OpenGL older than 2.0) ends it too. No
        # call marks the return from main here, and the driver joins a thread of its own while
        # the process ends: the five workers are among the threads joined.
        calls = self.run_recorded(CAPPED + b"num_threads 6\n", env={"MESA_GL_VERSION_OVERRIDE": "1.4"}, status=1)
        joined = [arg for name, arg in calls if name == "pthread_join"]
        self.assertGreaterEqual(len(set(joined)), 5, "threads joined after a failed start: %r" % joined)


class FailedStartTest(KorvaneTestCase):
    """Start-up failures: status 1, the failure line last in error.log, earlier lines kept."""

    def test_start_without_display_or_glx(self):
        earlier = b"first line of an earlier run\nsecond line of an earlier run\n"
        no_glx = self.another_screen(["-extension", "GLX"])
        # A display number with no server: probed, since parallel tests take numbers too.
        n = max(self.screen.number, no_glx.number) + 1
        while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
            n += 1
        scenarios = [
            # (what, how the program is started, last line of error.log)
            ("DISPLAY unset", dict(display=False), "GLFW Error: Initialization failed!"),
            ("DISPLAY naming a display without a server", dict(display=False, env={"DISPLAY": ":%d" % n}),
             "GLFW Error: Initialization failed!"),
            # The window library starts, but no OpenGL window can be made.
            ("an X server without GLX", dict(screen=no_glx, wait_window=False), "Window initialization failed!"),
        ]
        for what, start, last_line in scenarios:
            with self.subTest(what):
                app = self.launch(error_log=earlier, **start)
                self.assertEqual(app.wait_exit(60), 1, "exit status")
                log = app.read_bytes("error.log")
                self.assertTrue(log.startswith(earlier), "earlier lines kept: %r" % log)
                lines = log[len(earlier):].decode("utf-8", "replace").splitlines()
                self.assertTrue(lines, "nothing written to error.log")
                self.assertEqual(lines[-1], last_line)
                # The window library's own reason, where it gives one, comes first, in its format.
                for line in lines[:-1]:
                    self.assertTrue(line.startswith("GLFW Error: "), "unexpected line %r" % line)
                # Settings are still read and written before that.
                self.assertFileBytes(app, "config.txt", canonical_config())

    def test_log_written_when_started_with_standard_error_closed(self):
        # With standard error closed at start, the log file takes its descriptor number when it
        # is opened; it must stay open there, so the failure is still recorded.
        earlier = b"a line from an earlier run\n"
        workdir = os.path.join(self.tmp, "closed-stderr")
        os.mkdir(workdir)
        with open(os.path.join(workdir, "error.log"), "wb") as f:
            f.write(earlier)
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
        done = subprocess.run(["sh", "-c", 'exec "$0" 2>&-', BINARY], cwd=workdir, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=scaled(60))
        self.assertEqual(done.returncode, 1, "exit status")
        with open(os.path.join(workdir, "error.log"), "rb") as f:
            log = f.read()
        self.assertTrue(log.startswith(earlier), "earlier lines kept: %r" % log)
        self.assertEqual(log[len(earlier):].decode("utf-8", "replace").splitlines()[-1:],
                         ["GLFW Error: Initialization failed!"])


if __name__ == "__main__":
    unittest.main()
