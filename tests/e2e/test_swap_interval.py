# End-to-end: the swap interval set at start-up for each vsync setting, seen by a preloaded recorder.
"""The program runs with glfw_call_log (built next to this suite) preloaded, which appends a line
for every call of glfwMakeContextCurrent and glfwSwapInterval to a file.  Every run goes as far as
its first frames and is ended with Esc."""

import collections
import unittest

from korvane_fixture import CAPPED, KorvaneTestCase, scenarios

Case = collections.namedtuple("Case", "name vsync intervals")
CASES = [
    # vsync in config.txt, and the glfwSwapInterval arguments expected in order.
    Case("vsync_0", 0, [0]),
    Case("vsync_1_keeps_the_context_interval", 1, []),
    Case("vsync_2", 2, [2]),
    Case("vsync_3", 3, [3]),
    Case("vsync_4", 4, [4]),
]


@scenarios("check", CASES)
class SwapIntervalTest(KorvaneTestCase):

    def check(self, case):
        calls = self.run_recorded(b"vsync %d\n" % case.vsync + CAPPED)
        intervals = [int(arg) for name, arg in calls if name == "glfwSwapInterval"]
        self.assertEqual(intervals, case.intervals, "glfwSwapInterval arguments; calls: %r" % calls)
        self.assertIn("glfwMakeContextCurrent", [name for name, arg in calls if arg != "null"],
                      "no context made current; calls: %r" % calls)
        # Each swap interval call goes to a current context: the latest glfwMakeContextCurrent
        # before it named a window.
        current = None
        for name, arg in calls:
            if name == "glfwMakeContextCurrent":
                current = arg
            elif name == "glfwSwapInterval":
                self.assertNotIn(current, (None, "null"),
                                 "glfwSwapInterval with no context current; calls: %r" % calls)


if __name__ == "__main__":
    unittest.main()
