# End-to-end: the overlay line in the top-left corner, read back from screenshots with the atlas font.
import collections
import random
import shutil
import tempfile
import time
import unittest

import korvane_overlay
from expected import OVERLAY_AT_START, OVERLAY_FORMAT, OVERLAY_LINE, OVERLAY_WIDEST, START_DISTANCE
from korvane_fixture import DRAWING, OVERLAY_MAX_CHARS, OVERLAY_WINDOW, KorvaneTestCase, scenarios


class OverlayReaderTest(unittest.TestCase):
    """The reader itself, on lines painted from the atlas the way the program draws them."""

    def test_reads_every_glyph_over_a_busy_background(self):
        atlas = KorvaneTestCase.atlas()
        rnd = random.Random(7)
        text = "".join(chr(c) for c in range(32, 127)) + " " + OVERLAY_WIDEST
        width = 2 + 12 * len(text) + 4
        for filtering in ("nearest", "linear"):
            with self.subTest(filtering):
                # World pixels behind the line: the noise patch's colours, anything but glyph colours.
                image = korvane_overlay.render_overlay(
                    atlas, text, width, 20, filtering,
                    lambda x, y: (rnd.randint(30, 236), rnd.randint(30, 236), rnd.randint(30, 236)))
                reader = korvane_overlay.OverlayReader(atlas, filtering)
                self.assertEqual(reader.read(image), text)

    def test_reads_nothing_where_nothing_is_drawn(self):
        reader = korvane_overlay.OverlayReader(KorvaneTestCase.atlas(), "linear")
        self.assertEqual(reader.read(korvane_overlay.Image(320, 24, bytes(320 * 24 * 3))), "")


class PaintedRun:
    """Stands in for a running program whose window always shows one painted overlay line."""

    def __init__(self, image, workdir):
        self.image = image
        self.workdir = workdir
        self.proc = None

    def alive(self):
        return True

    def screenshot(self):
        return self.image


class OverlayWaitTest(KorvaneTestCase):
    """The wait for the overlay gives up at once on a line that cannot turn into the awaited one."""

    def setUp(self):  # no server or program: the pictures are painted
        self.workdir = tempfile.mkdtemp(prefix="overlay-wait-")
        self.addCleanup(shutil.rmtree, self.workdir, True)

    def painted(self, text, filtering="linear", background=lambda x, y: (0, 0, 0)):
        image = korvane_overlay.render_overlay(self.atlas(), text, OVERLAY_WINDOW[0], OVERLAY_WINDOW[1], filtering,
                                               background)
        return PaintedRun(image, self.workdir)

    def assertGivesUpSaying(self, run, *parts, tex_mode=1):
        start = time.monotonic()
        with self.assertRaises(AssertionError) as failure:
            self.wait_overlay(run, timeout=60, tex_mode=tex_mode)
        took = time.monotonic() - start
        self.assertLess(took, 10 * self.WRONG_LINE_GRACE, "gave up after %.1f s: %s" % (took, failure.exception))
        for part in parts:
            self.assertIn(part, str(failure.exception))

    def test_takes_the_line_in_its_format(self):
        line = OVERLAY_AT_START
        m = self.wait_overlay(self.painted(line), timeout=5)
        self.assertEqual(m.group(0), line)

    def test_a_line_in_another_format_fails_showing_it_and_the_pattern(self):
        other = "Frame: 27.0 ms"
        self.assertGivesUpSaying(self.painted(other), repr(other), OVERLAY_LINE.pattern)

    def test_a_line_wider_than_the_window_fails_naming_the_width(self):
        longer = OVERLAY_AT_START + " Frame: 27.0 ms"
        cut = longer[:OVERLAY_MAX_CHARS]
        self.assertGivesUpSaying(self.painted(longer), repr(cut), "wider than the test windows are sized for",
                                 repr(OVERLAY_WIDEST))


    def test_one_frame_of_a_wrong_line_over_the_world_is_not_enough(self):
        # World geometry drawn over a glyph (the top dot of ':' covered: '.') in a frame that
        # stays on screen while the next one is slow: the wait goes on to its deadline.
        rnd = random.Random(3)
        run = self.painted(OVERLAY_AT_START.replace(":", ".", 1), background=lambda x, y: (
            rnd.randint(30, 236), rnd.randint(30, 236), rnd.randint(30, 236)))
        with self.assertRaises(AssertionError) as failure:
            self.wait_overlay(run, timeout=3 * self.WRONG_LINE_GRACE)
        self.assertIn("timed out", str(failure.exception))

    def test_a_distance_held_at_a_frame_rate_fails_naming_both_distances(self):
        # A line that shows frames coming and a distance that does not change: the press awaited
        # has been handled, or none is coming.
        held = OVERLAY_FORMAT % (30, 6144)
        start = time.monotonic()
        with self.assertRaises(AssertionError) as failure:
            self.wait_distance(self.painted(held), START_DISTANCE, timeout=60, what="the distance to return")
        took = time.monotonic() - start
        self.assertLess(took, 3 * self.STEADY_SECONDS, "gave up after %.1f s: %s" % (took, failure.exception))
        for part in ("the distance to return (the render distance %d)" % START_DISTANCE,
                     "has shown the render distance 6144"):
            self.assertIn(part, str(failure.exception))

    def test_a_distance_held_without_frames_is_waited_for(self):
        # No frame rate measured yet and the same picture all along: a slow first frame may still
        # bring the press's effect, so the wait goes on to its deadline.
        run = self.painted(OVERLAY_FORMAT % (0, 6144))
        with self.assertRaises(AssertionError) as failure:
            self.wait_distance(run, START_DISTANCE, timeout=2 * self.STEADY_SECONDS)
        self.assertIn("timed out", str(failure.exception))

    def test_glyphs_filtered_the_other_way_fail_naming_the_filter(self):
        line = OVERLAY_AT_START
        self.assertGivesUpSaying(self.painted(line, "linear"), repr(line), "other texture filter than tex_mode 0",
                                 tex_mode=0)


Filtering = collections.namedtuple("Filtering", "name tex_mode config doc")

FILTERINGS = [
    Filtering("smooth_by_default", 1, None, "default tex_mode 1: glyph edges blended"),
    Filtering("blocky", 0, b"tex_mode 0\n", "tex_mode 0: nearest texels, crisp white glyphs"),
]


@scenarios("check_overlay", FILTERINGS)
class OverlayTest(KorvaneTestCase):
    PROCESSORS = DRAWING  # from among the clusters until the frame rate shows

    def check_overlay(self, row):
        app = self.launch(config=row.config, shrink_to=OVERLAY_WINDOW)
        m = self.wait_overlay(app, tex_mode=row.tex_mode)
        self.assertEqual(int(m.group(2)), START_DISTANCE, "distance at start, in %r" % m.group(0))
        self.assertOverlayFiltering(app, row.tex_mode)
        # The frame rate is measured about twice a second; the first figure is close to 0.
        self.wait_overlay(app, lambda m: int(m.group(1)) >= 1, tex_mode=row.tex_mode,
                          what="a frame rate of at least 1")
        app.request_close()
        self.assertEqual(app.wait_exit(60), 0)


if __name__ == "__main__":
    unittest.main()
