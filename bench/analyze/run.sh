#!/bin/bash
# Benchmarks the analyze commands against mlr, sqlite3, datamash and DuckDB
# on the same generated files. DuckDB runs through its node API (npm package
# @duckdb/node-api, installed on first use into $DATA/duckdb; needs node and
# npm), reading the CSV files with read_csv and writing a JSON array. sqlite3 gets an index on the join keys (without one
# its full outer join is a nested loop that does not finish in reasonable time). Usage: bench/analyze/run.sh [rows] (default 1000000).
# Builds a release tree in build-bench-analyze, data goes to $DATA
# (default /tmp/tessvar-analyze-bench). Prints one line per operation and tool:
#   operation  tool  wall-seconds  peak-RSS-MB  user-seconds  system-seconds
# Each line is the median of REPEAT runs (default 3), the tools taking turns
# so that a change in the machine's load falls on all of them alike; the
# page cache is written back (sync) before each run.
# BASELINE=<analyze_bench of another build> measures that build too, as the
# tool "baseline" (for before/after figures from one run). ONLY="<names>"
# restricts the run to some operations (e.g. ONLY="align-inner topn");
# SKIP="<tools>" leaves some tools out (e.g. SKIP=mlr: its joins take
# minutes). After the medians, each other tool's line is followed by the
# median (and best) of the per-round ratios of tessvar's wall time to its.
# LARGER=<directory of a larger data set written by gen.py> then times align
# inner on both sets in alternating rounds (tessvar, and the baseline when
# given) and prints the median per-round ratio of the larger set's wall time
# to this one's (the scaling of the join with its inputs).
set -euo pipefail
ROWS=${1:-1000000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-analyze}
DATA=${DATA:-/tmp/tessvar-analyze-bench}
REPEAT=${REPEAT:-3}
ONLY=${ONLY:-}
BASELINE=${BASELINE:-}
SKIP=${SKIP:-}
LARGER=${LARGER:-}
mkdir -p "$DATA"
if [ ! -x "$BUILD/bench/analyze/analyze_bench" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j3 analyze_bench >/dev/null
fi
TV="$BUILD/bench/analyze/analyze_bench"
DUCKDIR="$DATA/duckdb"
if [[ " $SKIP " != *" duckdb "* ]] && [ ! -d "$DUCKDIR/node_modules/@duckdb/node-api" ]; then
  mkdir -p "$DUCKDIR"
  npm install --prefix "$DUCKDIR" --no-save --no-audit --no-fund @duckdb/node-api >/dev/null
fi
cp "$ROOT/bench/analyze/duckdb.mjs" "$DUCKDIR/run.mjs" 2>/dev/null || true
# A DuckDB statement whose result is written to duck.json as a JSON array.
duck() { printf 'node %q %q' "$DUCKDIR/run.mjs" "COPY ($1) TO 'duck.json' (FORMAT JSON, ARRAY true)"; }
[ -f "$DATA/left.csv" ] && [ -f "$DATA/breaks.csv" ] || python3 "$ROOT/bench/analyze/gen.py" "$DATA" "$ROWS"
ls -l "$DATA"/left.csv "$DATA"/left.json "$DATA"/right.csv | awk '{printf "input %s %.1f MB\n", $9, $5/1048576}'

once() {  # tool command... ; appends "seconds kb user system" to $DATA/<tool>.runs
  local tool=$1
  shift
  # Output another tool left in the page cache unwritten (mlr never syncs)
  # would otherwise go to disk during the next run and be timed there.
  sync
  /usr/bin/time -f "%e %M %U %S" -o "$DATA/time.txt" "$@" >/dev/null 2>"$DATA/err.txt" || {
    echo "FAILED" >>"$DATA/$tool.runs"
    return
  }
  cat "$DATA/time.txt" >>"$DATA/$tool.runs"
}

# op name, then pairs of tool name and shell command line.
measure() {
  local name=$1
  shift
  if [ -n "$ONLY" ] && [[ " $ONLY " != *" $name "* ]]; then return; fi
  local -a tools=() lines=()
  while [ $# -gt 0 ]; do
    if [[ " $SKIP " == *" $1 "* ]]; then
      shift 2
      continue
    fi
    tools+=("$1")
    lines+=("$2")
    shift 2
  done
  for t in "${tools[@]}"; do rm -f "$DATA/$t.runs"; done
  # Each round starts with another tool: on a virtual machine that hands
  # freed memory back to its host, a run right after another one that freed
  # much memory faults less, and that favour goes round.
  local n=${#tools[@]}
  for ((i = 0; i < REPEAT; i++)); do
    for ((j = 0; j < n; j++)); do
      k=$(((i + j) % n))
      once "${tools[$k]}" sh -c "${lines[$k]}"
    done
  done
  for t in "${tools[@]}"; do
    if grep -q FAILED "$DATA/$t.runs"; then
      echo "$name $t FAILED: $(tail -1 "$DATA/err.txt")"
      continue
    fi
    # Each figure is its own median.
    for col in 1 2 3 4; do awk -v c=$col '{ print $c }' "$DATA/$t.runs" | sort -n | awk '
      { v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; done | paste -s -d' ' | awk -v name="$name" -v tool="$t" '
      { printf "%-18s %-10s %7.2f s %8.1f MB   user %5.2f s  sys %5.2f s\n", name, tool, $1, $2 / 1024, $3, $4 }'
  done
  for t in "${tools[@]}"; do
    if [ "$t" != tessvar ] && ! grep -q FAILED "$DATA/tessvar.runs" "$DATA/$t.runs" 2>/dev/null; then
      paste -d' ' "$DATA/tessvar.runs" "$DATA/$t.runs" | awk '{ print $1 / $5 }' | sort -g | awk -v name="$name" -v tool="$t" '
        { v[NR] = $1 } END { printf "%-18s %-10s ratio tessvar/%s per round: median %.3fx, best %.3fx\n", name, tool, tool, v[int((NR + 1) / 2)], v[1] }'
    fi
  done
  for t in "${tools[@]}"; do rm -f "$DATA/$t.runs"; done
}

# The tessvar lines: this build, and the baseline build when given.
tv() {  # the analyze arguments
  local args=$1
  set -- tessvar "$TV $args"
  [ -n "$BASELINE" ] && set -- "$@" baseline "$BASELINE $args"
  printf '%s\0' "$@"
}
run() {  # name, tessvar args, then other tools' pairs
  local name=$1 args=$2
  shift 2
  local -a own=()
  mapfile -d '' own < <(tv "$args")
  measure "$name" "${own[@]}" "$@"
}

cd "$DATA"
# "floor" replaces a file with normalize's document the way the program does
# (write a temporary file, sync it, rename it over the previous copy) without
# producing it: what writing the document durably costs on this machine.
[ -f ref.json ] || $TV normalize left.csv -o ref.json 2>/dev/null
run normalize-csv "normalize left.csv -o out.json" \
  mlr 'mlr --icsv --ojson cat left.csv > mlr.json' \
  floor 'cp ref.json floor.tmp && sync floor.tmp && mv floor.tmp floor.json' \
  duckdb "$(duck "SELECT * FROM read_csv('left.csv')")"
run normalize-json "normalize left.json -o out.json"

run align-inner "align --left left.csv --right right.csv --key id --join inner -o out.json" \
  mlr 'mlr --icsv --ojson join -j id -f left.csv right.csv > mlr.json' \
  sqlite3 'rm -f db.sqlite; sqlite3 db.sqlite ".mode csv" ".import left.csv l" ".import right.csv r" "create index ri on r(id);" ".mode json" ".output sq.json" "select * from l join r on l.id = r.id;"' \
  duckdb "$(duck "SELECT * FROM read_csv('left.csv') l JOIN read_csv('right.csv') r USING (id)")"
run align-full "align --left left.csv --right right.csv --key id --join full -o out.json" \
  mlr 'mlr --icsv --ojson join --ul --ur -j id -f left.csv right.csv > mlr.json' \
  sqlite3 'rm -f db.sqlite; sqlite3 db.sqlite ".mode csv" ".import left.csv l" ".import right.csv r" "create index ri on r(id);" "create index li on l(id);" ".mode json" ".output sq.json" "select * from l full outer join r on l.id = r.id;"' \
  duckdb "$(duck "SELECT * FROM read_csv('left.csv') l FULL OUTER JOIN read_csv('right.csv') r USING (id)")"

run calculate-divide "calculate left.csv --operator divide --left-field amount --right-field qty --output-field ratio -o out.json" \
  mlr 'mlr --icsv --ojson put '"'"'$ratio = $qty == 0 ? "" : $amount / $qty'"'"' left.csv > mlr.json' \
  duckdb "$(duck "SELECT *, CASE WHEN qty = 0 THEN NULL ELSE amount / qty END AS ratio FROM read_csv('left.csv')")"

# datamash has no top-N; its nearest is the per-group maximum after its own sort.
run topn "topn left.csv --group-by group --value-field amount --limit 10 -o out.json" \
  mlr 'mlr --icsv --ojson top -n 10 -f amount -g group -a left.csv > mlr.json' \
  datamash 'datamash -t, -s --header-in -g 2 max 4 < left.csv > dm.txt' \
  duckdb "$(duck "SELECT *, row_number() OVER (PARTITION BY \"group\" ORDER BY amount DESC) AS rank FROM read_csv('left.csv') QUALIFY rank <= 10")"
# The same rows with a quoted line break in every record and with a blank in
# its place: the ratio is what the line breaks cost.
run topn-line-breaks "topn breaks.csv --group-by group --value-field amount --limit 10 -o out.json" \
  no-breaks "$TV topn nobreaks.csv --group-by group --value-field amount --limit 10 -o out.json"
if [ -n "$LARGER" ]; then
  args="align --left left.csv --right right.csv --key id --join inner -o out.json"
  set -- tessvar "$TV"
  [ -n "$BASELINE" ] && set -- "$@" baseline "$BASELINE"
  while [ $# -gt 0 ]; do
    rm -f "$DATA/$1-small.runs" "$DATA/$1-large.runs"
    for ((i = 0; i < REPEAT; i++)); do
      (cd "$DATA" && once "$1-small" sh -c "$2 $args")
      (cd "$LARGER" && once "$1-large" sh -c "$2 $args")
    done
    paste -d' ' "$DATA/$1-small.runs" "$DATA/$1-large.runs" | awk '{ print $5 / $1 }' | sort -g | awk -v tool="$1" '
      { v[NR] = $1 } END { printf "align-inner scaling %-10s larger/this per round: median %.2fx, best %.2fx\n", tool, v[int((NR + 1) / 2)], v[1] }'
    rm -f "$DATA/$1-small.runs" "$DATA/$1-large.runs" "$LARGER/out.json"
    shift 2
  done
fi
rm -f out.json mlr.json sq.json dm.txt duck.json db.sqlite time.txt err.txt ref.json floor.json floor.tmp
