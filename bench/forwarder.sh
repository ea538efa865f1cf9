#!/bin/bash
# Runs forwarder_bench of a build made with -DDEVCTL_BENCH=ON and prints, for the round trip of
# one V2 frame and for the stream of 64 KiB blocks, devctl's forwarder against socat:
#   bench/forwarder.sh build-bench/bin
set -euo pipefail
BIN=${1:?bin dir}
"$BIN/forwarder_bench" --benchmark_format=json --benchmark_min_time=2 "${@:2}" >/tmp/forwarder_bench.$$.json
python3 - /tmp/forwarder_bench.$$.json <<'PY'
import json, sys
runs = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def get(name):
    return next(v for k, v in runs.items() if k.startswith(name))
rd, rs = get("BM_RoundTrip_devctl"), get("BM_RoundTrip_socat")
sd, ss = get("BM_Stream_devctl"), get("BM_Stream_socat")
print(f"round trip of a frame:  devctl {rd['real_time']/1000:.1f} us, socat {rs['real_time']/1000:.1f} us"
      f"  -> devctl/socat latency ratio {rd['real_time']/rs['real_time']:.2f}")
print(f"stream of 64 KiB blocks: devctl {sd['bytes_per_second']/2**20:.0f} MiB/s, socat "
      f"{ss['bytes_per_second']/2**20:.0f} MiB/s  -> devctl/socat throughput ratio "
      f"{sd['bytes_per_second']/ss['bytes_per_second']:.2f}")
PY
rm -f /tmp/forwarder_bench.$$.json
