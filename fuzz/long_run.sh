#!/bin/bash
# The long fuzzing run: each target of <bin dir> (or only those named) for <seconds> (an hour by
# default), one after another, from its checked-in seeds, the seed maker's seeds and the corpus
# kept from earlier runs, with its dictionary. libFuzzer runs in fork mode, so a finding does
# not end the run: each crash, leak, time-out or out-of-memory input is minimised and kept as
# fuzz/seeds/<target>/regression-<digest>, which every later run (fuzz/run.sh in the test
# command included) replays first. Commit those files with the fix.
#
# With a second build made with -DDEVCTL_FUZZ_COVERAGE=ON (COVERAGE_BIN), the corpus of each
# target is replayed there and llvm-cov reports the lines and branches it reaches in the
# program (tests, fuzz targets, simulators and system headers left out).
#
# usage: fuzz/long_run.sh <bin dir> [seconds each] [target...]
#   WORK          corpora, findings and reports (default /tmp/devctl-fuzz)
#   COVERAGE_BIN  bin dir of the coverage build (optional)
#   JOBS          fuzzing processes per target (default 1)
set -euo pipefail
BIN=$(cd "${1:?bin dir}" && pwd)
SECONDS_EACH=${2:-3600}
shift $(($# < 2 ? $# : 2))
ROOT=$(cd "$(dirname "$0")" && pwd)
WORK=${WORK:-/tmp/devctl-fuzz}
JOBS=${JOBS:-1}
LLVM_PROFDATA=$(command -v llvm-profdata || command -v llvm-profdata-14 || true)
LLVM_COV=$(command -v llvm-cov || command -v llvm-cov-14 || true)
mkdir -p "$WORK/corpus" "$WORK/findings" "$WORK/coverage"

generated="$WORK/generated"
rm -rf "$generated"
if [ -x "$BIN/devctl_fuzz_seeds" ]; then
    "$BIN/devctl_fuzz_seeds" "$generated"
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for f in "$BIN"/*_fuzz; do targets+=("$(basename "$f")"); done
fi

keep_finding() { # <target> <artifact>
    local target=$1 artifact=$2 kept
    kept="$WORK/findings/$target/min-$(basename "$artifact")"
    "$BIN/$target" -minimize_crash=1 -runs=20000 -exact_artifact_path="$kept" "$artifact" \
        >/dev/null 2>&1 || true
    [ -s "$kept" ] || cp "$artifact" "$kept"
    local digest
    digest=$(sha1sum "$kept" | cut -c1-12)
    mkdir -p "$ROOT/seeds/$target"
    cp "$kept" "$ROOT/seeds/$target/regression-$digest"
    echo "  finding kept: fuzz/seeds/$target/regression-$digest (from $(basename "$artifact"))"
}

report_coverage() { # <target>
    local target=$1 binary="$COVERAGE_BIN/$1" raw="$WORK/coverage/$1"
    [ -x "$binary" ] && [ -n "$LLVM_PROFDATA" ] && [ -n "$LLVM_COV" ] || return 0
    rm -f "$raw".*.profraw
    LLVM_PROFILE_FILE="$raw.%p.profraw" "$binary" -runs=0 "${sources[@]}" >/dev/null 2>&1 || true
    "$LLVM_PROFDATA" merge -sparse "$raw".*.profraw -o "$raw.profdata"
    rm -f "$raw".*.profraw
    "$LLVM_COV" report "$binary" -instr-profile="$raw.profdata" \
        -ignore-filename-regex='(^/usr/|/fuzz/|/tests/|/sim/)' >"$raw.txt"
    echo "  coverage (regions, functions, lines, branches): $(grep '^TOTAL' "$raw.txt" |
        awk '{print $4, $7, $10, $13}')  details: $raw.txt"
}

for target in "${targets[@]}"; do
    corpus="$WORK/corpus/$target"
    findings="$WORK/findings/$target"
    mkdir -p "$corpus" "$findings"
    sources=("$corpus")
    [ -d "$ROOT/seeds/$target" ] && sources+=("$ROOT/seeds/$target")
    [ -d "$generated/$target" ] && sources+=("$generated/$target")
    options=(-fork="$JOBS" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1
             -max_total_time="$SECONDS_EACH" -artifact_prefix="$findings/" -print_final_stats=1)
    [ -f "$ROOT/dicts/$target.dict" ] && options+=("-dict=$ROOT/dicts/$target.dict")
    echo "fuzz: $target for ${SECONDS_EACH}s ($(date -u +%H:%M:%S))"
    "$BIN/$target" "${options[@]}" "${sources[@]}" >"$WORK/$target.log" 2>&1 || true
    tail -1 "$WORK/$target.log"
    shopt -s nullglob
    for artifact in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* \
        "$findings"/oom-*; do
        keep_finding "$target" "$artifact"
        mv "$artifact" "$findings/done-$(basename "$artifact")"
    done
    shopt -u nullglob
    if [ -n "${COVERAGE_BIN:-}" ]; then
        report_coverage "$target"
    fi
done
