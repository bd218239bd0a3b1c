"""The control channel under clients that misbehave: the program keeps serving the others and
stays able to end.

Limits, as the README gives them: a command line of at most 64 KiB, 1 MiB of answers waiting for
a client, 16 clients at once.
"""

import os
import signal
import socket
import threading
import time
import unittest

from vindara_harness import COMMAND_TIMEOUT, LINE_TIMEOUT, VindaraTestCase

MAX_CLIENTS = 16
# A line just under the bound whose error answer repeats it: about 60 kB of answer per line.
LONG_COMMAND = b"x" * 60000 + b"\n"


def raw_client(path):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(COMMAND_TIMEOUT)
    s.connect(path)
    return s


def closed_by_peer(s, timeout=LINE_TIMEOUT):
    """Reads until the program closes the connection; returns what it sent before."""
    s.settimeout(timeout)
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            return data
        if not chunk:
            return data
        data += chunk


def first_line(s, timeout=COMMAND_TIMEOUT):
    """The first line the program sends (what came before a close, if it closes first)."""
    s.settimeout(timeout)
    data = b""
    while b"\n" not in data:
        try:
            chunk = s.recv(100)
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return data


class Sender(threading.Thread):
    """Sends data on a socket until it is all sent or the program closes the connection."""

    def __init__(self, sock, data):
        super().__init__(daemon=True)
        self.sock, self.data, self.refused = sock, data, False

    def run(self):
        try:
            self.sock.sendall(self.data)
        except (BrokenPipeError, ConnectionResetError):
            self.refused = True


class ControlChannelLimitsTest(VindaraTestCase):

    def start(self):
        return self.launch(self.make_app({"index.html": "<script>console.log('ready')</script>"}),
                           wait_console="ready")

    def test_a_line_without_end_closes_its_client(self):
        p = self.start()
        with p.connect() as c:
            c.sock.sendall(b"al\xffrts\n")
            self.assertTrue(c.read_line().startswith("error "))
            self.assertEqual(c.send("alerts"), "ok []")
        s = raw_client(p.socket_path)
        s.settimeout(None)
        sender = Sender(s, b"x" * (10 << 20))
        sender.start()
        # The others are served meanwhile, and the endless line's client is closed.
        self.assertEqual(p.command("alerts"), "ok []")
        p.wait_for_line("Control channel: closed a client whose line is longer than 65536 bytes")
        self.assertEqual(closed_by_peer(s), b"error line too long\n")
        sender.join(LINE_TIMEOUT)
        s.close()
        self.assertEqual(p.command("alerts"), "ok []")

    def test_a_client_that_does_not_read_is_closed(self):
        p = self.start()
        s = raw_client(p.socket_path)
        s.settimeout(None)
        # About 2.4 MB of answers that the client never reads: an unknown command is answered with
        # its own text.
        sender = Sender(s, LONG_COMMAND * 40)
        sender.start()
        p.wait_for_line("Control channel: closed a client that does not read its answers")
        self.assertEqual(p.command("alerts"), "ok []")
        sender.join(LINE_TIMEOUT)
        s.close()
        # The program still ends at once when told.
        self.assertEqual(p.command("quit"), "ok")
        self.assertEqual(p.wait(), 0, p.describe())

    def test_sigterm_ends_the_program_whatever_the_clients_do(self):
        p = self.start()
        # One client sends commands and never reads (about 720 kB of answers wait, under the bound);
        # another sends a line without end.
        flood = raw_client(p.socket_path)
        flood.settimeout(None)
        endless = raw_client(p.socket_path)
        endless.settimeout(None)
        flooding, endless_sender = Sender(flood, LONG_COMMAND * 12), Sender(endless, b"y" * (1 << 20))
        senders = [flooding, endless_sender]
        for sender in senders:
            sender.start()
        # The program has taken in all the commands: most of their answers wait in its queue.
        flooding.join(LINE_TIMEOUT)
        self.assertFalse(flooding.is_alive(), "the program stopped reading the commands")
        self.assertFalse(flooding.refused)
        self.assertEqual(p.command("alerts"), "ok []")
        os.kill(p.pid, signal.SIGTERM)
        self.assertEqual(p.wait(), 0, p.describe())
        for sender in senders:
            sender.join(LINE_TIMEOUT)
        flood.close()
        endless.close()

    def test_clients_beyond_the_limit_are_turned_away(self):
        p = self.start()
        clients = []
        for _ in range(MAX_CLIENTS):
            c = p.connect()
            self.assertEqual(c.send("alerts"), "ok []")
            clients.append(c)
        extra = raw_client(p.socket_path)
        self.assertEqual(closed_by_peer(extra), b"error too many clients\n")
        extra.close()
        # Once one leaves, a new client is served.
        clients.pop().close()
        deadline = time.monotonic() + LINE_TIMEOUT
        while True:
            # Until the program has seen the departure, a newcomer is still turned away.
            c = raw_client(p.socket_path)
            try:
                c.sendall(b"alerts\n")
            except (BrokenPipeError, ConnectionResetError):
                pass
            answer = first_line(c)
            c.close()
            if answer.startswith(b"ok []\n"):
                break
            self.assertEqual(answer, b"error too many clients\n")
            self.assertLess(time.monotonic(), deadline, "no client is served after one left")
        for c in clients:
            c.close()


if __name__ == "__main__":
    unittest.main()
