"""Ending the program while the scanner's camera runs and reads codes: every way of ending it ends
with status 0, also while the cores of the machine are busy with other work."""

import json
import os
import signal
import subprocess
import sys
import unittest

from vindara_harness import BUILD_DIR, LINE_TIMEOUT, VindaraTestCase

WINDOW_TOOL = os.path.join(BUILD_DIR, "tests", "x11_window_tool")

# Scans again as soon as a scan is answered, so that codes are read and answered until the end.
PAGE = """<!doctype html>
<body style="background: transparent">
<script>
  var reads = 0;
  function scan() {
    vindara.exec(function (text) {
      if (++reads === 1) console.log('read: ' + text);
      scan();
    }, function (e) { console.log('scan failed: ' + e); }, 'Scanner', 'scan', []);
  }
  vindara.exec(function () { console.log('prepared'); scan(); },
               function (e) { console.log('prepare failed: ' + e); }, 'Scanner', 'prepare', []);
</script>
"""

CONFIG = {"startPage": "index.html", "services": {"Scanner": {"class": "QRScanner", "onload": True}}}
TEXT = "teamnotes://room/4.12-Garden"

BUSY_LOOP = "while True:\n    pass\n"


class ScannerEndingTest(VindaraTestCase):

    def setUp(self):
        super().setUp()
        # Other work on up to four cores (every core of a CI machine), for as long as the test runs.
        self._busy = [subprocess.Popen([sys.executable, "-c", BUSY_LOOP]) for _ in range(min(os.cpu_count() or 2, 4))]

    def tearDown(self):
        for p in self._busy:
            p.kill()
            p.wait()
        super().tearDown()

    def scanning(self, name, *options):
        """The program with its back camera showing a code that the page reads over and over."""
        profile = self.path("device-%s.json" % name)
        with open(profile, "w") as f:
            json.dump({"cameraAuthorization": "authorized", "cameraFrameRate": 120,
                       "cameras": [{"position": "back", "source": "qr:" + TEXT, "torch": True},
                                   {"position": "front", "source": "builtin:front"}]}, f)
        app = self.make_app({"index.html": PAGE}, name="app-" + name, config=CONFIG)
        p = self.launch(app, "--device", profile, *options)
        p.wait_for_console("read: " + TEXT, timeout=90)
        return p

    def test_every_way_of_ending_while_scanning_ends_with_status_0(self):
        def window_close(p):
            done = subprocess.run([WINDOW_TOOL, "close", str(p.pid)], capture_output=True, timeout=LINE_TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr.decode())

        ways = [
            ("quit", lambda p: self.assertEqual(p.command("quit"), "ok")),
            ("lifecycle terminate", lambda p: self.assertEqual(p.command("lifecycle terminate"), "ok")),
            ("SIGTERM", lambda p: os.kill(p.pid, signal.SIGTERM)),
            ("SIGINT", lambda p: os.kill(p.pid, signal.SIGINT)),
            ("window close", window_close),
        ]
        for round_ in range(2):
            for index, (name, end) in enumerate(ways):
                with self.subTest(way=name, round=round_):
                    p = self.scanning("%d-%d" % (round_, index))
                    end(p)
                    self.assertEqual(p.wait(60), 0, p.describe())

    def test_run_for_ends_a_scanning_program_with_status_0(self):
        p = self.scanning("run-for", "--run-for", "60")
        self.assertEqual(p.wait(120), 0, p.describe())


if __name__ == "__main__":
    unittest.main()
