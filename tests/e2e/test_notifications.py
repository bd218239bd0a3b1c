"""Remote notifications through the control channel: the page's categories, delivery to the page,
and the end of a notification's background work."""

import json
import os
import subprocess
import threading

from vindara_harness import BUILD_DIR, LINE_TIMEOUT, VindaraTestCase

FAKE_SERVER = os.path.join(BUILD_DIR, "tests", "fake-notification-server")

CONFIG = {"startPage": "index.html", "services": {"Gateway": {"class": "PellumQuesmarinPlugin"}}}

# Registers its categories on load and whenever the app comes back to the foreground; reports each
# delivered notification and ends its background work with finish.
PAGE = """<!doctype html>
<script>
  var options = {ios: {categories: {invite: {
    yes: {callback: 'accept', title: 'Accept', foreground: 'true'},
    no: {callback: 'decline', title: 'Decline', destructive: 'yes'},
    maybe: {callback: 'later', title: 'Later'}}}}};
  function register(why) {
    vindara.exec(function (note) {
      console.log('delivered ' + JSON.stringify(note));
      vindara.exec(function (answer) { console.log('finished ' + JSON.stringify(answer)); },
                   function (e) { console.log('finish failed ' + JSON.stringify(e)); },
                   'Gateway', 'finish', [note.additionalData.notificationId]);
    }, function (e) { console.log('error ' + JSON.stringify(e)); }, 'Gateway', 'setActionButtons', [options]);
    console.log('registered on ' + why);
  }
  document.addEventListener('resume', function () { register('resume'); });
  register('load');
</script>
"""

PAYLOAD = {
    "aps": {"alert": {"title": "Team lunch", "body": "Friday?"}, "badge": 2, "category": "invite"},
    "notificationId": "lunch-1",
    "room": "Garden",
}


class NotificationsTest(VindaraTestCase):

    def start(self):
        p = self.launch(self.make_app({"index.html": PAGE}, config=CONFIG), wait_console="registered on load")
        # The registration reaches the application object on the main queue.
        p.wait_for(lambda _lines: p.ok("notification-settings")["registrations"] >= 1, what="the registration")
        return p

    def payload_file(self, name, content):
        path = self.path(name)
        with open(path, "w") as f:
            f.write(content if isinstance(content, str) else json.dumps(content))
        return path

    def test_settings_delivery_and_finish(self):
        p = self.start()
        settings = p.ok("notification-settings")
        self.assertEqual(settings["types"], ["badge"])
        self.assertTrue(settings["remoteNotifications"])
        self.assertEqual([c["identifier"] for c in settings["categories"]], ["invite"])
        invite = settings["categories"][0]
        self.assertEqual([(a["identifier"], a["title"], a["activationMode"], a["destructive"])
                          for a in invite["defaultActions"]],
                         [("accept", "Accept", "foreground", False), ("decline", "Decline", "background", True),
                          ("later", "Later", "background", False)])
        self.assertEqual([a["identifier"] for a in invite["minimalActions"]], ["accept", "decline"])
        self.assertFalse(any(a["authenticationRequired"] for a in invite["defaultActions"]))

        # In the background the notification waits; back in the foreground the page registers
        # again and gets it.
        self.assertEqual(p.command("lifecycle enter-background"), "ok")
        self.assertEqual(p.ok("push " + self.payload_file("lunch.json", PAYLOAD)), {"notification": 1})
        self.assertEqual(p.ok("background-fetch-results"), [])
        self.assertEqual(p.command("lifecycle become-active"), "ok")
        line = p.wait_for_prefix("console: delivered ")
        self.assertEqual(json.loads(line[len("console: delivered "):]), {
            "message": "Friday?", "title": "Team lunch", "count": 2,
            "additionalData": {"category": "invite", "notificationId": "lunch-1", "room": "Garden"}})
        p.wait_for_console("finished null")
        p.wait_for(lambda _lines: p.ok("background-fetch-results") == [{"notification": 1, "result": "newData"}],
                   what="the completion handler's result")

    def test_push_errors_and_payloads_without_identifier(self):
        p = self.start()
        deep = '{"aps": {"alert": "x"}, "notificationId": "d", "x": ' + "[" * 60000 + "]" * 60000 + "}"
        fifo = self.path("fifo.json")
        os.mkfifo(fifo)
        for content, reason in [(None, "cannot be read"), ("{not json", "not valid JSON"),
                                ({"alert": "x"}, "no \"aps\""), ({"aps": "x"}, "no \"aps\""),
                                (deep, "not valid JSON (arrays and objects nested deeper than 512 levels)"),
                                (fifo, "is not a regular file")]:
            with self.subTest(reason=reason):
                if content is None:
                    path = self.path("missing.json")
                elif content == fifo:
                    path = fifo  # nothing ever writes to it
                else:
                    path = self.payload_file("bad.json", content)
                answer = p.command("push " + path)
                self.assertTrue(answer.startswith("error " + path), answer)
                self.assertIn(reason, answer)
        self.assertEqual(p.ok("background-fetch-results"), [])

        # A file name with a blank; without an identifier nothing could end the work later, so it
        # ends at once with no data.
        path = self.payload_file("no id.json", {"aps": {"alert": "hi"}})
        self.assertEqual(p.ok("push " + path), {"notification": 1})
        self.assertEqual(p.ok("background-fetch-results"), [{"notification": 1, "result": "noData"}])

        # vindara-ctl hands over a relative name from its own folder.
        status, out = p.ctl("push", os.path.relpath(path))
        self.assertEqual((status, out), (0, 'ok {"notification":2}\n'))


    def test_a_second_push_with_one_identifier_ends_the_first_fetch(self):
        p = self.start()
        self.assertEqual(p.ok("push " + self.payload_file("first.json", PAYLOAD)), {"notification": 1})
        self.assertEqual(p.ok("background-fetch-results"), [])
        self.assertEqual(p.ok("push " + self.payload_file("second.json", PAYLOAD)), {"notification": 2})
        # The first fetch's handler is replaced in the table: it ends now, with no data.
        self.assertEqual(p.ok("background-fetch-results"), [{"notification": 1, "result": "noData"}])
        p.wait_for_line('Remote notification "lunch-1" arrived again: its earlier background fetch ends with no data')

        # The page ends the second one; a third with the same identifier does not end it again.
        self.assertEqual(p.command("lifecycle enter-background"), "ok")
        self.assertEqual(p.command("lifecycle become-active"), "ok")
        p.wait_for_console("finished null")
        p.wait_for(lambda _lines: p.ok("background-fetch-results")[1:] == [{"notification": 2, "result": "newData"}],
                   what="the second completion handler's result")
        self.assertEqual(p.ok("push " + self.payload_file("third.json", PAYLOAD)), {"notification": 3})
        p.wait_for_line('Remote notification "lunch-1" arrived again: its earlier background fetch had ended')
        self.assertEqual(len(p.ok("background-fetch-results")), 2)


class DesktopNotificationTest(VindaraTestCase):
    """A push in the background shows a desktop notification through the session's notification
    service: a private bus with a fake service that reports what it was asked to show."""

    def setUp(self):
        super().setUp()
        self._children = []
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                                "--address=unix:path=" + self.path("bus")],
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._children.append(bus)
        self.address = bus.stdout.readline().decode().strip()
        self.assertTrue(self.address, "the private bus did not start")
        env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)
        self.server = subprocess.Popen([FAKE_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self._children.insert(0, self.server)
        self.assertEqual(self.read_server(), "ready")

    def tearDown(self):
        super().tearDown()
        for child in self._children:
            if child.poll() is None:
                child.terminate()
                child.wait(5)
            for stream in (child.stdin, child.stdout):
                if stream:
                    stream.close()

    def read_server(self):
        """One line of the fake service, with a deadline."""
        done = []

        def reader():
            done.append(self.server.stdout.readline().decode().strip())
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        t.join(LINE_TIMEOUT)
        if not done:
            self.fail("the notification service said nothing within %ss" % LINE_TIMEOUT)
        return done[0]

    def launch_on_the_bus(self, page):
        old = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address
        try:
            p = self.launch(self.make_app({"index.html": page}, config=CONFIG), wait_console="registered on load")
        finally:
            if old is None:
                del os.environ["DBUS_SESSION_BUS_ADDRESS"]
            else:
                os.environ["DBUS_SESSION_BUS_ADDRESS"] = old
        p.wait_for(lambda _lines: p.ok("notification-settings")["registrations"] >= 1, what="the registration")
        return p

    def test_background_push_shows_the_category_buttons(self):
        p = self.launch_on_the_bus(PAGE)
        path = self.path("lunch.json")
        with open(path, "w") as f:
            json.dump(PAYLOAD, f)

        # In the foreground nothing is shown on the desktop.
        foreground = self.path("foreground.json")
        with open(foreground, "w") as f:
            json.dump({"aps": {"alert": "not shown"}}, f)
        self.assertEqual(p.ok("push " + foreground), {"notification": 1})
        self.assertEqual(p.command("lifecycle enter-background"), "ok")
        self.assertEqual(p.ok("push " + path), {"notification": 2})
        shown = json.loads(self.read_server())
        self.assertEqual((shown["summary"], shown["body"]), ("Team lunch", "Friday?"))
        keys, labels = shown["actions"][0::2], shown["actions"][1::2]
        self.assertEqual(labels, ["Accept", "Decline", "Later"])

        # Accept activates in the foreground: the app becomes active, the page registers again on
        # resume and gets the notification.
        self.server.stdin.write(("invoke %d %s\n" % (shown["id"], keys[0])).encode())
        self.server.stdin.flush()
        self.assertEqual(self.read_server(), "invoked")
        p.wait_for_line("Notification action 'accept' chosen")
        p.wait_for_console("registered on resume")
        p.wait_for_prefix("console: delivered ")

    def test_titles_with_nul_reach_the_desktop_without_it(self):
        page = PAGE.replace("title: 'Decline'", "title: 'Dec\\u0000line'")
        p = self.launch_on_the_bus(page)
        # The application keeps the title as the page gave it.
        actions = p.ok("notification-settings")["categories"][0]["defaultActions"]
        self.assertEqual([a["title"] for a in actions], ["Accept", "Dec\u0000line", "Later"])
        self.assertEqual(p.command("lifecycle enter-background"), "ok")
        path = self.path("lunch.json")
        with open(path, "w") as f:
            json.dump(PAYLOAD, f)
        self.assertEqual(p.ok("push " + path), {"notification": 1})
        shown = json.loads(self.read_server())
        self.assertEqual(shown["actions"][1::2], ["Accept", "Decline", "Later"])


if __name__ == "__main__":
    import unittest
    unittest.main()
