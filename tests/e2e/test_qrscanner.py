"""The QR scanner in the real program: the camera-access prompt answered through the control channel
and remembered across launches, and a scan of the code that the control channel puts in front of the
back camera."""

import json
import os

from vindara_harness import DEMO_APP, VindaraProcess, VindaraTestCase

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

    def test_the_demo_profile_shows_its_code_to_the_back_camera(self):
        p = self.launch(self.app(), "--device", os.path.join(DEMO_APP, "device.json"))
        prompt = p.wait_for_alerts(1)[0]
        self.assertEqual(p.command("tap %d 1" % prompt["id"]), "ok")
        p.wait_for_line('console: scan: "Hello from the Vindara demo camera"')

    def test_every_source_kind_from_the_profile_and_the_control_channel(self):
        folder = self.path("pictures")
        os.makedirs(folder)
        for name, colour in (("a.ppm", b"\xff\x00\x00"), ("b.ppm", b"\x00\xff\x00")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"P6\n16 8\n255\n" + colour * 128)
        os.mkfifo(self.path("fifo.png"))
        os.mkfifo(os.path.join(folder, "waiting.png"))
        # Relative names are taken from the profile's folder.
        p = self.launch(self.app(), "--device", self.write_profile([
            {"position": "back", "source": "qr:from the profile"},
            {"position": "front", "source": "pictures"},
            {"position": "unspecified", "source": "pictures/a.ppm"},
            {"position": "unspecified", "source": "builtin:back"},
            {"position": "unspecified", "source": "fifo.png"},
        ]))
        p.wait_for_line('console: scan: "from the profile"')
        sources = [c["source"] for c in p.ok("cameras")]
        self.assertEqual(sources, ["qr:from the profile", folder, os.path.join(folder, "a.ppm"), "builtin:back",
                                   self.path("fifo.png")])
        with p.connect() as c:
            for source in ("qr:shown", "builtin:front", folder, os.path.join(folder, "b.ppm"),
                           "v4l2:/dev/vindara-no-such-camera"):
                with self.subTest(source=source):
                    answer = c.send("camera front show " + source)
                    if source.startswith("v4l2:"):
                        self.assertEqual(answer, "error The camera /dev/vindara-no-such-camera cannot be opened: "
                                                 "No such file or directory.")
                    else:
                        self.assertEqual(answer, "ok")
            self.assertEqual(c.send("camera front qr text"), "ok")
            # A FIFO never holds up the program: the channel answers at once, and so does the next command.
            self.assertEqual(c.send("camera back show " + self.path("fifo.png")),
                             "error The camera picture %s is not a regular file." % self.path("fifo.png"))
            self.assertEqual(c.send("cameras")[:3], "ok ")

    def test_a_fifo_as_the_profiles_camera_is_refused_without_waiting(self):
        os.mkfifo(self.path("fifo.png"))
        p = self.launch(self.app(), "--device", self.write_profile([{"position": "back", "source": "fifo.png"}]))
        p.wait_for_line("console: prepare failed: 5")
        self.assertEqual(p.command("camera-access authorized"), "ok")

    def write_profile(self, cameras=None):
        path = self.path("device.json")
        profile = {"cameraAuthorization": "authorized"}
        if cameras is not None:
            profile["cameras"] = cameras
        with open(path, "w") as f:
            json.dump(profile, f)
        return path
