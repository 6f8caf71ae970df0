#!/usr/bin/env bash
# The form filter benchmark: filter texts of 2,000, 10,000 and 40,000 words
# parsed into the filter that `form query` sends (or refused), by the
# parser and by the earlier one kept in the benchmark, in alternating
# rounds; medians of each. Usage: bench/form-filter/run.sh [rounds] [words...].
# Builds a Release tree in $BUILD (default build-bench-form-filter);
# NO_BUILD=1 reuses it.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-form-filter}
if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j3 bench_form_filter >/dev/null
fi
"$BUILD/bench/form-filter/bench_form_filter" "$@"
