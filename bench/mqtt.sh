#!/bin/bash
# devctl's MQTT broker against mosquitto on this machine, under the same bounded loads, as
# ratios (devctl / mosquitto; below 1 is better for latency, above 1 for throughput); then the
# broker's latency while the window thread is as busy as with a front-end command every 100 ms.
# Usage: bench/mqtt.sh <bin folder of a Release build with DEVCTL_BENCH=ON>
# Needs mosquitto and python3-paho-mqtt (scripts/setup.sh installs them).
set -euo pipefail
BIN=${1:?bin folder}
HERE=$(cd "$(dirname "$0")" && pwd)
LOAD="/usr/bin/python3 $HERE/mqtt_load.py"
DEVCTL_PORT=18851
MOSQ_PORT=18852
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' EXIT

"$BIN/devctl_mqtt_broker" "$DEVCTL_PORT" >/dev/null &
pids+=($!)
/usr/sbin/mosquitto -p "$MOSQ_PORT" >/dev/null 2>&1 &
pids+=($!)
sleep 1

field() { # line, name: the number after the name
    awk -v n="$2" '{ for (i = 1; i < NF; i++) if ($i == n) print $(i + 1) }' <<<"$1"
}

# name, qos, subscribers, messages, rate
cases=(
    "qos0-rate1000 0 1 3000 1000"
    "qos1-rate1000 1 1 3000 1000"
    "qos0-burst 0 1 5000 0"
    "qos1-burst 1 1 3000 0"
    "fanout10-qos0-rate200 0 10 1000 200"
    "fanout10-qos1-rate200 1 10 1000 200"
    "fanout100-qos0-rate20 0 100 200 20"
    "fanout100-qos1-rate20 1 100 200 20"
)
printf '%-24s %12s %12s %12s %12s\n' case throughput p50 p99 "(ratios)"
for c in "${cases[@]}"; do
    read -r name qos subs count rate <<<"$c"
    d=$($LOAD "$DEVCTL_PORT" "$qos" "$subs" "$count" "$rate")
    m=$($LOAD "$MOSQ_PORT" "$qos" "$subs" "$count" "$rate")
    awk -v n="$name" -v dt="$(field "$d" throughput)" -v mt="$(field "$m" throughput)" \
        -v d5="$(field "$d" p50)" -v m5="$(field "$m" p50)" \
        -v d9="$(field "$d" p99)" -v m9="$(field "$m" p99)" 'BEGIN {
        printf "%-24s %12.2f %12.2f %12.2f   devctl %s/s p99 %s ms, mosquitto %s/s p99 %s ms\n",
            n, dt / mt, d5 / m5, d9 / m9, dt, d9, mt, m9
    }'
done

# The window thread blocked 220 ms in every 100 ms, against an idle one.
for busy in 0 1; do
    port=$((18853 + busy))
    "$BIN/mqtt_window_bench" "$port" "$busy" &
    pids+=($!)
    sleep 1
    r=$($LOAD "$port" 1 1 3000 1000)
    echo "window thread busy=$busy: qos1 at 1000/s p50 $(field "$r" p50) ms p99 $(field "$r" p99) ms"
done
