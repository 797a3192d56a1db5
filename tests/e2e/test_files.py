# End-to-end: settings files the program must survive — out of range, garbage, overlong lines, CRLF, top multisampling.
import collections
import unittest

from expected import HELP_TEXT, canonical_config
from korvane_fixture import DRAWING, OVERLAY_START_WINDOW, KorvaneTestCase, scenarios

Config = collections.namedtuple("Config", "name text settings doc")

CONFIGS = [
    Config("out_of_range",
           b"vsync 9\nfps_limit 5000\nmsaa_level 17\ntex_mode 7\nlight_mode 3\nnum_threads 0\n",
           dict(vsync=4, fps_limit=1000, msaa_level=16, tex_mode=1, light_mode=1, num_threads=1),
           "every value beyond its range is clamped"),
    Config("garbage",
           b"\xff\x01\xfe not a setting\n"   # high bytes, but no byte-order mark (FF FE is UTF-16's)
           b"vsync=2\n"              # '=' ends the number before any digit: 0
           b"fps_limit -60\n"        # '-' likewise: 0, raised to the minimum 10
           b"VSYNC 3\n"              # keys are case-sensitive
           b" tex_mode 0\n"          # a key must start the line
           b"light_mode\t1\n"        # a tab ends the number: 0
           b"msaa_levelling 4\n"     # taken by msaa_level; the value starts at "ling": 0
           b"num_threads 3x\n"       # digits up to the first other character: 3
           b"\n"
           b"\xc3\xa9t\xc3\xa9 42\n"
           b"unknown_key 5",
           dict(vsync=0, fps_limit=10, msaa_level=0, tex_mode=1, light_mode=0, num_threads=3),
           "malformed lines are ignored or read up to the first character that is not a digit"),
    Config("long_line",
           # A 200-character line is read in pieces of 31; the third piece starts with a key.
           b"vsync 2\n" + b"x" * 62 + b"fps_limit 60" + b"x" * 126 + b"\nnum_threads 3\n",
           dict(vsync=2, fps_limit=60, num_threads=3),
           "a line of 200 characters"),
    Config("crlf",
           b"vsync 3\r\nfps_limit 120\r\nmsaa_level 2\r\ntex_mode 0\r\nlight_mode 1\r\nnum_threads 2\r\n",
           dict(vsync=3, fps_limit=120, msaa_level=2, tex_mode=0, light_mode=1, num_threads=2),
           "lines ending in CR LF read as if they ended in LF"),
    Config("msaa_16",
           b"msaa_level 16\n",
           dict(msaa_level=16),
           "16 samples requested, 4 granted here"),
]


# Multisampled frames from among the clusters take seconds each.
@scenarios("check_config", CONFIGS, processors=lambda case: DRAWING if case.settings.get("msaa_level") else 1)
class ConfigFileTest(KorvaneTestCase):
    """config.txt is rewritten in canonical form at start, and the program runs with what it read."""

    def check_config(self, case):
        app = self.launch(config=case.text, error_log=b"", shrink_to=OVERLAY_START_WINDOW)
        self.assertFileBytes(app, "config.txt", canonical_config(**case.settings))
        self.assertFileBytes(app, "help.txt", HELP_TEXT)
        # Frames are drawn, with the texture filter that was read.
        self.assertOverlayFiltering(app, case.settings.get("tex_mode", 1))
        app.request_close()
        self.assertEqual(app.wait_exit(60), 0, "exit status after WM_DELETE_WINDOW")
        self.assertEqual(app.error_log(), "", "error.log after the run")
        # Nothing rewrites the file while the program runs or when it ends.
        self.assertFileBytes(app, "config.txt", canonical_config(**case.settings))


if __name__ == "__main__":
    unittest.main()
