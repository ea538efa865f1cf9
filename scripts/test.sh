#!/bin/bash
# Builds devctl with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test, builds
# the release configuration, then builds the fuzz targets with clang and gives each a short run
# over its seeds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
export QT_QPA_PLATFORM=offscreen
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DDEVCTL_SANITIZE=ON >/dev/null
cmake --build build-test
# The soak test (a simulated week) runs in the release build below.
ctest --test-dir build-test --output-on-failure -j2 --timeout 300 -LE soak

# The optimised build, benchmarks included, must stay free of warnings too (GCC warns differently
# at -O3). The benchmarks are built here, never run: bench/run_all.sh runs them. The soak test
# runs here, where a simulated week takes well under a minute.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEVCTL_TESTS=OFF \
    -DDEVCTL_BENCH=ON -DDEVCTL_SOAK=ON >/dev/null
cmake --build build-release
ctest --test-dir build-release --output-on-failure -L soak

if [ -d fuzz ] && [ -f fuzz/CMakeLists.txt ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DDEVCTL_FUZZ=ON -DDEVCTL_TESTS=OFF >/dev/null
    cmake --build build-fuzz
    bash fuzz/run.sh build-fuzz/bin 20
fi
