#!/bin/bash
# Idle cost of devctl: processor time (user + system) per minute of running idle with the status
# loop active, on Qt's offscreen platform, in a throw-away program folder.
# Usage: bench/idle.sh <devctl binary> [seconds, default 60]
set -euo pipefail
BIN=${1:?devctl binary}
SECS=${2:-60}
DIR=$(mktemp -d)
trap 'kill "$PID" 2>/dev/null || true; rm -rf "$DIR"' EXIT
# The program with the libraries it binds at load time and its font configuration.
cp "$BIN" "$(dirname "$BIN")"/lib*.so "$(dirname "$BIN")"/fonts.conf "$DIR/"
cd "$DIR"
# Nothing leaves loopback: without a setting the label printer would be the kiosks' default LAN
# address. Its labels go to a file here.
printf '[LabelPrinter]\nOutput=%s/label.prn\n' "$DIR" >devctl.ini
QT_QPA_PLATFORM=offscreen ./devctl >/dev/null 2>&1 &
PID=$!
sleep 15 # past the delayed start at slow tick 100
ticks() { awk '{print $14 + $15}' "/proc/$PID/stat"; }
HZ=$(getconf CLK_TCK)
before=$(ticks)
sleep "$SECS"
after=$(ticks)
wakeups=$(grep -E 'voluntary_ctxt_switches' "/proc/$PID/status" | awk '{s+=$2} END {print s}')
awk -v b="$before" -v a="$after" -v hz="$HZ" -v s="$SECS" -v w="$wakeups" 'BEGIN {
    cpu = (a - b) / hz
    printf "idle: %.3f s of processor time in %d s (%.3f s per minute, %.2f%% of one core); %d context switches since start\n", cpu, s, cpu * 60 / s, 100 * cpu / s, w
}'
