#!/usr/bin/env python3
"""Start-up time and resident memory of devctl with every simulated device of the kiosk attached
(bench/kiosk_rig.py), against a bare Qt Widgets window of ten tabs (qt_peer) on the same
platform. devctl's start-up ends with the run log's "Start...Version=" line, written once its
window, pages and modules are built and its settings read; the peer's when its event loop runs.
Memory is the resident size 20 s after start, when every slot, link and the MQTT broker are up.

Usage: bench/startup.py <bin folder of a Release build with DEVCTL_BENCH=ON> [runs, default 5]
"""

import glob
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kiosk_rig import Kiosk  # noqa: E402

SETTLE_S = 20


def resident_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def devctl_started(kiosk):
    """Seconds from exec to the run log's first line."""
    pattern = os.path.join(kiosk.run, "log", "Ctrl_Log_run*.log")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        for name in glob.glob(pattern):
            with open(name, "rb") as f:
                if b"Start...Version=" in f.read():
                    return time.monotonic() - kiosk.started
        time.sleep(0.002)
    sys.exit("bench: devctl wrote no start line")


def peer(bin_dir):
    """(seconds to the event loop, resident KiB after SETTLE_S / 10) of the bare Qt window."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    began = time.monotonic()
    p = subprocess.Popen([os.path.join(bin_dir, "qt_peer")], env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL,
                         text=True)
    try:
        if p.stdout.readline().strip() != "up":
            sys.exit("bench: qt_peer did not start")
        took = time.monotonic() - began
        time.sleep(SETTLE_S / 10)
        return took, resident_kib(p.pid)
    finally:
        p.terminate()
        p.wait()


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    bin_dir = os.path.abspath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    starts = []
    for i in range(runs):
        with Kiosk(bin_dir) as kiosk:
            starts.append(devctl_started(kiosk))
            if i == 0:
                time.sleep(SETTLE_S)
                rss = resident_kib(kiosk.devctl.pid)
                peak = resident_kib(kiosk.devctl.pid, "VmHWM")
    peers = [peer(bin_dir) for _ in range(runs)]
    start, peer_start = statistics.median(starts), statistics.median(t for t, _ in peers)
    peer_rss = statistics.median(r for _, r in peers)
    print("start-up (median of %d): devctl %.0f ms, bare Qt window %.0f ms -> devctl/Qt ratio "
          "%.2f" % (runs, start * 1000, peer_start * 1000, start / peer_start))
    print("resident memory: devctl %.1f MiB after %d s (peak %.1f MiB), bare Qt window %.1f MiB "
          "-> devctl/Qt ratio %.2f" % (rss / 1024, SETTLE_S, peak / 1024, peer_rss / 1024,
                                       rss / peer_rss))


if __name__ == "__main__":
    main()
