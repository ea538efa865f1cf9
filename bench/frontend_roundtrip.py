#!/usr/bin/env python3
"""Front-end command round trip of a running devctl: how long cmd 15 takes beyond the fixed
200 ms wait before every command, as p50, p99 and the largest.

devctl runs with every simulated device of the kiosk attached (bench/kiosk_rig.py), and its label
printer at a loopback port whose accept queue is full, so a connect to it never completes: the
label printer of a kiosk that is switched off. This script plays the front-end, which answers
devctl's heartbeats. Nothing leaves loopback.

Usage: bench/frontend_roundtrip.py <bin folder> [samples, default 300]
"""

import json
import os
import random
import select
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kiosk_rig import Kiosk  # noqa: E402

FIXED_WAIT_MS = 200
# A round trip this much beyond the wait met something else that held the window thread: one of
# the Parts' own fixed waits (the token seller's 500 ms after each heartbeat answer, every 100 slow
# ticks) or I/O that should not be there.
SLOW_MS = 100
# The fixed waits of other devices that hold the window thread now and then: the token seller's
# 500 ms after each heartbeat answer of its schedule (every 100 slow ticks), and the deposit
# link's 200 ms before each message of the deposit service (a heartbeat every 10 s).
SELLER_PAUSE_S = 0.5
DEPOSIT_PAUSE_S = 0.2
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


def seller_pauses(pauses):
    """A reader of the token seller simulator's output that notes when devctl sent the periodic
    heartbeat answer of the seller's schedule, after which it holds its window thread. An answer
    right after the device's own heartbeat is the reply to it, without a pause."""
    heard = [0.0]

    def on_line(line):
        now = time.monotonic()
        if line.startswith("TX ") and line.rstrip().endswith("heartbeat"):
            heard[0] = now
        elif "heartbeat answer" in line and now - heard[0] > 1.0:
            pauses.append((now, SELLER_PAUSE_S))

    return on_line


def deposit_pauses(pauses):
    """A reader of the deposit service's output that notes each message it sends devctl."""

    def on_line(line):
        if line.startswith("SEND "):
            pauses.append((time.monotonic(), DEPOSIT_PAUSE_S))

    return on_line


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
                        if cmd == 7:
                            self.conn.sendall(b'{"cmd":7,"result_code":"400"}')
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
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    listener, fillers = unreachable_printer()
    front = socket.socket()
    front.bind(("127.0.0.1", 0))
    front.listen(1)
    pauses = []
    with Kiosk(sys.argv[1], frontend_port=front.getsockname()[1],
               label_printer="127.0.0.1:%d" % listener.getsockname()[1],
               on_sim_line={"devctl-sim-seller": seller_pauses(pauses),
                            "devctl-deposit-service": deposit_pauses(pauses)}):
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
        # A pause starts about when the simulator hears devctl's answer or sends its message.
        clear = [(a, b) for a, b in trips
                 if not any(a - length <= t + SLACK_S and t - SLACK_S <= b
                            for t, length in pauses)]
        report("clear of the other devices' fixed waits (%d)" % len(pauses), clear, took)
    del listener, fillers


if __name__ == "__main__":
    main()
