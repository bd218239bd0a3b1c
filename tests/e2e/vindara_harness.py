"""Shared helpers for the end-to-end tests: app packages in temporary folders, the program as a
subprocess with its standard error in a file, and the control channel.

Every wait has a deadline, and every program a test starts is ended by its pid when the test ends.
"""

import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

_HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VINDARA_SOURCE_DIR") or os.path.dirname(os.path.dirname(_HERE))
BUILD_DIR = os.environ.get("VINDARA_BUILD_DIR") or os.path.join(SOURCE_DIR, "build")
VINDARA = os.path.join(BUILD_DIR, "vindara")
VINDARA_CTL = os.path.join(BUILD_DIR, "vindara-ctl")
DEMO_APP = os.path.join(SOURCE_DIR, "examples", "demo")

# Deadlines, in seconds. They only bound a wait for an event that should come, so they are set for
# a machine whose every core is busy with other work (a start of WebKit there can take half a
# minute); on a quiet machine the events come long before.
START_TIMEOUT = 60      # until the control socket accepts and the start page has spoken
LINE_TIMEOUT = 30       # until an expected line appears on standard error
EXIT_TIMEOUT = 30       # until a program that should end has ended
COMMAND_TIMEOUT = 15    # for one control command's answer


def write_file(path, content):
    """Writes text (str), raw bytes, or a JSON value (anything else) to path."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if isinstance(content, bytes):
        data = content
    elif isinstance(content, str):
        data = content.encode("utf-8")
    else:
        data = json.dumps(content).encode("utf-8")
    with open(path, "wb") as f:
        f.write(data)
    return path


def make_app(root, www, config=None, info=None, strings=None):
    """Creates an app package in root and returns its path.

    www maps file names below www/ to their contents; config, info and each value of strings
    (locale -> table) are written as JSON unless given as str/bytes, so malformed files can be made.
    config defaults to {"startPage": "index.html"}; info and strings are left out when None.
    """
    os.makedirs(root, exist_ok=True)
    write_file(os.path.join(root, "config.json"), {"startPage": "index.html"} if config is None else config)
    if info is not None:
        write_file(os.path.join(root, "Info.json"), info)
    for locale, table in (strings or {}).items():
        write_file(os.path.join(root, "strings", locale + ".json"), table)
    for name, content in www.items():
        write_file(os.path.join(root, "www", name), content)
    return root


def private_env(home):
    """The environment for one program: the test's display, with folders of its own (the
    administrator's managed configuration folder included, empty unless a test fills it)."""
    env = dict(os.environ)
    for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                      ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime"),
                      ("VINDARA_MANAGED_CONFIG_DIR", "managed")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    env.setdefault("NO_AT_BRIDGE", "1")
    return env


class VindaraProcess:
    """One running program. Standard error goes to a file that the waits read."""

    def __init__(self, workdir, app, options=(), control=True, env=None, home=None):
        """control: True for a socket in workdir, a path for a socket there, False for none.
        env: changes to the program's environment (None as a value removes the variable).
        home: the folder of the program's private folders (private_env); default workdir/env."""
        self.workdir = workdir
        if control is True:
            control = os.path.join(workdir, "control.sock")
        self.socket_path = control or None
        if self.socket_path and len(self.socket_path.encode()) >= 100:
            raise RuntimeError("socket path too long for a Unix socket: " + self.socket_path)
        self.stderr_path = os.path.join(workdir, "stderr.log")
        args = [VINDARA, *options]
        if self.socket_path:
            args += ["--control", self.socket_path]
        args.append(app)
        self.args = args
        self._stderr = open(self.stderr_path, "wb")
        self.started = time.monotonic()
        environment = private_env(home or os.path.join(workdir, "env"))
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=self._stderr, env=environment)
        self.pid = self.process.pid

    # Standard error

    def lines(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode("utf-8", "replace").splitlines()

    def console(self):
        """The page's console messages so far, without the "console: " prefix."""
        return [line[len("console: "):] for line in self.lines() if line.startswith("console: ")]

    def describe(self):
        tail = "\n".join(self.lines()[-40:])
        state = "running" if self.process.poll() is None else "exited with %s" % self.process.returncode
        return "vindara (%s); last lines of standard error:\n%s" % (state, tail)

    def wait_for(self, predicate, timeout=LINE_TIMEOUT, what="a matching line"):
        """Waits until predicate(lines) gives a true value and returns that value.

        Fails at the deadline, or as soon as the program has ended without it.
        """
        deadline = time.monotonic() + timeout
        while True:
            exited = self.process.poll() is not None
            result = predicate(self.lines())
            if result:
                return result
            if exited:
                raise AssertionError("the program ended before %s appeared; %s" % (what, self.describe()))
            if time.monotonic() > deadline:
                raise AssertionError("no %s within %ss; %s" % (what, timeout, self.describe()))
            time.sleep(0.05)

    def wait_for_line(self, line, timeout=LINE_TIMEOUT):
        """Waits for this exact line on standard error."""
        return self.wait_for(lambda lines: line in lines, timeout, repr(line))

    def wait_for_prefix(self, prefix, timeout=LINE_TIMEOUT):
        """Waits for a line that starts with prefix and returns the first such line."""
        def find(lines):
            return next((l for l in lines if l.startswith(prefix)), None)
        return self.wait_for(find, timeout, "line starting with %r" % prefix)

    def wait_for_console(self, text, timeout=LINE_TIMEOUT):
        return self.wait_for_line("console: " + text, timeout)

    # Control channel

    def wait_for_socket(self, timeout=START_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            if self.process.poll() is not None:
                raise AssertionError("the program ended before its control socket accepted; " + self.describe())
            try:
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    s.settimeout(1)
                    s.connect(self.socket_path)
                return
            except OSError:
                if time.monotonic() > deadline:
                    raise AssertionError("the control socket did not accept within %ss; %s" % (timeout, self.describe()))
                time.sleep(0.05)

    def connect(self):
        return ControlConnection(self.socket_path)

    def command(self, line, timeout=COMMAND_TIMEOUT):
        """Sends one command on a connection of its own and returns the answer line."""
        with self.connect() as c:
            return c.send(line, timeout)

    def ok(self, line):
        """Sends a command that must succeed; returns the JSON after "ok ", or None for a bare "ok"."""
        answer = self.command(line)
        if answer == "ok":
            return None
        if not answer.startswith("ok "):
            raise AssertionError("%r answered %r" % (line, answer))
        return json.loads(answer[3:])

    def alerts(self):
        return self.ok("alerts")

    def wait_for_alerts(self, count, timeout=LINE_TIMEOUT):
        """Polls the alert list until it has count entries and returns it."""
        last = []

        def check(_lines):
            nonlocal last
            last = self.alerts()
            return len(last) == count
        try:
            self.wait_for(check, timeout, "%d alert(s)" % count)
            return last
        except AssertionError as e:
            raise AssertionError("%s\nlast alert list: %s" % (e, last)) from None

    def shown_alerts(self, minimum=1):
        """Waits for at least minimum alerts and returns the list as a further command sees it.

        The program shows the alerts that one event causes in one turn of its main loop, and runs
        control commands on that loop too: an alert shown twice is in the list twice."""
        self.wait_for(lambda _lines: len(self.alerts()) >= minimum, what="%d alert(s)" % minimum)
        return self.alerts()

    def ctl(self, *words, timeout=COMMAND_TIMEOUT):
        """Runs vindara-ctl; returns (exit status, standard output)."""
        done = subprocess.run([VINDARA_CTL, self.socket_path, *words], stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    # Ending

    def wait(self, timeout=EXIT_TIMEOUT):
        """Waits for the program to end by itself and returns its exit status."""
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %ss; %s" % (timeout, self.describe())) from None

    def stop(self):
        """Ends the program if it still runs: SIGTERM, then SIGKILL, both by its pid."""
        try:
            if self.process.poll() is None:
                os.kill(self.pid, signal.SIGTERM)
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    os.kill(self.pid, signal.SIGKILL)
                    self.process.wait(5)
        except ProcessLookupError:
            pass
        finally:
            self._stderr.close()


class ControlConnection:
    """One connection to the control socket: one line in, one line out."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(COMMAND_TIMEOUT)
        self.sock.connect(path)
        self.buffer = b""

    def send(self, line, timeout=COMMAND_TIMEOUT):
        self.sock.sendall(line.encode("utf-8") + b"\n")
        return self.read_line(timeout)

    def read_line(self, timeout=COMMAND_TIMEOUT):
        self.sock.settimeout(timeout)
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise AssertionError("the control socket closed without an answer")
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf-8")

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


class VindaraTestCase(unittest.TestCase):
    """Gives each test a temporary folder and ends the programs it started."""

    def setUp(self):
        # WebKit's helper processes can still be writing their shader cache for a moment after the
        # program has ended; what they leave does not belong to the test's result.
        self._tmp = tempfile.TemporaryDirectory(prefix="vdr-e2e-", ignore_cleanup_errors=True)
        self.tmp = self._tmp.name
        self._processes = []

    def tearDown(self):
        for p in self._processes:
            p.stop()
        self._tmp.cleanup()

    def path(self, *parts):
        return os.path.join(self.tmp, *parts)

    def make_app(self, www, name="app", **kwargs):
        return make_app(self.path(name), www, **kwargs)

    def launch(self, app, *options, control=True, wait_console=None, env=None, home=None):
        """Starts the program on app; with control (True or a socket path), waits for the socket;
        with wait_console, for that console message of the start page. env: as VindaraProcess.
        Programs launched with the same home share their data and settings."""
        workdir = self.path("run%d" % len(self._processes))
        os.makedirs(workdir)
        p = VindaraProcess(workdir, app, options, control, env, home)
        self._processes.append(p)
        if control:
            p.wait_for_socket()
        if wait_console is not None:
            p.wait_for_console(wait_console, START_TIMEOUT)
        return p

    def run_to_end(self, args, timeout=START_TIMEOUT + EXIT_TIMEOUT):
        """Runs the program from its start to its end; returns (exit status, stdout text, stderr lines)."""
        env = private_env(self.path("env-run"))
        try:
            done = subprocess.run([VINDARA, *args], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=timeout, env=env)
        except subprocess.TimeoutExpired:
            # subprocess.run has killed the program it started.
            self.fail("vindara %s did not end within %ss" % (" ".join(args), timeout))
        return (done.returncode, done.stdout.decode("utf-8", "replace"),
                done.stderr.decode("utf-8", "replace").splitlines())


# PNG reading: enough to get the size and the pixels of what gdk-pixbuf writes (8-bit RGB or RGBA).

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def read_png(path):
    """Returns (width, height, rows, bytes per pixel); rows[y] holds the RGB(A) samples of row y."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != PNG_SIGNATURE:
        raise ValueError("%s does not start with the PNG signature" % path)
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        crc = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]
        if zlib.crc32(kind + body) != crc:
            raise ValueError("%s: bad CRC in chunk %r" % (path, kind))
        chunks.append((kind, body))
        pos += 12 + length
        if kind == b"IEND":
            break
    if not chunks or chunks[0][0] != b"IHDR":
        raise ValueError("%s: IHDR is not the first chunk" % path)
    width, height, depth, colour, _compression, _filter, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("%s: unsupported PNG layout (depth %d, colour type %d, interlace %d)"
                         % (path, depth, colour, interlace))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = previous[i]
            c = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + ((a + b) >> 1)) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                predictor = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + predictor) & 0xFF
            elif kind != 0:
                raise ValueError("%s: unknown filter type %d in row %d" % (path, kind, y))
        rows.append(bytes(line))
        previous = line
    return width, height, rows, bpp


def pixel(image, x, y):
    width, height, rows, bpp = image
    return tuple(rows[y][x * bpp:x * bpp + 3])
