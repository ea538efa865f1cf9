#!/usr/bin/env python3
"""Idle cost of devctl with every simulated device of the kiosk attached (bench/kiosk_rig.py) and
the demo front-end connected: processor time (user + system) per minute while no customer does
anything, against the goal of 0.3 s per minute, and how often its window thread woke up.

Usage: bench/idle_kiosk.py <bin folder> [seconds, default 60]
"""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kiosk_rig import Kiosk, cpu_seconds, wakeups  # noqa: E402

GOAL_S_PER_MIN = 0.3


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 60.0
    with Kiosk(sys.argv[1]) as kiosk:
        # Past the delayed start at slow tick 100, with the broker, the links and the wireless
        # device up.
        time.sleep(20)
        pid = kiosk.devctl.pid
        cpu, woken, began = cpu_seconds(pid), wakeups(pid), time.monotonic()
        time.sleep(seconds)
        took = time.monotonic() - began
        cpu = cpu_seconds(pid) - cpu
        woken = wakeups(pid) - woken
        per_min = cpu * 60 / took
        print("idle with every simulated device attached: %.3f s of processor time in %.0f s "
              "(%.3f s per minute, %.2f%% of one core; goal %.1f s: ratio %.2f); the window thread "
              "woke %.0f times a second" % (cpu, took, per_min, 100 * cpu / took, GOAL_S_PER_MIN,
                                             per_min / GOAL_S_PER_MIN, woken / took))


if __name__ == "__main__":
    main()
