# End-to-end: the perspective the camera draws with, measured on the cloud seen from a known direction.
import math
import statistics
import unittest

from korvane_fixture import CAPPED, TINY_WINDOW, KorvaneTestCase, wait_until

# The camera's vertical field of view, radians, as this test expects it: a quarter turn.
EXPECTED_FIELD_OF_VIEW = 1.5708


def ball_edges(image, band=8, min_share=0.05):
    """Pixel offsets from the view's centre column of the lit span's outer edges in the middle rows.

    (left, right) with left < right, or None when nothing is lit there. Each edge is taken at the
    outer side of the outermost lit column: column x covers x to x + 1 from the left edge.
    """
    mid = image.height // 2
    span = image.lit_extent(mid - band, mid + band, min_share)
    if span is None:
        return None
    return span[0] - image.width / 2.0, span[1] + 1 - image.width / 2.0


def field_of_view(image, left, right):
    """Vertical field of view, radians, of a view in which a ball centred 45 degrees to the left
    of the axis has its edges at the pixel offsets left < right < 0.

    Seen from outside, a ball's edges lie at equal angles either side of the direction of its
    centre. With focal length f (pixels) the offsets give atan(left / f) + atan(right / f) = -90
    degrees, that is left * right = f * f, and the field of view is 2 atan(half height / f).
    """
    focal = math.sqrt(left * right)
    return 2 * math.atan((image.height / 2.0) / focal)


class FieldOfViewTest(KorvaneTestCase):
    """S and D held together from the first frame fly the camera backward and to the right at
    equal speeds, along the diagonal between +x and +z, while it keeps looking along -z.

    The cloud stays centred on the origin, so its centre lies exactly 45 degrees to the left of
    the view axis at every moment, and the camera soon outruns it and sees it from outside as a
    ball. Where the ball's two edges land on the screen then fixes the focal length, whatever the
    ball's size: how fast the cloud grows, how large its clusters are and how thinly its rim is
    filled all shift both edges by the same angle.
    """

    SIZE = (800, 200)   # wide enough to hold the whole ball however the field of view is wrong
    MARGIN = 8          # pixels the ball keeps from the left edge and the centre column
    SAMPLES = 5         # distinct frames measured

    def test_cloud_seen_45_degrees_off_axis_gives_a_quarter_turn_field_of_view(self):
        w, h = self.SIZE
        tiny_w, tiny_h = TINY_WINDOW
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        wait_until(lambda: app.screenshot().lit_share((0, 20, tiny_w, tiny_h)) > 0.9, 120,
                   what="a first frame, covered from among the clusters")
        # The far distance at its maximum keeps fog from dimming the cloud as the camera recedes.
        for _ in range(3):
            app.key_press("r")
        for key in ("s", "d"):
            app.key_down(key)
            self.addCleanup(app.key_up, key)
        # In the square view the cloud's centre lies on the left edge; out of the cloud, nothing
        # is seen at the right edge any more.
        wait_until(lambda: app.screenshot().lit_share((tiny_w - 4, 20, tiny_w, tiny_h)) < 0.01, 120,
                   interval=0.1, what="the camera to leave the cloud")
        app.resize(w, h)
        self.wait_distance(app, lambda d: d == 65536)

        estimates, seen, previous = [], [], [None]

        def measured():
            image = app.screenshot()
            if image.rgb == previous[0]:
                return False  # the same frame again
            previous[0] = image.rgb
            edges = ball_edges(image)
            seen.append(edges)
            if edges is None:
                return False
            left, right = edges
            # The whole ball in view, left of the centre: before it is, the camera is still near it.
            if left < -w / 2.0 + self.MARGIN or right > -self.MARGIN:
                return False
            estimates.append(field_of_view(image, left, right))
            return len(estimates) >= self.SAMPLES
        try:
            wait_until(measured, 180, interval=0.2,
                       what=lambda: "%d frames showing the whole ball left of the centre; edges seen last %r"
                       % (self.SAMPLES, seen[-4:]))
            fov = statistics.median(estimates)
            self.assertAlmostEqual(fov, EXPECTED_FIELD_OF_VIEW, delta=0.05,
                                   msg="vertical field of view %.3f rad from the ball's edges (frames: %s)"
                                   % (fov, ", ".join("%.3f" % e for e in estimates)))
        except AssertionError:
            self.keep_picture(app, "last")
            raise


if __name__ == "__main__":
    unittest.main()
