#!/usr/bin/env bash
# The metric batch benchmark: one 40-item batch (three requests an item)
# through the batch runner with 1 worker and with 10, over the real API
# client, against the fake BI server answering each request after 50 ms.
# Usage: bench/metric-batch/run.sh [items] [latency-ms]. Builds a Release
# tree in $BUILD (default build-bench-metric-batch); NO_BUILD=1 reuses it.
set -euo pipefail
ITEMS=${1:-40}
LATENCY=${2:-50}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-metric-batch}
if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_TESTS=ON \
    -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j3 bench_metric_batch >/dev/null
fi
TMPDIR=$(mktemp -d)
export TMPDIR DBUS_SESSION_BUS_ADDRESS="" TESSVAR_USAGE_STATS=0
trap 'rm -rf "$TMPDIR"' EXIT
"$BUILD/bench/metric-batch/bench_metric_batch" --items "$ITEMS" --latency-ms "$LATENCY"
