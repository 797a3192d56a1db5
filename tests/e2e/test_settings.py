# End-to-end: fps_limit, msaa_level, light_mode and num_threads each change what the running program does.
"""Each setting is shown at two values, through what a user sees or the system records.

vsync is shown by the swap intervals the context gets (test_swap_interval.py) and tex_mode by the
filtering of the overlay glyphs (test_overlay.py); the other four are here:
- fps_limit: the frame rate the overlay shows once the view is cheap to draw;
- msaa_level: the multisample buffers of the visual the window was created with;
- light_mode: the colours of the picture, texel colours unchanged without lighting, scaled by
  0.2 ambient + 0.5 diffuse + specular with it;
- num_threads: the threads of the process.
"""

import collections
import os
import sys
import time
import unittest

from korvane_fixture import (BINARY, CAPPED, DRAWING, OVERLAY_WINDOW, TINY_WINDOW, KorvaneTestCase, scaled,
                             scenarios, wait_until)
import system_view


# A window so small that even multisampled frames from among the clusters are quick to draw: part
# of the overlay's first glyph and the world around it.
SPECK = (8, 8)


def wait_covered_frame(app, timeout=120):
    """The first screenshot of a drawn frame from among the clusters: the view below the overlay
    covered (in a window no taller than the overlay, the whole view)."""
    w, h = app.window.get_geometry().width, app.window.get_geometry().height
    below = (0, 20, w, h) if h > 20 else (0, 0, w, h)
    seen = []

    def covered():
        image = app.screenshot()
        seen[:] = [round(image.lit_share(below), 3)]
        return image if seen[0] > 0.9 else None
    return wait_until(covered, timeout, interval=0.05, progress=app,
                      what=lambda: "a frame covering the view below the overlay (last lit share %r)" % seen)


class SettingsTestCase(KorvaneTestCase):

    def launch_each(self, configs, size=TINY_WINDOW):
        """{key: run} for {key: config.txt}, side by side, each on a virtual screen of its own
        (windows are found by their title), shrunk to size as they appear."""
        runs = {}
        for n, (key, config) in enumerate(configs.items()):
            screen = self.screen if n == 0 else self.another_screen([])
            runs[key] = self.launch(config=config, shrink_to=size, screen=screen)
        return runs

    def close_all(self, runs):
        for app in runs.values():
            app.request_close()
        for key, app in runs.items():
            self.assertEqual(app.wait_exit(60), 0, "exit status after WM_DELETE_WINDOW (run %r)" % (key,))


# ---- fps_limit ------------------------------------------------------------------------------------

Cap = collections.namedtuple("Cap", "name fps_limit doc")

CAPS = [
    Cap("fps_limit_10", 10, "fps_limit 10: about 10 frames a second, never more"),
    Cap("fps_limit_40", 40, "fps_limit 40: about 40 frames a second, four times the rate of fps_limit 10"),
]


@scenarios("check_cap", CAPS)
class FrameRateTest(KorvaneTestCase):
    """Out of the cloud, looking into the empty space ahead, a frame costs a few milliseconds
    here (without a limit this view is drawn about 200 times a second), so the frame rate is what
    fps_limit allows. The overlay shows the rate
    measured over half a second; frames keep to a grid of 1 / fps_limit, so a reading exceeds
    the limit only by the frame or so that the measuring window's rounding adds."""

    SETTLE = 2.0   # seconds of readings at the limit, once reached

    def check_cap(self, cap):
        # Above this the limit is not kept; below the lower bound the rate is not the limit's.
        most = cap.fps_limit * 1.1 + 1
        least = cap.fps_limit * 0.6
        app = self.launch(config=b"fps_limit %d\n" % cap.fps_limit, shrink_to=TINY_WINDOW)
        self.fly_out_of_cloud(app, "w", far=False)
        app.resize(*OVERLAY_WINDOW)

        def rate(m):
            fps = int(m.group(1))
            if fps > most:
                raise AssertionError("frame rate %d with fps_limit %d (at most %.0f allowed)"
                                     % (fps, cap.fps_limit, most))
            return fps
        self.wait_overlay(app, lambda m: rate(m) >= least,
                          what="a frame rate of %.0f to %.0f with fps_limit %d" % (least, most, cap.fps_limit))
        deadline = time.monotonic() + scaled(self.SETTLE)
        while time.monotonic() < deadline:
            self.wait_overlay(app, lambda m: rate(m) >= 0, what="the overlay line while the rate holds")
            time.sleep(0.1)
        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")


class PacedIdleTest(KorvaneTestCase):
    """Between frames the paced loop sleeps until the next deadline. With fps_limit 10, out of the
    cloud in a 64 x 64 window, a frame costs a few milliseconds, so the process uses a small
    share of one CPU (here 0.36 to 0.41 CPU-seconds in 10 s, idle or under stress-ng); a loop
    that polled for the deadline would keep one CPU busy all the time (about 9.8 CPU-seconds in
    10 s, and still about 4 on a machine loaded twice over), the same frame rate notwithstanding.
    Time spent waiting for a CPU on a busy machine is not CPU time, so the bound holds there."""

    WINDOW = 10.0        # seconds over which the CPU time is measured
    MOST = 2.0           # CPU-seconds allowed in that time: a fifth of one CPU

    def test_fps_limit_10_sleeps_between_frames(self):
        app = self.launch(config=b"fps_limit 10\n", shrink_to=TINY_WINDOW)
        self.fly_out_of_cloud(app, "w", far=False)
        pid = app.proc.pid
        start, begun = system_view.cpu_seconds(pid), time.monotonic()

        def used():
            # Fails as soon as the allowance is spent: no later reading could bring the figure back.
            self.assertTrue(app.alive(), "korvane stopped by itself: status %s" % app.proc.returncode)
            seconds = system_view.cpu_seconds(pid) - start
            self.assertLessEqual(seconds, self.MOST, "with fps_limit 10 and nothing in view the process used "
                                 "%.2f CPU-seconds in %.1f s (at most %.1f in %.0f s allowed)"
                                 % (seconds, time.monotonic() - begun, self.MOST, self.WINDOW))
            return seconds
        while time.monotonic() - begun < self.WINDOW:
            used()
            time.sleep(0.2)
        sys.stderr.write("CPU time with fps_limit 10: %.2f s in %.1f s\n" % (used(), time.monotonic() - begun))
        app.key_press("Escape")
        self.assertEqual(app.wait_exit(60), 0, "exit status after Esc")


# ---- msaa_level -----------------------------------------------------------------------------------

class MultisampleTest(SettingsTestCase):

    def test_msaa_level_picks_a_multisampled_visual(self):
        """msaa_level 0 gives the window a visual without sample buffers, msaa_level 4 one with
        a multisample buffer of at least 2 samples (this driver grants 4)."""
        # Multisampled frames from among the clusters are dear: a speck of a window.
        runs = self.launch_each({level: b"msaa_level %d\n" % level + CAPPED for level in (0, 4)}, size=SPECK)
        samples = {}
        for level, app in runs.items():
            wait_covered_frame(app)
            visual = app.window.get_attributes().visual
            samples[level] = system_view.visual_samples(app.screen, visual)
        self.assertEqual(samples[0], (0, 0), "(sample buffers, samples) of the visual with msaa_level 0")
        self.assertEqual(samples[4][0], 1, "sample buffers of the visual with msaa_level 4: %r" % (samples,))
        self.assertGreaterEqual(samples[4][1], 2, "samples of the visual with msaa_level 4: %r" % (samples,))
        self.close_all(runs)


# ---- light_mode -----------------------------------------------------------------------------------

# The part of the atlas that the clusters' triangles take their texture coordinates from:
# left, top, side length in texels.
NOISE_PATCH = (192, 0, 160)
# Texels with alpha below this are discarded by the alpha test (alpha 0.5).
OPAQUE_ALPHA = 128


def srgb_to_linear(c):
    c /= 255.0
    return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4


def linear_to_srgb(c):
    c = 12.92 * c if c < 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055
    return 255.0 * min(max(c, 0.0), 1.0)


class LightingTest(SettingsTestCase):
    """At the start the camera sits among all the clusters, close enough that fog does not touch
    them. With nearest texels (tex_mode 0) and lighting off, each world pixel is a texel colour of
    the noise patch, unchanged through the conversion to linear light and back. With lighting
    on, it is that colour times 0.2 + 0.5 max(N.L, 0) + specular in linear light: facing away
    from the light it is dimmed to a fifth, darker than any texel, yet never below a fifth of it."""

    AMBIENT = 0.2
    TOLERANCE = 2   # per channel, for the two 8-bit conversions
    PROCESSORS = DRAWING  # two programs from among the clusters, each in a 64 x 64 window

    def palette(self):
        atlas = self.atlas()
        x0, y0, side = NOISE_PATCH
        colours = set()
        for y in range(y0, y0 + side):
            for x in range(x0, x0 + side):
                r, g, b, a = atlas.texel(x, y)
                if a >= OPAQUE_ALPHA:
                    colours.add((r, g, b))
        return colours

    def world_pixels(self, image):
        """The pixels below the overlay that some triangle covers (the background is black)."""
        out = []
        for y in range(20, image.height):
            for x in range(image.width):
                p = image.pixel(x, y)
                if max(p) > self.TOLERANCE:
                    out.append(p)
        return out

    def is_texel_colour(self, pixel, palette):
        t = self.TOLERANCE
        r, g, b = pixel
        return any((r + dr, g + dg, b + db) in palette
                   for dr in range(-t, t + 1) for dg in range(-t, t + 1) for db in range(-t, t + 1))

    def test_light_mode_scales_the_texel_colours(self):
        runs = self.launch_each({mode: b"tex_mode 0\nlight_mode %d\n" % mode + CAPPED for mode in (0, 1)})
        pictures = {mode: wait_covered_frame(app) for mode, app in runs.items()}
        for mode, app in runs.items():
            self.keep_picture(app, "light_mode_%d" % mode)
        palette = self.palette()
        darkest = min(min(c) for c in palette)
        # Ambient light alone: the floor under every channel of every lit pixel.
        floor = linear_to_srgb(self.AMBIENT * srgb_to_linear(darkest)) - self.TOLERANCE

        share = {}
        dimmed = {}
        for mode, image in pictures.items():
            pixels = self.world_pixels(image)
            self.assertGreater(len(pixels), 0.8 * image.width * (image.height - 20),
                               "covered pixels with light_mode %d" % mode)
            share[mode] = sum(1 for p in pixels if self.is_texel_colour(p, palette)) / float(len(pixels))
            dimmed[mode] = sum(1 for p in pixels if min(p) < darkest - self.TOLERANCE) / float(len(pixels))
            below_floor = [p for p in pixels if min(p) < floor]
            self.assertEqual(below_floor[:5], [], "pixels darker than ambient light gives, with light_mode %d "
                             "(floor %.1f)" % (mode, floor))
        figures = "texel-coloured share %r, share darker than any texel %r" % (share, dimmed)
        self.assertGreater(share[0], 0.97, "light_mode 0: world pixels are texel colours; " + figures)
        self.assertEqual(dimmed[0], 0.0, "light_mode 0: nothing darker than the texels; " + figures)
        # A texel colour by chance, or lit by about 1.0: a small share.
        self.assertLess(share[1], 0.5, "light_mode 1: world pixels are scaled texel colours; " + figures)
        self.assertGreater(dimmed[1], 0.1, "light_mode 1: faces turned from the light dimmed; " + figures)
        self.close_all(runs)


# ---- num_threads ----------------------------------------------------------------------------------

class ThreadCountTest(SettingsTestCase):

    def test_num_threads_starts_the_workers(self):
        """The main thread counts as one of num_threads: num_threads 5 runs 4 threads more than
        num_threads 1, every other thread (the driver's) being the same in both."""
        runs = self.launch_each({n: b"num_threads %d\n" % n + CAPPED for n in (1, 5)}, size=SPECK)
        names = {}
        for n, app in runs.items():
            wait_covered_frame(app)
            names[n] = collections.Counter(system_view.thread_names(app.proc.pid))
        extra = names[5] - names[1]
        missing = names[1] - names[5]
        # Threads are named after the program until they name themselves; its workers do not.
        program = os.path.basename(BINARY)[:15]
        self.assertEqual((dict(extra), dict(missing)), ({program: 4}, {}),
                         "threads with num_threads 5 beyond those with num_threads 1, and the reverse; "
                         "threads: %r" % names)
        self.close_all(runs)


if __name__ == "__main__":
    unittest.main()
