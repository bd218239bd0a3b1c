"""The control channel: protocol, the slow-network alert, and application lifecycle events."""

import os
import stat
import subprocess
import unittest

from vindara_harness import COMMAND_TIMEOUT, VINDARA_CTL, VindaraTestCase

SLOW_MESSAGE = "Internet is slow. Please ensure that your WIFI or Cellular Internet is working fine."

LIFECYCLE_PAGE = """<!doctype html>
<script>
  ['resign', 'active', 'pause', 'resume'].forEach(function (type) {
    document.addEventListener(type, function () { console.log('event: ' + type); });
  });
  console.log('ready');
</script>
"""


class ControlChannelTest(VindaraTestCase):

    def start(self):
        return self.launch(self.make_app({"index.html": LIFECYCLE_PAGE}), wait_console="ready")

    def test_socket_and_protocol(self):
        p = self.start()
        mode = os.lstat(p.socket_path).st_mode
        self.assertTrue(stat.S_ISSOCK(mode))
        self.assertEqual(stat.S_IMODE(mode), 0o600)

        # One connection, several commands: one answer line each, in order.
        with p.connect() as c:
            self.assertEqual(c.send("alerts"), "ok []")
            for bad in ["bogus", "radio", "radio Edge LTE", "lifecycle sleep", "tap 99 0", "tap", ""]:
                with self.subTest(command=bad):
                    self.assertTrue(c.send(bad).startswith("error "), bad)
            self.assertEqual(c.send("alerts"), "ok []")

        # vindara-ctl: 0 for "ok", 1 for an error answer, 2 when nobody listens.
        self.assertEqual(p.ctl("alerts"), (0, "ok []\n"))
        status, out = p.ctl("bogus")
        self.assertEqual(status, 1)
        self.assertTrue(out.startswith("error "), out)
        done = subprocess.run([VINDARA_CTL, self.path("nobody.sock"), "alerts"], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=COMMAND_TIMEOUT)
        self.assertEqual(done.returncode, 2)

    def test_slow_radio_shows_one_alert(self):
        p = self.start()

        def radio(technology):
            """Changes the radio and waits until the program has taken the change in: its observer
            logs the change and then queues the alert, if any, before a later command runs."""
            before = len([l for l in p.lines() if l.startswith("New Radio Access Technology: ")])
            self.assertEqual(p.command("radio " + technology), "ok")
            p.wait_for(lambda lines: len([l for l in lines if l.startswith("New Radio Access Technology: ")]) > before,
                       what="the radio change of %s" % technology)

        self.assertEqual(p.ctl("radio", "Edge"), (0, "ok\n"))
        p.wait_for_line("New Radio Access Technology: CTRadioAccessTechnologyEdge")
        alerts = p.shown_alerts()
        self.assertEqual(len(alerts), 1, alerts)
        alert = alerts[0]
        self.assertEqual(alert["title"], "Brelvanto")
        self.assertEqual(alert["message"], SLOW_MESSAGE)
        self.assertEqual(alert["buttons"], ["OK"])
        self.assertEqual(alert["fields"], [])
        p.wait_for_line("New Radio Access Technology: CTRadioAccessTechnologyEdge")

        self.assertTrue(p.command("tap %d 1" % alert["id"]).startswith("error "))
        self.assertEqual(len(p.alerts()), 1)
        self.assertEqual(p.command("tap %d 0" % alert["id"]), "ok")
        p.wait_for_alerts(0)

        # Fast technologies and "no mobile network" add no alert.
        for fast in ["LTE", "WCDMA", "CTRadioAccessTechnologyHSDPA", "none"]:
            with self.subTest(fast=fast):
                radio(fast)
                self.assertEqual(p.alerts(), [])
        p.wait_for_line("New Radio Access Technology: CTRadioAccessTechnologyLTE")

        # Every slow technology, by short name in any case or by full name.
        for slow in ["GPRS", "edge", "CDMA1x", "CTRadioAccessTechnologyEdge"]:
            with self.subTest(slow=slow):
                radio(slow)
                alerts = p.shown_alerts()
                self.assertEqual([a["message"] for a in alerts], [SLOW_MESSAGE])
                self.assertEqual(p.command("tap %d 0" % alerts[0]["id"]), "ok")
                p.wait_for_alerts(0)

    def test_lifecycle_reaches_the_page_and_the_delegate(self):
        p = self.start()

        def events():
            return [l[len("event: "):] for l in p.console() if l.startswith("event: ")]

        # (command, the page's events after it, the delegate's log lines so far)
        steps = [
            ("resign-active", ["resign"], []),
            ("become-active", ["resign", "active"], ["applicationDidBecomeActive"]),
            ("enter-background", ["resign", "active", "resign", "pause"],
             ["applicationDidBecomeActive", "applicationDidEnterBackground"]),
            # Already in the background: nothing happens.
            ("enter-background", ["resign", "active", "resign", "pause"],
             ["applicationDidBecomeActive", "applicationDidEnterBackground"]),
            ("enter-foreground", ["resign", "active", "resign", "pause", "resume"],
             ["applicationDidBecomeActive", "applicationDidEnterBackground", "applicationWillEnterForeground"]),
            ("become-active", ["resign", "active", "resign", "pause", "resume", "active"],
             ["applicationDidBecomeActive", "applicationDidEnterBackground", "applicationWillEnterForeground",
              "applicationDidBecomeActive"]),
        ]
        delegate_lines = {"applicationDidBecomeActive", "applicationDidEnterBackground",
                          "applicationWillEnterForeground"}
        # The launch itself made the program active once.
        launch_lines = [l for l in p.lines() if l in delegate_lines]
        self.assertEqual(launch_lines, ["applicationDidBecomeActive"])
        for command, expected_events, expected_lines in steps:
            with self.subTest(command=command):
                self.assertEqual(p.ctl("lifecycle", command), (0, "ok\n"))
                if expected_events != events():
                    p.wait_for(lambda _l: len(events()) >= len(expected_events), what="events %s" % expected_events)
                self.assertEqual(events(), expected_events)
                self.assertEqual([l for l in p.lines() if l in delegate_lines][1:], expected_lines)


if __name__ == "__main__":
    unittest.main()
