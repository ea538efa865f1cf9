#!/bin/bash
# Runs every fuzz target found in <bin dir> for <seconds> each, starting from its seeds and
# with its dictionary (dicts/<target>.dict) when it has one.
set -euo pipefail
BIN=${1:?bin dir}
SECONDS_EACH=${2:-20}
ROOT=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
for f in "$BIN"/*_fuzz; do
    name=$(basename "$f")
    corpus=$(mktemp -d)
    seeds=()
    [ -d "$ROOT/seeds/$name" ] && seeds+=("$ROOT/seeds/$name")
    options=()
    [ -f "$ROOT/dicts/$name.dict" ] && options+=("-dict=$ROOT/dicts/$name.dict")
    echo "fuzz: $name for ${SECONDS_EACH}s"
    "$f" -max_total_time="$SECONDS_EACH" -print_final_stats=0 "${options[@]}" "$corpus" \
        "${seeds[@]}" 2>&1 | tail -3
    rm -rf "$corpus"
done
