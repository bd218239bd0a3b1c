"""How the program ends: by itself after --run-for, or when told to; always with status 0."""

import os
import signal
import socket
import time
import unittest

from vindara_harness import START_TIMEOUT, VindaraTestCase, write_file

PAGE = "<!doctype html><script>console.log('ready');</script>"


class LifetimeTest(VindaraTestCase):

    def temporary_directories(self, p):
        """The app's temporary directories below the program's runtime folder."""
        base = os.path.join(p.workdir, "env", "runtime", "vindara")
        return [os.path.join(base, name) for name in os.listdir(base)] if os.path.isdir(base) else []

    def test_run_for_ends_the_program(self):
        # 0.2 s runs out while the start-up still waits for the web view.
        for seconds in ("0.2", "2"):
            with self.subTest(seconds=seconds):
                app = self.make_app({"index.html": PAGE}, name="app-" + seconds)
                started = time.monotonic()
                p = self.launch(app, "--run-for", seconds, control=False)
                self.assertEqual(p.wait(), 0, p.describe())
                self.assertGreaterEqual(time.monotonic() - started, float(seconds))

    def test_signals_end_the_program_at_any_moment(self):
        # (moment, what shows that the program has reached it); without a display of its own the
        # program starts one, so the earliest moment falls in that start.
        moments = [
            ("control socket open, display starting", None),
            ("launching", "Current Radio Access Technology: "),
            ("start page loaded", "console: ready"),
        ]
        for index, (moment, line) in enumerate(moments):
            for signame in ("SIGTERM", "SIGINT"):
                with self.subTest(moment=moment, signal=signame):
                    app = self.make_app({"index.html": PAGE}, name="app-%d-%s" % (index, signame))
                    p = self.launch(app, env={"DISPLAY": None, "WAYLAND_DISPLAY": None} if line is None else None)
                    if line is not None:
                        p.wait_for_prefix(line, timeout=START_TIMEOUT)
                    os.kill(p.pid, getattr(signal, signame))
                    self.assertEqual(p.wait(), 0, p.describe())
                    self.assertFalse(os.path.lexists(p.socket_path), "the control socket is left behind")

    def test_told_to_end(self):
        cases = [
            ("quit", lambda p: self.assertEqual(p.command("quit"), "ok")),
            ("lifecycle terminate", lambda p: self.assertEqual(p.ctl("lifecycle", "terminate"), (0, "ok\n"))),
        ]
        for index, (name, end) in enumerate(cases):
            with self.subTest(name):
                p = self.launch(self.make_app({"index.html": PAGE}, name="app%d" % index), wait_console="ready")
                # The app has a temporary directory of its own, for the user alone, emptied at the end.
                tmp = self.temporary_directories(p)
                self.assertEqual(len(tmp), 1, tmp)
                self.assertEqual(os.stat(tmp[0]).st_mode & 0o777, 0o700)
                write_file(os.path.join(tmp[0], "work", "scratch.txt"), "left behind")
                end(p)
                self.assertEqual(p.wait(), 0, p.describe())
                self.assertEqual(self.temporary_directories(p), [], "the temporary directory is left behind")
                self.assertFalse(os.path.lexists(p.socket_path), "the control socket is left behind")

    def test_left_over_socket_is_replaced(self):
        # A socket file from an earlier run that nobody listens on any more.
        path = self.path("stale.sock")
        stale = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stale.bind(path)
        stale.close()
        p = self.launch(self.make_app({"index.html": PAGE}), control=path, wait_console="ready")
        self.assertEqual(p.command("alerts"), "ok []")


if __name__ == "__main__":
    unittest.main()
