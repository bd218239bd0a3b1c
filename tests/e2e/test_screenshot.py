"""--screenshot with --exit-after-load: a PNG of the window at the device's screen size."""

import json
import os
import unittest

from vindara_harness import DEMO_APP, PNG_SIGNATURE, VindaraTestCase, pixel, read_png

# Top half red, bottom half blue, filling the viewport; the page reports the size it was laid out at.
HALVES = """<!doctype html>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
  html, body { margin: 0; height: 100%; overflow: hidden; }
  div { height: 50vh; }
</style>
<div style="background: #ff0000"></div><div style="background: #0000ff"></div>
<script>console.log('viewport ' + innerWidth + 'x' + innerHeight);</script>
"""


def close_to(colour, expected, tolerance=8):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


class ScreenshotTest(VindaraTestCase):

    def test_demo_screenshot_is_a_phone_sized_picture(self):
        shot = self.path("demo.png")
        status, _out, lines = self.run_to_end(["--screenshot", shot, "--exit-after-load", DEMO_APP])
        self.assertEqual(status, 0, lines)
        # The demo's start page has its bridge answer before the picture is taken.
        self.assertIn("console: demo: bridge answered", lines)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)
        image = read_png(shot)
        self.assertEqual(image[:2], (390, 844))
        colours = {pixel(image, x, y) for y in range(0, 844, 4) for x in range(0, 390, 2)}
        # A page with text, buttons and panels, not a blank or single-colour window.
        self.assertGreater(len(colours), 20, "the picture has only the colours %s" % sorted(colours)[:10])

    def test_device_profile_sets_the_window_size(self):
        app = self.make_app({"index.html": HALVES})
        profile = self.path("tablet.json")
        with open(profile, "w") as f:
            json.dump({"screen": {"width": 600, "height": 400}, "model": "iPad"}, f)
        shot = self.path("tablet.png")
        status, _out, lines = self.run_to_end(["--device", profile, "--screenshot", shot, "--exit-after-load", app])
        self.assertEqual(status, 0, lines)
        self.assertIn("console: viewport 600x400", lines)
        image = read_png(shot)
        self.assertEqual(image[:2], (600, 400))
        # The page covers the whole window: red in the top corners, blue in the bottom ones.
        for x, y, colour in [(2, 2, (255, 0, 0)), (597, 2, (255, 0, 0)),
                             (2, 397, (0, 0, 255)), (597, 397, (0, 0, 255))]:
            with self.subTest(x=x, y=y):
                self.assertTrue(close_to(pixel(image, x, y), colour), pixel(image, x, y))

    def test_unwritable_screenshot_fails_the_run(self):
        app = self.make_app({"index.html": HALVES})
        shot = self.path("no-such-folder", "shot.png")
        status, _out, lines = self.run_to_end(["--screenshot", shot, "--exit-after-load", app])
        self.assertNotEqual(status, 0, lines)
        self.assertFalse(os.path.exists(shot))


if __name__ == "__main__":
    unittest.main()
