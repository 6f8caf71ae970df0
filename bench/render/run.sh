#!/bin/sh
# Builds the benchmark in Release, generates the 1,000,000 x 10 table, and
# compares the csv renderer with `mlr --icsv --ocsv cat` on the same data.
set -eu
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench}
ROWS=${ROWS:-1000000}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_BENCH=ON >/dev/null
ninja -C "$BUILD" -j3 bench_render >/dev/null
BIN=$BUILD/bench/render/bench_render

"$BIN" --rows "$ROWS" --generate "$WORK/data.csv"
echo "data: $(wc -c <"$WORK/data.csv") bytes, $ROWS rows + header"

now() { date +%s.%N; }

if command -v mlr >/dev/null 2>&1; then
  t0=$(now)
  mlr --icsv --ocsv cat "$WORK/data.csv" >/dev/null
  t1=$(now)
  echo "mlr --icsv --ocsv cat: $(echo "$t1 $t0 $ROWS" | awk '{printf "%.3f s, %.0f rows/s", $1-$2, $3/($1-$2)}')"
else
  echo "mlr not installed: skipped"
fi

"$BIN" --rows "$ROWS" --format csv
"$BIN" --rows "$ROWS" --format csv --stream
"$BIN" --rows "$ROWS" --format json
"$BIN" --rows "$ROWS" --format json --typed
"$BIN" --rows "$ROWS" --format json --typed --stream
