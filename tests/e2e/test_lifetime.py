"""How the program ends: by itself after --run-for, or when told to; always with status 0."""

import os
import signal
import socket
import time
import unittest

from vindara_harness import VindaraTestCase, write_file

PAGE = "<!doctype html><script>console.log('ready');</script>"


class LifetimeTest(VindaraTestCase):

    def temporary_directories(self, p):
        """The app's temporary directories below the program's runtime folder."""
        base = os.path.join(p.workdir, "env", "runtime", "vindara")
        return [os.path.join(base, name) for name in os.listdir(base)] if os.path.isdir(base) else []

    def test_run_for_ends_the_program(self):
        app = self.make_app({"index.html": PAGE})
        started = time.monotonic()
        p = self.launch(app, "--run-for", "2", control=False)
        p.wait_for_console("ready")
        self.assertEqual(p.wait(), 0, p.describe())
        elapsed = time.monotonic() - started
        self.assertGreaterEqual(elapsed, 1.9)
        self.assertLess(elapsed, 12)

    def test_told_to_end(self):
        def by_signal(p):
            os.kill(p.pid, signal.SIGTERM)

        cases = [
            ("quit", lambda p: self.assertEqual(p.command("quit"), "ok")),
            ("lifecycle terminate", lambda p: self.assertEqual(p.ctl("lifecycle", "terminate"), (0, "ok\n"))),
            ("SIGTERM", by_signal),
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
