# End-to-end: the scene itself — the expanding cloud seen from its centre, and flying out of it with each movement key.
import collections
import unittest

from expected import MAX_DISTANCE
from korvane_fixture import (CAPPED, DRAWING, TINY_WINDOW, KorvaneTestCase, half_view_angle, horizontal_span, scenarios,
                             showing_overlay, wait_until)


class ExpansionTest(KorvaneTestCase):
    """The camera stays at the origin, where every cluster starts.

    At first it sits inside all 65,536 clusters: every pixel is covered by countless overlapping
    fragments and the picture is a fine speckle. As the clusters fly apart, fewer and fewer stay
    near the camera, so the ones still near fill the view with few large triangles: the speckle
    coarsens. The slowest clusters stay near for minutes, so the view stays covered meanwhile.
    """

    SIZE = (80, 60)
    PROCESSORS = DRAWING  # from among the clusters for minutes

    def test_cloud_spreads_out(self):
        w, h = self.SIZE
        box = (w // 4, h // 4, 3 * w // 4, 3 * h // 4)   # the middle of the view, clear of the overlay
        app = self.launch(shrink_to=self.SIZE)
        first = wait_until(lambda: (lambda i: i if i.lit_share(box) > 0.5 else None)(app.screenshot()), 120,
                           what="a first frame", progress=app)
        self.keep_picture(app, "first")
        start = first.edge_share(box)
        self.assertGreater(start, 0.6, "a fine speckle at the start (share of pixels unlike their neighbour)")
        self.assertGreater(first.lit_share(box), 0.95, "view covered at the start")

        history = []

        def coarsened():
            image = app.screenshot()
            history.append((round(image.lit_share(box), 3), round(image.edge_share(box), 3)))
            self.assertGreater(history[-1][0], 0.95, "the view opened up while the camera is among the "
                               "slowest clusters: (lit, edges) so far %r" % history[-10:])
            return history[-1][1] < start / 2
        try:
            wait_until(coarsened, 240, interval=0.5, what="the speckle to coarsen from %.2f" % start, progress=app)
        finally:
            self.keep_picture(app, "last")


Move = collections.namedtuple("Move", "name key doc")

MOVES = [
    Move("forward_w", "w", "W flies forward"),
    Move("forward_up", "Up", "Up arrow flies forward"),
    Move("backward_s", "s", "S flies backward"),
    Move("backward_down", "Down", "Down arrow flies backward"),
    Move("left_a", "a", "A flies left"),
    Move("left_left", "Left", "Left arrow flies left"),
    Move("right_d", "d", "D flies right"),
    Move("right_right", "Right", "Right arrow flies right"),
]


@scenarios("check_move", MOVES)
class MovementTest(KorvaneTestCase):
    """A movement key held from the first frame on flies the camera out of the cloud.

    The camera moves at 1024 units a second, twice as fast as the fastest cluster, so soon every
    cluster lies behind it in the direction of flight; looking along -z the whole time, it sees:
    - flying forward: nothing at all;
    - flying backward: the cloud ahead as a ball in the middle of the view, of angular radius
      asin(512 / 1024) = 30 degrees at every moment;
    - flying sideways: the cloud 90 degrees to the side, its near edge 60 degrees off the axis,
      just inside a view as wide as this one (69 degrees each way), on the side away from the flight.
    """

    SIZE = showing_overlay(400, 150)

    def check_move(self, move):
        w, h = self.SIZE
        direction = move.name.split("_")[0]
        app = self.launch(config=CAPPED, shrink_to=TINY_WINDOW)
        # Flying forward, the view goes from covered to empty: seeing the cloud ahead on the way
        # would mean flying backward (and its fading out in the fog later would look the same).
        self.fly_out_of_cloud(app, move.key, forbid_cloud_ahead=direction == "forward")
        app.resize(w, h)
        self.wait_distance(app, MAX_DISTANCE)
        below_overlay = (0, 24, w, h)
        left_half, right_half = (0, 24, w // 2, h), (w // 2, 24, w, h)
        readings = []

        def measure():
            image = app.screenshot()
            span = horizontal_span(image)
            readings.append((round(image.lit_share(below_overlay), 3),
                             None if span is None else (round(span[0], 1), round(span[1], 1))))
            return image, span

        def ball_ahead(image, span):
            # Clear of the edges, centred, and 30 degrees (the clusters' own size adds a little
            # while the camera is still near).
            return (span is not None and abs(span[0]) + span[1] < half_view_angle(image) - 5
                    and abs(span[0]) < 2 and abs(span[1] - 30) < 2.5)

        def reached():
            image, span = measure()
            if direction == "forward":
                self.assertFalse(ball_ahead(image, span), "the cloud seen ahead while flying forward")
                return image.lit_share(below_overlay) < 0.002
            if span is None:
                return False
            centre, radius = span
            if direction == "backward":
                return ball_ahead(image, span)
            near_edge = centre - radius if direction == "left" else -(centre + radius)
            empty = image.lit_share(left_half if direction == "left" else right_half) < 0.002
            return empty and abs(near_edge - 60) < 6
        try:
            wait_until(reached, 120, interval=0.2,
                       what="the view of flying %s" % direction, progress=app)
        except AssertionError as e:
            self.keep_picture(app, "last")
            raise AssertionError("%s; (lit share, (centre, radius) of the cloud) first seen %r, last seen %r"
                                 % (e, readings[:4], readings[-4:]))


if __name__ == "__main__":
    unittest.main()
