"""The clipboard guard on the desktop's real clipboard, with xclip as the other program, and the
application's lifecycle driven by its real window (focus, minimising, closing)."""

import os
import struct
import subprocess
import time
import unittest
import zlib

from vindara_harness import BUILD_DIR, LINE_TIMEOUT, START_TIMEOUT, VindaraTestCase, write_file

WINDOW_TOOL = os.path.join(BUILD_DIR, "tests", "x11_window_tool")
APP_ID = "com.example.guarded"
SECRET = b"copied in another program"


def tiny_png():
    """A 1x1 red PNG."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
            + chunk(b"IEND", b""))


# Each call logs "<label> ok <answer>" or "<label> fail <answer>"; the document's lifecycle
# events are logged as "event <name>".
PAGE_SCRIPT = """
<script>
function call(label, service, action) {
  return new Promise(function (resolve) {
    vindara.exec(function (v) { console.log(label + ' ok ' + v); resolve(); },
                 function (e) { console.log(label + ' fail ' + e); resolve(); },
                 service, action, []);
  });
}
['resign', 'active', 'pause', 'resume'].forEach(function (name) {
  document.addEventListener(name, function () { console.log('event ' + name); });
});
</script>
"""


def page(body_script, text="Selected words in the page"):
    return ("<!doctype html><meta charset='utf-8'><p id='t'>%s</p>" % text + PAGE_SCRIPT
            + "<script>" + body_script + "</script>")


def guard_config(preference=None, onload=False):
    config = {"startPage": "index.html",
              "services": {"Guard": {"class": "DisableCopyPastePlugin", "onload": onload}}}
    if preference is not None:
        config["preferences"] = {"disablecopypasteonappstart": preference}
    return config


class ClipboardGuardTest(VindaraTestCase):

    def setUp(self):
        super().setUp()
        self._helpers = []
        self._holders = []  # the xclip processes that put() started

    def tearDown(self):
        for h in self._helpers:
            if h.poll() is None:
                h.kill()
            h.wait(5)
        super().tearDown()

    # The clipboard as another program sees it

    def xclip(self, *args, data=None):
        """Runs xclip to its end; returns its output, or None when it fails (nothing offered)."""
        done = subprocess.run(["xclip", *args], input=data, capture_output=True, timeout=LINE_TIMEOUT)
        return done.stdout if done.returncode == 0 else None

    def targets(self, selection="clipboard"):
        out = self.xclip("-o", "-selection", selection, "-t", "TARGETS")
        return out.decode().split() if out is not None else []

    def text(self, selection="clipboard"):
        return self.xclip("-o", "-selection", selection, "-t", "UTF8_STRING")

    def put(self, data, target):
        """Another program copies data as target; it keeps offering it until it loses the clipboard.

        Returns once the new program owns the clipboard. Until its claim reaches the X server, an
        earlier holder may still offer the same target and even the same data, and a claim of the
        application's made meanwhile would come before the new program's: wait for every earlier
        holder to have lost the clipboard (they end then) and for the data to be offered."""
        earlier = [h for h in self._holders if h.poll() is None]
        p = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._helpers.append(p)
        self._holders.append(p)
        p.stdin.write(data)
        p.stdin.close()
        deadline = time.monotonic() + LINE_TIMEOUT
        # An earlier holder ends when the new program's claim takes the clipboard from it.
        for h in earlier:
            h.wait(max(0.0, deadline - time.monotonic()))
        while self.xclip("-o", "-selection", "clipboard", "-t", target) != data:
            self.assertIsNone(p.poll(), "xclip ended before it held the clipboard")
            self.assertLess(time.monotonic(), deadline, "xclip did not take the clipboard")
            time.sleep(0.05)
        return p

    def assert_cleared(self, put_process=None):
        # The program answers before the X server has handled its claim of the clipboard: wait for
        # the other program to lose it (it ends then), and for the empty text to be offered.
        if put_process is not None:
            self.assertEqual(put_process.wait(LINE_TIMEOUT), 0)
        deadline = time.monotonic() + LINE_TIMEOUT
        while self.text() != b"":
            self.assertLess(time.monotonic(), deadline, "the clipboard should hold one empty text")
            time.sleep(0.05)
        self.assertNotIn("image/png", self.targets())

    def resign_active(self, p):
        """The application resigns active. Without a window manager the window may have lost the
        focus already (the application is then inactive and a resign does nothing): make it
        active first."""
        self.assertEqual(p.command("lifecycle become-active"), "ok")
        self.assertEqual(p.command("lifecycle resign-active"), "ok")

    # The desktop

    def window_tool(self, *args):
        done = subprocess.run([WINDOW_TOOL, *args], capture_output=True, timeout=LINE_TIMEOUT)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        return done.stdout.decode().strip()

    def focus_away(self):
        """Another program's window takes the keyboard focus (until the test ends)."""
        p = subprocess.Popen([WINDOW_TOOL, "focus-away"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self._helpers.append(p)
        self.assertEqual(p.stdout.readline(), b"focused\n")
        return p

    def start_guarded(self, config=None, script="call('start', 'Guard', 'start');", **launch):
        app = self.make_app({"index.html": page(script)}, config=config or guard_config(),
                            info={"CFBundleIdentifier": APP_ID})
        return self.launch(app, **launch)

    # Tests

    def test_resign_active_clears_any_content_while_the_guard_is_on(self):
        for on in (True, False):
            with self.subTest("guard on" if on else "guard off"):
                p = self.start_guarded(script="call('start', 'Guard', 'start');" if on else "console.log('idle');",
                                       home=self.path("home-%s" % on))
                p.wait_for_console("start ok Started" if on else "idle", START_TIMEOUT)
                for data, target in ((SECRET, "UTF8_STRING"), (tiny_png(), "image/png")):
                    holder = self.put(data, target)
                    self.resign_active(p)
                    if on:
                        self.assert_cleared(holder)
                    else:
                        self.assertIn(target, self.targets())
                        self.assertEqual(self.xclip("-o", "-selection", "clipboard", "-t", target), data)
                    self.assertEqual(p.command("lifecycle become-active"), "ok")
                p.stop()

    def test_what_switches_the_guard_on_at_initialisation(self):
        # The page's first call initialises the service; "Already started" shows the guard was on.
        already = "start fail Already started"
        started = "start ok Started"
        cases = [
            ("preference, service loaded at the first call", guard_config(True), None, None, already),
            ("preference false", guard_config(False), None, None, started),
            ("managed key false, from the device", guard_config(), None, {"disableCopyPaste": False}, already),
            ("managed key from the administrator's file", guard_config(), {"disableCopyPaste": 0}, None, already),
            ("the administrator's file wins over the device", guard_config(), {"other": 1},
             {"disableCopyPaste": True}, started),
            ("managed configuration without the key", guard_config(), None, {"disableCopy": True}, started),
            ("administrator's file not a JSON object", guard_config(), "[\"disableCopyPaste\"]", None, started),
        ]
        for index, (name, config, managed_file, device_managed, expected) in enumerate(cases):
            with self.subTest(name):
                home = self.path("home%d" % index)
                managed_path = os.path.join(home, "managed", APP_ID + ".json")
                if managed_file is not None:
                    write_file(managed_path, managed_file)
                options = []
                if device_managed is not None:
                    options = ["--device", write_file(self.path("device%d.json" % index),
                                                      {"managedConfiguration": device_managed})]
                app = self.make_app({"index.html": page("call('start', 'Guard', 'start');")}, name="app%d" % index,
                                    config=config, info={"CFBundleIdentifier": APP_ID})
                p = self.launch(app, *options, home=home)
                p.wait_for_console(expected, START_TIMEOUT)
                warnings = [l for l in p.lines() if l.startswith("WARNING: managed configuration")]
                if isinstance(managed_file, str):
                    self.assertEqual(len(warnings), 1, p.describe())
                    self.assertIn(managed_path, warnings[0])
                else:
                    self.assertEqual(warnings, [])
                p.stop()

    def test_preference_with_the_service_loaded_at_start_clears_without_a_page_call(self):
        p = self.start_guarded(guard_config(True, onload=True), script="console.log('loaded');")
        p.wait_for_console("loaded", START_TIMEOUT)
        holder = self.put(SECRET, "UTF8_STRING")
        self.resign_active(p)
        self.assert_cleared(holder)

    def test_navigation_ends_a_guard_the_page_started_and_restores_one_that_is_asked_for(self):
        second = page("call('second', 'Guard', '%s');")
        cases = [
            # (name, preference, first page's action and answer, second page's action and answer, cleared after)
            ("started by the page", None, "start", "first ok Started", "stop", "second fail Already stopped", False),
            ("asked for by the preference", True, "stop", "first ok Stopped", "start", "second fail Already started",
             True),
        ]
        for index, (name, preference, first, first_answer, then, second_answer, cleared) in enumerate(cases):
            with self.subTest(name):
                app = self.make_app({
                    "index.html": page("call('first', 'Guard', '%s').then(function () {"
                                       " location.href = 'second.html'; });" % first),
                    "second.html": second % then,
                }, name="app%d" % index, config=guard_config(preference), info={"CFBundleIdentifier": APP_ID})
                p = self.launch(app)
                p.wait_for_console(first_answer, START_TIMEOUT)
                p.wait_for_console(second_answer)
                holder = self.put(SECRET, "UTF8_STRING")
                self.resign_active(p)
                if cleared:
                    self.assert_cleared(holder)
                else:
                    self.assertEqual(self.text(), SECRET)
                p.stop()

    def test_focus_loss_of_the_window_clears_the_clipboard_and_the_page_selection(self):
        select = ("var r = document.createRange(); r.selectNodeContents(document.getElementById('t'));"
                  "getSelection().removeAllRanges(); getSelection().addRange(r);")
        p = self.start_guarded(script=select + "call('start', 'Guard', 'start');")
        p.wait_for_console("start ok Started", START_TIMEOUT)
        holder = self.put(SECRET, "UTF8_STRING")
        # The page's selection is offered to other programs (middle-button paste).
        deadline = time.monotonic() + LINE_TIMEOUT
        while self.text("primary") != b"Selected words in the page":
            self.assertLess(time.monotonic(), deadline, "the page's selection never reached PRIMARY")
            time.sleep(0.05)

        self.focus_away()
        p.wait_for_console("event resign")
        self.assert_cleared(holder)
        self.assertEqual(self.text("primary"), b"")

        self.window_tool("focus", str(p.pid))
        p.wait_for_console("event active")

    def test_minimising_and_restoring_the_window(self):
        p = self.start_guarded(script="console.log('loaded');", config=guard_config())
        p.wait_for_console("loaded", START_TIMEOUT)
        window = self.window_tool("iconify", str(p.pid))
        p.wait_for_console("event pause")
        self.assertLess(p.console().index("event resign"), p.console().index("event pause"))
        self.window_tool("restore", window)
        p.wait_for_console("event resume")
        p.wait_for_console("event active")

    def test_closing_the_window_ends_the_program(self):
        home = self.path("home")
        script = ("document.cookie = 'kept=yes; max-age=3600';"
                  "console.log('cookies ' + document.cookie);")
        p = self.start_guarded(guard_config(True, onload=True), script=script, home=home)
        p.wait_for_console("cookies kept=yes", START_TIMEOUT)
        holder = self.put(SECRET, "UTF8_STRING")
        self.window_tool("close", str(p.pid))
        self.assertEqual(p.wait(), 0, p.describe())
        # Terminating cleared the clipboard; with the program gone nothing is offered.
        self.assertEqual(holder.wait(LINE_TIMEOUT), 0)
        self.assertIsNone(self.text())
        self.assertTrue(os.path.exists(os.path.join(home, "config", "vindara", APP_ID, "defaults.json")))

        again = self.start_guarded(guard_config(True, onload=True), script="console.log('cookies ' + document.cookie);",
                                   home=home)
        again.wait_for_console("cookies kept=yes", START_TIMEOUT)


if __name__ == "__main__":
    unittest.main()
