#!/bin/bash
# Builds the Release configuration with the benchmarks, runs every benchmark on this machine and
# writes what they print to bench/RESULTS.md, with the command, the commit and the machine:
#   bash bench/run_all.sh            (about 15 minutes; needs nothing else running to be fair)
# Each benchmark measures devctl against a peer in the same run, so the ratios carry over to
# other machines better than the absolute numbers.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$ROOT/bench/RESULTS.md
BIN=$ROOT/build-release/bin

cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEVCTL_TESTS=OFF \
    -DDEVCTL_BENCH=ON >/dev/null
cmake --build build-release

# Runs one benchmark and adds its output to the results as a section of its own.
RESULTS=$(mktemp)
trap 'rm -f "$RESULTS"' EXIT
section() { # title, command...
    local title=$1
    shift
    echo "== $title: $*" >&2
    {
        echo
        echo "## $title"
        echo
        echo "    \$ ${*/#$ROOT\//}"
        "$@" 2>&1 | sed 's/^/    /'
    } >>"$RESULTS"
}

section "Idle processor time, every simulated device attached (goal: at most 0.3 s per minute)" \
    python3 bench/idle_kiosk.py "$BIN" 60
section "Idle processor time, nothing attached" bash bench/idle.sh "$BIN/devctl" 60
section "Front-end command overhead beyond the fixed waits" \
    python3 bench/frontend_roundtrip.py "$BIN" 300
section "Start-up time and resident memory against a bare Qt window" \
    python3 bench/startup.py "$BIN" 5
section "MQTT broker against mosquitto (ratios devctl/mosquitto)" bash bench/mqtt.sh "$BIN"
section "Ticket relay against socat" bash bench/forwarder.sh "$BIN"
section "Ticket rendering per format (ms per ticket, printer data written to files)" \
    "$BIN/printer_bench" --benchmark_min_time=1 --benchmark_counters_tabular=true
section "Journal: a flushed record per movement, its text, the read at start" \
    "$BIN/journal_bench" --benchmark_min_time=1

{
    echo "# Benchmark results"
    echo
    echo "Written by \`bash bench/run_all.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC') at commit" \
        "$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- . ':!bench/RESULTS.md' || echo ' (with changes)'), Release build."
    echo "Machine: $(nproc) cores, $(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)," \
        "$(awk '/MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo); load average at the" \
        "start $(cut -d' ' -f1-3 /proc/loadavg)."
    echo "Processor times are the program's own (user + system); latencies are wall time on"
    echo "loopback, so a busy machine widens the tails."
    cat "$RESULTS"
} >"$OUT"
echo "run_all: results in ${OUT#$ROOT/}"
