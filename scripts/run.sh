#!/bin/bash
# Builds devctl and starts it against the simulated kiosk, in a run folder of its own (./run).
# On a machine without a display it runs under Xvfb (and says so).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDEVCTL_TESTS=OFF >/dev/null
cmake --build build-run

RUN=$ROOT/run
mkdir -p "$RUN"
cp build-run/bin/devctl build-run/bin/lib*.so build-run/bin/fonts.conf "$RUN/"
[ -f "$RUN/devctl.ini" ] || cp sim/devctl.sim.ini "$RUN/devctl.ini"

PIDS=()
cleanup() {
    for p in "${PIDS[@]}" $(cat "$RUN/sim.pids" 2>/dev/null); do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
    export DISPLAY=:77
    echo "run: no display found, starting Xvfb on $DISPLAY (screenshots: xwd -root -display $DISPLAY)"
    Xvfb "$DISPLAY" -screen 0 1400x1000x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    sleep 1
    trayer --edge bottom --align right >/dev/null 2>&1 &
    PIDS+=($!)
fi

# The simulated kiosk: a demo front-end, the card dispenser and the scanner.
bash sim/start.sh "$RUN" "$ROOT/build-run/bin"

echo "run: starting devctl in $RUN (logs in $RUN/log)"
"$RUN/devctl"
