#!/usr/bin/env bash
# Installs what is missing, builds everything in build/ and runs the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DBUILD_TESTING=ON -DALARM_BENCHMARKS=ON
cmake --build "$root/build" --parallel
cd "$root/build"
ctest --output-on-failure --parallel "$(nproc)" "$@"
