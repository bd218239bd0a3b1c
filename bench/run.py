#!/usr/bin/env python3
"""Side-by-side benchmark of the container against a bare WebKitGTK program.

Both programs load the same page (bench/page/); each round starts each program afresh, in turns
(the order alternates from round to round), and the table gives the medians and the median of the
paired ratios, so that other work on the machine weighs on both sides alike. Run it through
bench/run.sh, which builds what it needs and gives it a display of its own:

    bash bench/run.sh [--rounds N] [--rows echo20,cold,...] [--build DIR]

Rows that have no bare counterpart compare the container with the page's own fetch() of the same
address (gateway HTTP, the list form's time), with a plain client that opens a new TLS connection
per request (gateway HTTPS), or with the body's size (peak memory). Servers listen on 127.0.0.1
only; the HTTPS server presents the test suite's certificates (build/bench/bench_certificates).
"""

import argparse
import http.client
import http.server
import json
import os
import queue
import shutil
import signal
import socketserver
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(HERE)

START_TIMEOUT = 60   # seconds until the page has loaded
ROW_TIMEOUT = 300    # seconds until the page has its result
EXIT_TIMEOUT = 15    # seconds until a program that was asked to end has ended

MIB = 1024 * 1024

# key: (title, kind, page parameters, goal)
#   pair     the page's rate in the container against the bare program (higher is better)
#   shape    the bare program sent the container's message shape against the bare program sent its
#            own two-element message (a reference for the echo rows: what the message's shape costs)
#   start    seconds from exec to the page's load event, container against bare (lower is better)
#   fetch    the gateway's rate against the page's own fetch() in the same program
#   tls      the gateway's pinned HTTPS rate against a plain client, new TLS connection per request
#   body     peak memory growth of the program's processes for one large body through the gateway
ROWS = {
    "echo20": ("bridge echo, 20-char argument, sequential", "pair",
               {"row": "echo", "size": 20, "n": 3000, "warmup": 200}, (">=", 1.0)),
    "echo100k": ("bridge echo, 100 KiB argument, sequential", "pair",
                 {"row": "echo", "size": 100 * 1024, "n": 300, "warmup": 20}, (">=", 0.95)),
    "echo20shape": ("bare program sent the bridge's message shape, 20-char echo", "shape",
                    {"row": "echo", "size": 20, "n": 3000, "warmup": 200}, None),
    "burst": ("10 000 calls fired at once, completions/s", "pair",
              {"row": "burst", "size": 20, "n": 10000, "warmup": 200}, (">=", 1.2)),
    "cold": ("cold start, exec to start page loaded", "start", {"row": "none", "cold": True}, ("<=", 1.1)),
    "warm": ("warm start, exec to start page loaded", "start", {"row": "none", "cold": False}, ("<=", 1.05)),
    "gwhttp": ("gateway get, HTTP 1 KiB, sequential", "fetch",
               {"row": "gatewayHttp", "size": 1024, "n": 300, "warmup": 20}, (">=", 0.9)),
    "gwhttps": ("gateway get, HTTPS pinned, 1 KiB, sequential", "tls",
                {"row": "gatewayHttps", "size": 1024, "n": 150, "warmup": 10}, (">=", 0.75)),
    "bodytext": ("10 MiB body, text form", "body", {"row": "body", "size": 10 * MIB, "list": False}, ("<=", 3.0)),
    "bodylist": ("10 MiB body, list form (returnBuffer)", "body",
                 {"row": "body", "size": 10 * MIB, "list": True}, ("<=", 12.0)),
}
LIST_TIME_GOAL = ("<=", 1.5)
NETWORK_PROCESS = "WebKitNetworkProcess"


# ----------------------------------------------------------------------------------------------
# Servers

class Bodies:
    """Response bodies by (size, binary), made once."""

    def __init__(self):
        self._cache = {}
        self._lock = threading.Lock()

    def get(self, size, binary):
        with self._lock:
            key = (size, binary)
            if key not in self._cache:
                if binary:
                    pattern = bytes(range(256))
                else:
                    pattern = b"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
                self._cache[key] = (pattern * (size // len(pattern) + 1))[:size]
            return self._cache[key]


class Handler(http.server.BaseHTTPRequestHandler):
    # One request per connection, for the page's fetch() too: the gateway asks for
    # "Connection: close" on every request, so both sides pay the same connection set-up and the
    # ratio shows what the gateway and the bridge add.
    protocol_version = "HTTP/1.0"
    disable_nagle_algorithm = True   # headers and body leave at once, without waiting for an ACK

    def log_message(self, *args):
        pass

    def _send(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query, keep_blank_values=True)
        if url.path == "/body":
            binary = "binary" in query
            body = self.server.bodies.get(int(query["size"][0]), binary)
            self._send(body, "application/octet-stream" if binary else "text/plain; charset=utf-8")
        elif url.path == "/step":
            # The page waits here while the runner measures.
            handler = self.server.runner_state.get("step")
            if handler:
                handler(url.query)
            self._send(b"go", "text/plain")
        else:
            self.send_error(404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, bodies, runner_state, tls_context=None):
        self.bodies = bodies
        self.runner_state = runner_state
        self.tls_context = tls_context
        super().__init__(("127.0.0.1", 0), Handler)

    def get_request(self):
        sock, address = self.socket.accept()
        if self.tls_context:
            # The handshake runs on the connection's own thread, at its first read.
            sock = self.tls_context.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, address

    def start(self):
        threading.Thread(target=self.serve_forever, daemon=True).start()
        return self

    @property
    def origin(self):
        scheme = "https" if self.tls_context else "http"
        return "%s://127.0.0.1:%d" % (scheme, self.server_address[1])


def plain_tls_client(port, root_pem, size, n):
    """Requests per second of a plain client that opens a new TLS connection for each request."""
    context = ssl.create_default_context(cafile=root_pem)
    path = "/body?size=%d" % size

    def one():
        connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=30)
        connection.request("GET", path, headers={"Connection": "close"})
        body = connection.getresponse().read()
        connection.close()
        if len(body) != size:
            raise RuntimeError("plain client: short body")

    for _ in range(10):
        one()
    start = time.monotonic()
    for _ in range(n):
        one()
    return n / (time.monotonic() - start)


# ----------------------------------------------------------------------------------------------
# Processes and their memory

def process_table():
    """{pid: (ppid, cmdline)} of every process that can be read."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        table[int(name)] = (ppid, cmdline)
    return table


def process_tree(root):
    """The root and all its descendants: [(pid, cmdline)]."""
    table = process_table()
    children = {}
    for pid, (ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    result, todo = [], [root]
    while todo:
        pid = todo.pop()
        if pid in table:
            result.append((pid, table[pid][1]))
        todo.extend(children.get(pid, []))
    return result


def status_kib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def reset_peaks(pids):
    for pid in pids:
        try:
            with open("/proc/%d/clear_refs" % pid, "w") as f:
                f.write("5")  # sets the peak resident size back to the current one
        except (FileNotFoundError, ProcessLookupError):
            continue  # ended since it was listed: it holds no memory any more
        except OSError as error:
            raise RuntimeError("cannot reset the memory peak of process %d: %s" % (pid, error))


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
SAMPLE_INTERVAL = 0.002   # seconds between two readings of the processes' memory


def resident_bytes(pid):
    try:
        with open("/proc/%d/statm" % pid) as f:
            return int(f.read().split()[1]) * PAGE_SIZE
    except (OSError, IndexError, ValueError):
        return 0   # ended since it was listed


class MemorySampler:
    """Reads the summed resident memory of a program's processes every SAMPLE_INTERVAL on a thread
    of its own and keeps the highest sum: the peak of the processes together, as they hold memory
    at the same moment. The list of processes is read again now and then, so that one that starts
    meanwhile counts too."""

    def __init__(self, program):
        self.program = program
        self.pids = program.pids()
        self.first = sum(resident_bytes(pid) for pid in self.pids)
        self.peak = self.first
        self.samples = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            if self.samples % 100 == 99:
                self.pids = self.program.pids()
            total = sum(resident_bytes(pid) for pid in self.pids)
            self.peak = max(self.peak, total)
            self.samples += 1
            time.sleep(SAMPLE_INTERVAL)

    def stop(self):
        """Ends the sampling; the growth of the peak over the sum at the start, in bytes."""
        self._stop.set()
        self._thread.join()
        total = sum(resident_bytes(pid) for pid in self.program.pids())
        return max(self.peak, total) - self.first


class Program:
    """One run of the container or the bare program, its standard error read line by line."""

    def __init__(self, which, build, app, home, log_path):
        if which == "vindara":
            argv = [os.path.join(build, "vindara"), app]
        else:
            argv = [os.path.join(build, "bench", "raw_webview"), os.path.join(app, "www", "index.html")]
        env = dict(os.environ)
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            env[name] = path
        env["VINDARA_MANAGED_CONFIG_DIR"] = os.path.join(home, "managed")
        env.setdefault("NO_AT_BRIDGE", "1")
        self.lines = queue.Queue()
        self.log = open(log_path, "w")
        self.started = time.monotonic()
        self.process = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=self.log,
                                        stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            line = raw.decode(errors="replace").rstrip("\n")
            self.log.write(line + "\n")
            self.log.flush()
            self.lines.put((time.monotonic(), line))
        self.lines.put((time.monotonic(), None))

    def wait_line(self, prefix, timeout):
        """(time, rest of the line) of the next page line "bench:<prefix>" or an error."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                at, line = self.lines.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                raise RuntimeError("no bench:%s within %d s (log: %s)" % (prefix, timeout, self.log.name))
            if line is None:
                raise RuntimeError("the program ended early, status %s (log: %s)"
                                   % (self.process.wait(), self.log.name))
            at_page = line.find("console: bench:")
            if at_page < 0:
                continue
            text = line[at_page + len("console: bench:"):]
            if text.startswith("error"):
                raise RuntimeError("the page failed: %s (log: %s)" % (text, self.log.name))
            if text.startswith(prefix):
                return at, text[len(prefix):].strip()

    def network_processes(self):
        return sum(1 for _, cmdline in process_tree(self.process.pid) if NETWORK_PROCESS in cmdline)

    def pids(self):
        return [pid for pid, _ in process_tree(self.process.pid)]

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=EXIT_TIMEOUT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


# ----------------------------------------------------------------------------------------------
# The runs

class Bench:
    def __init__(self, args):
        self.args = args
        self.build = os.path.abspath(args.build)
        self.scratch = tempfile.mkdtemp(prefix="vindara-bench-")
        self.state = {}
        self.bodies = Bodies()
        self.certs = self._certificates()
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certs["chain_path"], self.certs["key_path"])
        self.http = Server(self.bodies, self.state).start()
        self.https = Server(self.bodies, self.state, context).start()
        self.warm_homes = {}
        self.loads = []
        self.runs = 0

    def close(self):
        self.http.shutdown()
        self.https.shutdown()
        shutil.rmtree(self.scratch, ignore_errors=True)

    def _certificates(self):
        tool = os.path.join(self.build, "bench", "bench_certificates")
        data = json.loads(subprocess.run([tool], check=True, capture_output=True, text=True).stdout)
        folder = os.path.join(self.scratch, "certs")
        os.makedirs(folder)
        for name in ("chain", "key", "root"):
            path = os.path.join(folder, name + ".pem")
            with open(path, "w") as f:
                f.write(data[name])
            data[name + "_path"] = path
        return data

    def _app(self, params):
        """An app folder with the page and its parameters."""
        self.runs += 1
        app = os.path.join(self.scratch, "app-%d" % self.runs)
        shutil.copytree(os.path.join(HERE, "page"), os.path.join(app, "www"))
        params = dict(params, server=self.http.origin, tlsServer=self.https.origin, pin=self.certs["sha256"])
        with open(os.path.join(app, "www", "params.js"), "w") as f:
            f.write("window.BENCH = %s;\n" % json.dumps(params))
        with open(os.path.join(app, "config.json"), "w") as f:
            json.dump({"startPage": "index.html",
                       "services": {"Echo": {"class": "EchoPlugin"},
                                    "Gateway": {"class": "PellumQuesmarinPlugin"}}}, f)
        return app

    def _launch(self, which, params, home=None):
        app = self._app(params)
        if home is None:
            home = os.path.join(app, "home-" + which)
        return Program(which, self.build, app, home, os.path.join(app, which + ".log"))

    def _page(self, which, params):
        """Runs one row of the page in one program; the page's result."""
        program = self._launch(which, params)
        try:
            program.wait_line("loaded", START_TIMEOUT)
            _, text = program.wait_line("result", ROW_TIMEOUT)
            return json.loads(text)
        finally:
            program.end()

    def _warm_home(self, which):
        """A home that has seen one start of the program already."""
        if which not in self.warm_homes:
            home = os.path.join(self.scratch, "warm-" + which)
            program = self._launch(which, {"row": "none"}, home)
            try:
                program.wait_line("loaded", START_TIMEOUT)
            finally:
                program.end()
            self.warm_homes[which] = home
        return self.warm_homes[which]

    def _start(self, which, cold):
        program = self._launch(which, {"row": "none"}, None if cold else self._warm_home(which))
        try:
            at, _ = program.wait_line("loaded", START_TIMEOUT)
            return at - program.started, program.network_processes()
        finally:
            program.end()

    def _body(self, params):
        """Memory growth of the program's processes (UI, web, network) while the page receives one
        large body, over the body's size: the peak of their summed resident memory, sampled, and
        the sum of each process's own peak (which adds peaks that happen at different times)."""
        program = self._launch("vindara", params)
        figures = {}

        def step(name):
            pids = program.pids()
            if name == "before":
                reset_peaks(pids)
                figures["rss"] = sum(status_kib(pid, "VmRSS") for pid in pids)
                figures["sampler"] = MemorySampler(program)
            elif name == "after":
                figures["growth"] = figures.pop("sampler").stop()
                figures["hwm"] = sum(status_kib(pid, "VmHWM") for pid in pids)

        self.state["step"] = step
        try:
            program.wait_line("loaded", START_TIMEOUT)
            _, text = program.wait_line("result", ROW_TIMEOUT)
            result = json.loads(text)
        finally:
            self.state.pop("step", None)
            if "sampler" in figures:
                figures.pop("sampler").stop()
            program.end()
        result["growth"] = figures["growth"] / float(params["size"])
        result["peaksGrowth"] = (figures["hwm"] - figures["rss"]) * 1024.0 / params["size"]
        return result

    def round(self, key, index):
        """One round of a row: {figure: (container, reference)}."""
        title, kind, params, _ = ROWS[key]
        order = ["vindara", "raw"] if index % 2 == 0 else ["raw", "vindara"]
        self.loads.append(os.getloadavg()[0])
        if kind == "pair":
            got = {which: self._page(which, params)["rate"] for which in order}
            return {"rate": (got["vindara"], got["raw"])}
        if kind == "shape":
            got = {which: self._page("raw", dict(params, bridgeShape=which == "vindara"))["rate"] for which in order}
            return {"rate": (got["vindara"], got["raw"])}
        if kind == "start":
            got = {which: self._start(which, params["cold"]) for which in order}
            return {"seconds": (got["vindara"][0], got["raw"][0]),
                    "network": (got["vindara"][1], got["raw"][1])}
        if kind == "fetch":
            result = self._page("vindara", dict(params, fetchFirst=index % 2 == 1))
            return {"rate": (result["gateway"], result["fetch"])}
        if kind == "tls":
            got = {}
            for which in order:
                if which == "vindara":
                    got[which] = self._page("vindara", params)["rate"]
                else:
                    got[which] = plain_tls_client(self.https.server_address[1], self.certs["root_path"],
                                                  params["size"], params["n"])
            return {"rate": (got["vindara"], got["raw"])}
        if kind == "body":
            result = self._body(params)
            figures = {"growth": (result["growth"], 1.0), "peaksGrowth": (result["peaksGrowth"], 1.0)}
            if params["list"]:
                figures["seconds"] = (result["seconds"], result["fetchSeconds"])
            return figures
        raise ValueError(kind)


# ----------------------------------------------------------------------------------------------
# The table

def number(value, unit):
    if unit == "s":
        return "%.0f ms" % (value * 1000)
    if unit == "×":
        return "%.1f×" % value
    return "%.0f %s" % (value, unit)


def verdict(ratio, goal):
    op, bound = goal
    met = ratio >= bound if op == ">=" else ratio <= bound
    return "%s %g×" % ("≥" if op == ">=" else "≤", bound), "yes" if met else "no"


def table_rows(key, rounds):
    """Markdown lines for one row from its rounds' figures."""
    title, kind, params, goal = ROWS[key]

    def column(figure, side):
        return [r[figure][side] for r in rounds]

    def ratios(figure):
        return [r[figure][0] / r[figure][1] for r in rounds if r[figure][1]]

    lines = []

    def line(name, container, reference, ratio, against, goal):
        wanted, met = verdict(ratio, goal)
        lines.append("| %s | %s | %s | %.2f× %s | %s %s | %s |"
                     % (name, container, reference, ratio, against, wanted, against, met))

    med = statistics.median
    if kind == "pair":
        line(title, number(med(column("rate", 0)), "calls/s"), number(med(column("rate", 1)), "calls/s") + " raw",
             med(ratios("rate")), "raw", goal)
    elif kind == "shape":
        lines.append("| %s | %s | %s raw | %.2f× raw | | |"
                     % (title, number(med(column("rate", 0)), "calls/s"), number(med(column("rate", 1)), "calls/s"),
                        med(ratios("rate"))))
    elif kind == "start":
        line(title, number(med(column("seconds", 0)), "s"), number(med(column("seconds", 1)), "s") + " raw",
             med(ratios("seconds")), "raw", goal)
        lines.append("| network processes per start (%s) | %s | %s raw | | 1 | %s |"
                     % (key, "/".join(sorted(set(str(n) for n in column("network", 0)))),
                        "/".join(sorted(set(str(n) for n in column("network", 1)))),
                        "yes" if max(column("network", 0)) <= 1 else "no"))
    elif kind == "fetch":
        line(title, number(med(column("rate", 0)), "req/s"), number(med(column("rate", 1)), "req/s") + " fetch()",
             med(ratios("rate")), "fetch()", goal)
    elif kind == "tls":
        line(title, number(med(column("rate", 0)), "req/s"),
             number(med(column("rate", 1)), "req/s") + " plain client", med(ratios("rate")), "plain client", goal)
    elif kind == "body":
        growth = med(column("growth", 0))
        line(title + ": peak RSS growth", number(growth * params["size"] / MIB, "MiB"), "10 MiB body",
             growth, "body", goal)
        peaks = med(column("peaksGrowth", 0))
        lines.append("| %s: sum of each process's own peak | %s | 10 MiB body | %.2f× body | | |"
                     % (title, number(peaks * params["size"] / MIB, "MiB"), peaks))
        if params["list"]:
            line(title + ": time", number(med(column("seconds", 0)), "s"),
                 number(med(column("seconds", 1)), "s") + " fetch() + Array.from", med(ratios("seconds")),
                 "fetch()", LIST_TIME_GOAL)
    return lines


def main():
    parser = argparse.ArgumentParser(description="Side-by-side benchmark of the container and a bare web view.")
    parser.add_argument("--rounds", type=int, default=15, help="rounds per row (default 15)")
    parser.add_argument("--rows", default=",".join(ROWS),
                        help="comma-separated rows (default all): " + ", ".join(ROWS))
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"), help="build folder (default build/)")
    args = parser.parse_args()
    keys = [k.strip() for k in args.rows.split(",") if k.strip()]
    unknown = [k for k in keys if k not in ROWS]
    if unknown:
        parser.error("unknown row %s; rows are %s" % (", ".join(unknown), ", ".join(ROWS)))
    if not os.environ.get("DISPLAY"):
        parser.error("no display: run it through bench/run.sh or tests/support/with-display.sh")

    bench = Bench(args)
    results = {}
    load_start = os.getloadavg()
    began = time.monotonic()
    try:
        for key in keys:
            results[key] = []
            for index in range(args.rounds):
                figures = bench.round(key, index)
                results[key].append(figures)
                shown = ", ".join("%s %.4g / %.4g" % (name, pair[0], pair[1]) for name, pair in sorted(figures.items())
                                  if isinstance(pair, (tuple, list)) and len(pair) == 2
                                  and all(isinstance(v, (int, float)) for v in pair))
                print("%s: round %d/%d%s" % (key, index + 1, args.rounds, ": " + shown if shown else ""),
                      file=sys.stderr, flush=True)
    finally:
        bench.close()
    load_end = os.getloadavg()

    print()
    print("| figure | container | reference | median of paired ratios | goal | met |")
    print("|---|---|---|---|---|---|")
    for key in keys:
        for line in table_rows(key, results[key]):
            print(line)
    print()
    print("%d rounds per row, programs alternated; %.0f s; %d cores; load average (1 min) %.2f at the start, "
          "%.2f at the end, %.2f median over the rounds (%.2f highest)."
          % (args.rounds, time.monotonic() - began, os.cpu_count(), load_start[0], load_end[0],
             statistics.median(bench.loads), max(bench.loads)))


if __name__ == "__main__":
    main()
