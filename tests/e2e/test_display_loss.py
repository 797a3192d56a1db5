# End-to-end: the X server ending under the running program.
import re

from expected import HELP_TEXT, canonical_config
from korvane_fixture import OVERLAY_WINDOW, KorvaneTestCase

# What the X library writes before it ends a program whose display went away: the short form when
# the connection is found closed, the long one (with the request counts) after a failed read.
X_LIBRARY_LINES = (r'X connection to {0} broken \(explicit kill or server shutdown\)\.\r?\n',
                   r'XIO: +fatal IO error \d+ \([^)]*\) on X server "{0}"\r?\n.*\r?\n')


class DisplayLossTest(KorvaneTestCase):

    def test_server_ending_ends_the_program_with_status_1(self):
        earlier = b"a line from an earlier run\n"
        app = self.launch(error_log=earlier, shrink_to=OVERLAY_WINDOW)
        self.wait_overlay(app, what="a first frame with the overlay")
        display = self.screen.name

        # xvfb-run ends its server, as the X server of a session ends.
        self.screen.stop()
        self.assertEqual(app.wait_exit(30), 1, "exit status once the display had gone")

        log = app.read_bytes("error.log")
        self.assertTrue(log.startswith(earlier), "error.log lost its earlier lines: %r" % log)
        added = log[len(earlier):].decode("utf-8", "replace")
        self.assertTrue(any(re.fullmatch(line.format(re.escape(display)), added) for line in X_LIBRARY_LINES),
                        "error.log's new lines are not the X library's message about %s: %r" % (display, added))
        # The files of the start are left as they were written.
        self.assertFileBytes(app, "config.txt", canonical_config())
        self.assertFileBytes(app, "help.txt", HELP_TEXT)
