#!/usr/bin/env python3
"""Front-end command round trip of a running devctl: how long cmd 15 takes beyond the fixed
200 ms wait before every command, as p50, p99 and the largest.

devctl runs from a throw-away program folder on Qt's offscreen platform with every simulated
device of the kiosk attached on pseudo-terminals and loopback (card dispenser, scanner, token
seller, coin deposit machine, the dual-interface reader, the printer simulator for the wristband
and OS-214 printers), and its label printer at a loopback port whose accept queue is full, so a
connect to it never completes: the label printer of a kiosk that is switched off. This script
plays the front-end. Nothing leaves loopback.

Usage: bench/frontend_roundtrip.py <bin folder> [samples, default 300]
"""

import json
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FIXED_WAIT_MS = 200
# A round trip this much beyond the wait met something else that held the window thread: one of
# the Parts' own fixed waits (the token seller's 500 ms after each heartbeat answer, every 100 slow
# ticks) or I/O that should not be there.
SLOW_MS = 100
FIXED_PAUSE_S = 0.5
SLACK_S = 0.05


def unreachable_printer():
    """A loopback listener whose accept queue is full: further SYNs are dropped."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(0)
    fillers = []
    for _ in range(8):
        c = socket.socket()
        c.setblocking(False)
        try:
            c.connect(listener.getsockname())
        except BlockingIOError:
            pass
        fillers.append(c)
        if not select.select([], [c], [], 0.2)[1]:
            return listener, fillers
    sys.exit("bench: could not fill the accept queue of the unreachable printer")


def start_sim(procs, bin_dir, name, *args):
    p = subprocess.Popen([os.path.join(bin_dir, name), *args], stdin=subprocess.PIPE,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    procs.append(p)
    return p


def first_line(p, prefix):
    for line in p.stdout:
        if line.startswith(prefix):
            return line.strip()
    sys.exit("bench: a simulator did not say " + prefix)


def drain(p, pauses=None):
    """Reads a simulator's output; with `pauses`, notes when devctl sent the periodic heartbeat
    answer of the token seller's schedule, after which it holds its window thread for the Parts'
    fixed 500 ms. An answer right after the device's own heartbeat is the reply to it, without a
    pause."""

    def read():
        heard = 0.0
        for line in p.stdout:
            now = time.monotonic()
            if line.startswith("TX ") and line.rstrip().endswith("heartbeat"):
                heard = now
            elif pauses is not None and "heartbeat answer" in line and now - heard > 1.0:
                pauses.append(now)

    threading.Thread(target=read, daemon=True).start()


class FrontEnd:
    """The front-end's end of the link: objects framed by their braces as they come."""

    def __init__(self, conn):
        self.conn = conn
        self.cond = threading.Condition()
        self.received = []  # (monotonic time, cmd)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        buf, depth, in_string, escape, start = b"", 0, False, False, None
        while True:
            chunk = self.conn.recv(65536)
            if not chunk:
                return
            now = time.monotonic()
            for b in chunk:
                buf += bytes([b])
                if in_string:
                    if escape:
                        escape = False
                    elif b == 0x5C:
                        escape = True
                    elif b == 0x22:
                        in_string = False
                    continue
                if b == 0x22:
                    in_string = True
                elif b == 0x7B:
                    depth += 1
                    if depth == 1:
                        start = len(buf) - 1
                elif b == 0x7D and depth > 0:
                    depth -= 1
                    if depth == 0:
                        try:
                            cmd = json.loads(buf[start:].decode("gb18030")).get("cmd")
                        except ValueError:
                            cmd = None
                        with self.cond:
                            self.received.append((now, cmd))
                            self.cond.notify_all()
                        buf = b""

    def round_trip(self, text, cmd, limit=10.0):
        """(sent, received) monotonic times of a command and its reply."""
        with self.cond:
            seen = len(self.received)
        sent = time.monotonic()
        self.conn.sendall(text.encode())
        with self.cond:
            while True:
                for at, c in self.received[seen:]:
                    if c == cmd:
                        return sent, at
                seen = len(self.received)
                if not self.cond.wait(timeout=limit):
                    sys.exit("bench: no reply to cmd %d" % cmd)


def report(what, trips, took):
    beyond = [(b - a) * 1000.0 - FIXED_WAIT_MS for a, b in trips]
    slow = sum(1 for b in beyond if b > SLOW_MS)
    print("cmd 15 round trip beyond the %d ms wait, %s: %d samples over %.0f s: p50 %.1f ms, "
          "p90 %.1f ms, p99 %.1f ms, max %.1f ms; %d beyond %d ms"
          % (FIXED_WAIT_MS, what, len(trips), took, percentile(beyond, 50),
             percentile(beyond, 90), percentile(beyond, 99), max(beyond), slow, SLOW_MS))


def percentile(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p / 100.0 * (len(s) - 1))))]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = os.path.abspath(sys.argv[1])
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    run = tempfile.mkdtemp(prefix="devctl-bench-")
    procs = []
    try:
        shutil.copy(os.path.join(bin_dir, "devctl"), run)
        for f in os.listdir(bin_dir):
            if f.endswith(".so") or f == "fonts.conf":
                shutil.copy(os.path.join(bin_dir, f), run)
        ptys = {}
        pauses = []
        for com, name in (("COM1", "devctl-sim-dispenser"), ("COM2", "devctl-sim-scanner"),
                          ("COM3", "devctl-sim-seller"), ("COM4", "devctl-sim-saver")):
            link = os.path.join(run, com + ".pty")
            start_sim(procs, bin_dir, name, "--link-file", link)
            for _ in range(200):
                if os.path.exists(link) and os.path.getsize(link) > 0:
                    break
                time.sleep(0.05)
            ptys[com] = open(link).read().strip()
            drain(procs[-1], pauses if com == "COM3" else None)
        labels = start_sim(procs, bin_dir, "devctl-sim-label-printer", "--port", "0", "--out",
                           os.path.join(run, "labels"))
        os.makedirs(os.path.join(run, "labels"), exist_ok=True)
        sim_printer = first_line(labels, "label printer: listening on ").split()[4].rstrip(",")
        drain(labels)
        duo = os.path.join(run, "duoreader.sock")
        drain(start_sim(procs, bin_dir, "devctl-sim-duoreader", "--socket", duo))
        listener, fillers = unreachable_printer()
        front = socket.socket()
        front.bind(("127.0.0.1", 0))
        front.listen(1)

        ini = open(os.path.join(HERE, "..", "sim", "devctl.sim.ini")).read()
        ini = ini.replace("port=3456", "port=%d" % front.getsockname()[1])
        ini = ini.replace("RFIDReader=1", "RFIDReader=0")  # pcscd is one per machine
        ini = ini.replace("[Config]\n", "[Config]\nDuoReaderSocket=%s\n" % duo, 1)
        ini += "[SerialPorts]\n" + "".join("%s=%s\n" % kv for kv in ptys.items())
        ini += "[LabelPrinter]\nOutput=127.0.0.1:%d\n" % listener.getsockname()[1]
        ini += "[WristbandPrinter]\nOutput=%s\n[LabelOS214]\nOutput=%s\n" % (sim_printer,
                                                                           sim_printer)
        open(os.path.join(run, "devctl.ini"), "w").write(ini)

        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        devctl = subprocess.Popen([os.path.join(run, "devctl")], cwd=run, env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        procs.append(devctl)
        front.settimeout(60)
        conn, _ = front.accept()
        fe = FrontEnd(conn)
        # Past the delayed start (slow tick 100), with every slot open.
        time.sleep(15)
        trips = []
        began = time.monotonic()
        for _ in range(samples):
            trips.append(fe.round_trip('{"cmd":15}', 15))
            time.sleep(random.uniform(0.0, 0.1))
        took = time.monotonic() - began
        report("all", trips, took)
        # The heartbeat answer reaches the simulator while devctl starts its 500 ms pause.
        clear = [(a, b) for a, b in trips
                 if not any(a - FIXED_PAUSE_S <= t + SLACK_S and t - SLACK_S <= b
                            for t in pauses)]
        report("clear of the seller's 500 ms pauses (%d)" % len(pauses), clear, took)
        del listener, fillers
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(run, ignore_errors=True)


if __name__ == "__main__":
    main()
