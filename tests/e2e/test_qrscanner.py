"""The QR scanner in the real program: the camera-access prompt answered through the control channel
and remembered across launches, and a scan of the code that the control channel puts in front of the
back camera."""

import json

from vindara_harness import VindaraProcess, VindaraTestCase

PAGE = """<!doctype html>
<body style="background: transparent">
<script>
  function report(name) {
    return [function (v) { console.log(name + ': ' + JSON.stringify(v)); },
            function (e) { console.log(name + ' failed: ' + JSON.stringify(e)); }];
  }
  var prepared = report('prepare');
  vindara.exec(function (status) {
    prepared[0](status);
    var scanned = report('scan');
    vindara.exec(scanned[0], scanned[1], 'Scanner', 'scan', []);
    console.log('scanning');
  }, prepared[1], 'Scanner', 'prepare', []);
  console.log('ready');
</script>
"""

CONFIG = {"startPage": "index.html", "services": {"Scanner": {"class": "QRScanner", "onload": True}}}


class QRScannerTest(VindaraTestCase):

    def app(self):
        return self.make_app({"index.html": PAGE}, config=CONFIG, info={"CFBundleDisplayName": "E2E Scanner"})

    def status_line(self, process, prefix):
        line = process.wait_for_prefix(prefix)
        return json.loads(line[len(prefix):])

    def test_access_prompt_is_answered_by_tap_and_remembered(self):
        app = self.app()
        first = self.launch(app, wait_console="ready")
        prompt = first.wait_for_alerts(1)[0]
        self.assertEqual(prompt["title"], '"E2E Scanner" would like to access the camera')
        self.assertEqual(prompt["buttons"], ["Don't Allow", "OK"])
        self.assertEqual(first.command("tap %d 1" % prompt["id"]), "ok")
        status = self.status_line(first, "console: prepare: ")
        self.assertEqual((status["authorized"], status["prepared"], status["currentCamera"]), ("1", "1", "0"))
        self.assertEqual(first.command("quit"), "ok")
        self.assertEqual(first.wait(), 0)

        # The next launch of the same app, for the same person, is not asked again.
        second = VindaraProcess(first.workdir, app, control=True)
        self._processes.append(second)
        second.wait_for_socket()
        status = self.status_line(second, "console: prepare: ")
        self.assertEqual(status["authorized"], "1")
        self.assertEqual(second.alerts(), [])

        # Access taken away in the settings: the page's next preparation is refused.
        self.assertEqual(second.command("camera-access denied"), "ok")
        self.assertEqual(second.command("quit"), "ok")
        third = VindaraProcess(first.workdir, app, control=True)
        self._processes.append(third)
        third.wait_for_socket()
        third.wait_for_line("console: prepare failed: 1")

    def test_scan_reads_the_code_shown_to_the_back_camera(self):
        p = self.launch(self.app(), "--device", self.write_profile(), wait_console="scanning")
        with p.connect() as c:
            for bad in ["camera side qr x", "camera back show /nonexistent/picture.png", "camera back zoom 2",
                        "camera-access maybe", "camera back"]:
                with self.subTest(command=bad):
                    self.assertTrue(c.send(bad).startswith("error "), bad)
            cameras = json.loads(c.send("cameras")[3:])
            self.assertEqual([(x["position"], x["torch"]) for x in cameras], [("back", True), ("front", False)])
            self.assertEqual(c.send("camera front qr not this one"), "ok")
            self.assertEqual(c.send('camera back qr Hello "e2e" \u00e9'), "ok")
        p.wait_for_line('console: scan: "Hello \\"e2e\\" \u00e9"')
        self.assertEqual(len([l for l in p.lines() if l.startswith("console: scan:")]), 1)

    def write_profile(self):
        path = self.path("device.json")
        with open(path, "w") as f:
            json.dump({"cameraAuthorization": "authorized"}, f)
        return path
