#!/bin/bash
# Benchmarks the analyze commands against mlr, sqlite3 and datamash on the
# same generated files. sqlite3 gets an index on the join keys (without one
# its full outer join is a nested loop that does not finish in reasonable time). Usage: bench/analyze/run.sh [rows] (default 1000000).
# Builds a release tree in build-bench-analyze, data goes to $DATA
# (default /tmp/tessvar-analyze-bench). Prints one line per run:
#   operation  tool  seconds  peak-RSS-MB
set -euo pipefail
ROWS=${1:-1000000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-analyze}
DATA=${DATA:-/tmp/tessvar-analyze-bench}
mkdir -p "$DATA"
if [ ! -x "$BUILD/bench/analyze/analyze_bench" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j3 analyze_bench >/dev/null
fi
TV="$BUILD/bench/analyze/analyze_bench"
[ -f "$DATA/left.csv" ] || python3 "$ROOT/bench/analyze/gen.py" "$DATA" "$ROWS"
ls -l "$DATA"/left.csv "$DATA"/left.json "$DATA"/right.csv | awk '{printf "input %s %.1f MB\n", $9, $5/1048576}'

measure() {  # name tool command...
  local name=$1 tool=$2
  shift 2
  /usr/bin/time -f "%e %M" -o "$DATA/time.txt" "$@" >/dev/null 2>"$DATA/err.txt" || {
    echo "$name $tool FAILED: $(tail -1 "$DATA/err.txt")"
    return
  }
  read -r secs kb <"$DATA/time.txt"
  printf "%-18s %-10s %7.2f s %8.1f MB\n" "$name" "$tool" "$secs" "$(echo "$kb / 1024" | bc -l)"
}

cd "$DATA"
measure normalize-csv tessvar "$TV" normalize left.csv -o out.json
measure normalize-csv mlr sh -c 'mlr --icsv --ojson cat left.csv > mlr.json'
measure normalize-json tessvar "$TV" normalize left.json -o out.json

measure align-inner tessvar "$TV" align --left left.csv --right right.csv --key id --join inner -o out.json
measure align-inner mlr sh -c 'mlr --icsv --ojson join -j id -f left.csv right.csv > mlr.json'
measure align-inner sqlite3 sh -c 'rm -f db.sqlite; sqlite3 db.sqlite ".mode csv" ".import left.csv l" ".import right.csv r" "create index ri on r(id);" ".mode json" ".output sq.json" "select * from l join r on l.id = r.id;"'
measure align-full tessvar "$TV" align --left left.csv --right right.csv --key id --join full -o out.json
measure align-full mlr sh -c 'mlr --icsv --ojson join --ul --ur -j id -f left.csv right.csv > mlr.json'
measure align-full sqlite3 sh -c 'rm -f db.sqlite; sqlite3 db.sqlite ".mode csv" ".import left.csv l" ".import right.csv r" "create index ri on r(id);" "create index li on l(id);" ".mode json" ".output sq.json" "select * from l full outer join r on l.id = r.id;"'

measure calculate-divide tessvar "$TV" calculate left.csv --operator divide --left-field amount --right-field qty --output-field ratio -o out.json
measure calculate-divide mlr sh -c 'mlr --icsv --ojson put '"'"'$ratio = $qty == 0 ? "" : $amount / $qty'"'"' left.csv > mlr.json'

measure topn tessvar "$TV" topn left.csv --group-by group --value-field amount --limit 10 -o out.json
measure topn mlr sh -c 'mlr --icsv --ojson top -n 10 -f amount -g group -a left.csv > mlr.json'
# datamash has no top-N; its nearest is the per-group maximum after its own sort.
measure topn datamash sh -c 'datamash -t, -s --header-in -g 2 max 4 < left.csv > dm.txt'
rm -f out.json mlr.json sq.json dm.txt db.sqlite time.txt err.txt
