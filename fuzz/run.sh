#!/bin/bash
# Runs every fuzz target found in <bin dir> for <seconds> each, starting from its seeds (the
# checked-in ones, regression inputs of earlier findings included, and the seed maker's) and
# with its dictionary (dicts/<target>.dict).
set -euo pipefail
BIN=${1:?bin dir}
SECONDS_EACH=${2:-20}
ROOT=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
generated=$(mktemp -d)
trap 'rm -rf "$generated"' EXIT
[ -x "$BIN/devctl_fuzz_seeds" ] && "$BIN/devctl_fuzz_seeds" "$generated"
for f in "$BIN"/*_fuzz; do
    name=$(basename "$f")
    corpus=$(mktemp -d)
    seeds=()
    [ -d "$ROOT/seeds/$name" ] && seeds+=("$ROOT/seeds/$name")
    [ -d "$generated/$name" ] && seeds+=("$generated/$name")
    options=()
    [ -f "$ROOT/dicts/$name.dict" ] && options+=("-dict=$ROOT/dicts/$name.dict")
    echo "fuzz: $name for ${SECONDS_EACH}s"
    "$f" -max_total_time="$SECONDS_EACH" -print_final_stats=0 "${options[@]}" "$corpus" \
        "${seeds[@]}" 2>&1 | tail -3
    rm -rf "$corpus"
done
