# End-to-end: the perspective the camera draws with, measured on the cloud seen from a known direction.
import math
import unittest

from expected import FIELD_OF_VIEW, MAX_DISTANCE
from korvane_fixture import CAPPED, OVERLAY_WINDOW, TINY_WINDOW, KorvaneTestCase, showing_overlay, wait_until

# Rows at the top that the overlay line may light.
OVERLAY_ROWS = OVERLAY_WINDOW[1]


def lit_offsets(image, top):
    """Offsets (u, v) of the centres of the lit pixels from row top down: u pixels right of the
    view's centre, v pixels above it."""
    table = bytes(1 if v > 24 else 0 for v in range(256))  # lit: a channel above 24, as Image.lit_share
    w, h = image.width, image.height
    out = []
    for y in range(top, h):
        row = image.rgb[y * w * 3:(y + 1) * w * 3].translate(table)
        v = h / 2.0 - (y + 0.5)
        out.extend((x + 0.5 - w / 2.0, v) for x in range(w)
                   if row[3 * x] or row[3 * x + 1] or row[3 * x + 2])
    return out


def mean_direction_skew(offsets, focal):
    """x - z of the mean of the lit pixels' view directions at that focal length (pixels).

    Each pixel (u, v) looks along (u, v, -focal) and covers the solid angle focal / r^3, r being
    that vector's length; the sum of unit directions weighted so is zero in x - z exactly when
    the mean direction lies 45 degrees to the left of the view axis (-z).
    """
    ff = focal * focal
    skew = 0.0
    for u, v in offsets:
        r2 = u * u + v * v + ff
        skew += focal * (u + focal) / (r2 * r2)
    return skew


def field_of_view(image, offsets):
    """Vertical field of view, radians, that puts the lit pixels' mean direction 45 degrees to the left.

    A longer focal length turns every pixel's direction towards the axis, so the skew grows with
    it and the focal length is found by halving an interval.
    """
    low, high = 1.0, 100.0 * image.height
    for _ in range(36):
        focal = (low + high) / 2
        if mean_direction_skew(offsets, focal) < 0:
            low = focal
        else:
            high = focal
    return 2 * math.atan((image.height / 2.0) / focal)


class FieldOfViewTest(KorvaneTestCase):
    """S and D held together from the first frame fly the camera backward and to the right at
    equal speeds, along the diagonal between +x and +z, while it keeps looking along -z.

    The cloud stays centred on the origin, so its centre lies 45 degrees to the left of the view
    axis, and the camera soon outruns it and sees it from outside as a ball. A ball is the same
    all round the line from the eye to its centre, so the mean of the directions it covers, each
    pixel weighted by the solid angle it spans, is that line, whatever the ball's size and however
    thinly its rim is filled. Only one focal length maps the lit pixels to directions with that
    mean: it gives the field of view.

    The two keys reach the program a moment apart, at worst a frame; the direction of the centre
    is off by that moment over the time flown, and the measurement settles as the camera recedes.
    """

    SIZE = showing_overlay(1000, 300)  # room for the whole ball at fields of view well off the expected one
    MARGIN = 8          # pixels of dark view the ball keeps from the edges and the overlay
    SETTLED = 0.01      # radians: the spread of three frames in a row once the measurement holds

    def ball_in_view(self, image):
        """True when the ball lies wholly in the view, clear of its edges and of the overlay line."""
        w, h = image.width, image.height
        clear = [(0, OVERLAY_ROWS, self.MARGIN, h),                    # the left edge
                 (0, OVERLAY_ROWS, w, OVERLAY_ROWS + self.MARGIN),     # under the overlay
                 (0, h - self.MARGIN, w, h),                           # the bottom edge
                 (w // 2 - self.MARGIN, OVERLAY_ROWS, w, h)]           # the right half
        lit = image.lit_share((0, OVERLAY_ROWS, w, h)) > 0.02
        return lit and all(image.lit_share(box) == 0 for box in clear)

    def test_cloud_seen_45_degrees_off_axis_gives_a_quarter_turn_field_of_view(self):
        w, h = self.SIZE
        tiny_w, tiny_h = TINY_WINDOW
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # The far distance at its maximum keeps fog from dimming the cloud as the camera recedes.
        # In the square view the cloud's centre lies on the left edge; out of the cloud, nothing
        # is seen at the right edge any more.
        self.fly_out_of_cloud(app, ("s", "d"), edges=[(tiny_w - 4, 20, tiny_w, tiny_h)], timeout=120)
        app.resize(w, h)
        self.wait_distance(app, MAX_DISTANCE)

        estimates, previous = [], [None]

        def settled():
            image = app.screenshot()
            if image.rgb == previous[0]:
                return False  # the same frame again
            previous[0] = image.rgb
            if not self.ball_in_view(image):
                return False
            estimates.append(field_of_view(image, lit_offsets(image, OVERLAY_ROWS)))
            last = estimates[-3:]
            return len(last) == 3 and max(last) - min(last) < self.SETTLED
        try:
            wait_until(settled, 180, interval=0.2, progress=app,
                       what=lambda: "the measurement to settle with the whole ball in view; "
                       "field of view from the frames so far: %s" % ", ".join("%.3f" % e for e in estimates[-8:]))
            fov = sorted(estimates[-3:])[1]
            self.assertAlmostEqual(fov, FIELD_OF_VIEW, delta=0.03,
                                   msg="vertical field of view %.3f rad from the ball's mean direction "
                                   "(frames: %s)" % (fov, ", ".join("%.3f" % e for e in estimates)))
        except AssertionError:
            self.keep_picture(app, "last")
            raise


if __name__ == "__main__":
    unittest.main()
