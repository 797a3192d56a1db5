# End-to-end: the overlay line in the top-left corner, read back from screenshots with the atlas font.
import collections
import random
import unittest

import korvane_overlay
from korvane_fixture import OVERLAY_WINDOW, KorvaneTestCase, scenarios


class OverlayReaderTest(unittest.TestCase):
    """The reader itself, on lines painted from the atlas the way the program draws them."""

    def test_reads_every_glyph_over_a_busy_background(self):
        atlas = KorvaneTestCase.atlas()
        rnd = random.Random(7)
        text = "".join(chr(c) for c in range(32, 127)) + " FPS: 37 Distance: 8192"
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


Filtering = collections.namedtuple("Filtering", "name tex_mode config doc")

FILTERINGS = [
    Filtering("smooth_by_default", 1, None, "default tex_mode 1: glyph edges blended"),
    Filtering("blocky", 0, b"tex_mode 0\n", "tex_mode 0: nearest texels, crisp white glyphs"),
]


@scenarios("check_overlay", FILTERINGS)
class OverlayTest(KorvaneTestCase):

    def check_overlay(self, row):
        app = self.launch(config=row.config, shrink_to=OVERLAY_WINDOW)
        m = self.wait_overlay(app, tex_mode=row.tex_mode)
        self.assertEqual(m.group(2), "8192", "distance at start, in %r" % m.group(0))
        self.assertOverlayFiltering(app, row.tex_mode)
        # The frame rate is measured about twice a second; the first figure is close to 0.
        self.wait_overlay(app, lambda m: int(m.group(1)) >= 1, tex_mode=row.tex_mode,
                          what="a frame rate of at least 1")
        app.request_close()
        self.assertEqual(app.wait_exit(60), 0)


if __name__ == "__main__":
    unittest.main()
