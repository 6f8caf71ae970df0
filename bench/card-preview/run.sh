#!/usr/bin/env bash
# Card preview of a large chart card against the bundled fake BI server:
# `tessvar card preview <id> -f csv -o out.csv` versus fetching the same
# pages with curl and converting them with jq's @csv, in one run on the same
# server. Usage: bench/card-preview/run.sh [rows] (default 200000, i.e. 200
# pages of 1000 rows). Builds a Release tree in $BUILD (default
# build-bench-card-preview); scratch files go to a temporary directory.
# A third tool, "wire", is the same curl -K alone with its answers dropped:
# the server and the connection, the floor under both clients.
# Prints wall time and peak RSS (/usr/bin/time -v) per tool and round, the
# JSON bytes the server sent, the medians of ROUNDS rounds (default 5; each
# round starts with another tool) and of the per-round ratios, and whether
# the targets hold. BASELINE=<tessvar of another build> runs that binary
# too in every round (tool "baseline"), with the same profile and server.
# On a shared machine pin the whole run (server, clients and curl alike),
# e.g. `taskset -c 4-7 bench/card-preview/run.sh`.
set -euo pipefail
ROWS=${1:-200000}
ROUNDS=${ROUNDS:-5}
BASELINE=${BASELINE:-}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-card-preview}
CARD=cd-orders
PAGE=1000

for tool in curl jq /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool: apt-get install curl jq time" >&2
    exit 1
  fi
done

# NO_BUILD=1 BUILD=<dir> reuses a Release tree.
. "$ROOT/bench/release.sh"
bench_release bench_card_preview 3

. "$ROOT/tests/fakebi/tool/serve.sh"
fakebi_start "$FAKEBI" --rows "$ROWS"
URL=$FAKEBI_URL
WORK=$FAKEBI_WORK
fakebi_login "$TV"

# The pipeline signs in on its own and asks for the same pages the client
# asks for, all from one curl process (one connection; "next" per page).
TOKEN=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
  -d "{\"domain\":\"acme\",\"loginId\":\"demo\",\"password\":\"$(printf demo | base64)\"}" \
  "$URL/api/user/sign-in" | tr -d '\r' | sed -n 's/^[Xx]-[Aa]uth-[Tt]oken: //p')
q='\"' # a double quote inside a quoted curl config value
for ((off = 0; off < ROWS; off += PAGE)); do
  if ((off > 0)); then
    echo next
    body="{${q}limit${q}:$PAGE,${q}offset${q}:$off,${q}view${q}:${q}GRID${q}}"
  else
    body="{${q}limit${q}:$PAGE,${q}view${q}:${q}GRID${q}}"
  fi
  printf 'silent\ncookie = "uIdToken=%s"\nheader = "Content-Type: application/json"\ndata = "%s"\nurl = "%s"\n' \
    "$TOKEN" "$body" "$URL/api/card/$CARD/data"
done >"$WORK/pages.cfg"
cat >"$WORK/pipeline.sh" <<'SCRIPT'
curl -K "$1" |
  jq -r '.response.chartMain as $c | range(0; $c.data | length) as $i
         | [$c.row.values[$i][].title] + [$c.data[$i][].v] | @csv' >"$2"
SCRIPT

JSON_BYTES=$(curl -K "$WORK/pages.cfg" | wc -c)

measure() {  # name command...  (appends "wall kb cpu" to $WORK/<name>.runs)
  local name=$1
  shift
  if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/err.txt"; then
    echo "$name FAILED: $(tail -n 3 "$WORK/err.txt")"
    exit 1
  fi
  local wall kb
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  # The client's own CPU time (user + system): on a loaded machine the wall
  # time is mostly waiting for a core and for the server.
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$WORK/time.txt")
  awk -v n="$name" -v w="$wall" -v kb="$kb" -v c="$cpu" \
    'BEGIN { printf "  %-10s %8.2f s %9.1f MB peak RSS %7.2f s CPU\n", n, w, kb / 1024, c }'
  echo "$wall $kb $cpu" >>"$WORK/$name.runs"
}

awk -v r="$ROWS" -v p=$(((ROWS + PAGE - 1) / PAGE)) -v b="$JSON_BYTES" \
  'BEGIN { printf "rows %d, pages %d, JSON received %.1f MB\n", r, p, b / 1048576 }'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# "wire" is curl alone receiving the same pages and dropping them: what the
# server and the connection take, the floor under both clients.
tools=(tessvar curl-jq wire)
[ -n "$BASELINE" ] && tools+=(baseline)
run_tool() {
  case $1 in
    tessvar) measure tessvar "$TV" card preview "$CARD" --limit "$ROWS" -f csv -o "$WORK/out.csv" ;;
    baseline) measure baseline "$BASELINE" card preview "$CARD" --limit "$ROWS" -f csv -o "$WORK/base.csv" ;;
    # For the pipeline, /usr/bin/time reports the largest of its processes.
    curl-jq) measure curl-jq sh "$WORK/pipeline.sh" "$WORK/pages.cfg" "$WORK/jq.csv" ;;
    wire) measure wire curl -K "$WORK/pages.cfg" ;;
  esac
}
n=${#tools[@]}
for ((i = 0; i < ROUNDS; i++)); do
  echo "round $((i + 1))"
  for ((j = 0; j < n; j++)); do run_tool "${tools[$(((i + j) % n))]}"; done
done
echo "csv lines: tessvar $(wc -l <"$WORK/out.csv") (with header), curl+jq $(wc -l <"$WORK/jq.csv")"
if [ -n "$BASELINE" ]; then
  cmp -s "$WORK/out.csv" "$WORK/base.csv" && echo "baseline csv: identical bytes" || echo "baseline csv: DIFFERS"
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
col() { awk -v c="$2" '{ print $c }' "$WORK/$1.runs"; }
# Per-round ratios: line k of one tool against line k of the other.
ratios() { paste -d' ' <(col "$1" 1) <(col "$2" 1) | awk '{ print $1 / $2 }'; }
tv_wall=$(col tessvar 1 | median)
tv_kb=$(col tessvar 2 | median)
pw=$(col curl-jq 1 | median)
ratio=$(ratios tessvar curl-jq | median)
worst=$(ratios tessvar curl-jq | sort -n | tail -1)
wire_ratio=$(ratios tessvar wire | median)
wire_worst=$(ratios tessvar wire | sort -n | tail -1)
printf 'medians of %d rounds: tessvar %.2f s, %.1f MB, CPU %.2f s; curl+jq %.2f s, CPU %.2f s; wire %.2f s\n' "$ROUNDS" \
  "$tv_wall" "$(echo "$tv_kb" | awk '{ print $1 / 1024 }')" "$(col tessvar 3 | median)" "$pw" "$(col curl-jq 3 | median)" \
  "$(col wire 1 | median)"
if [ -n "$BASELINE" ]; then
  printf 'baseline %.2f s, %.1f MB, CPU %.2f s, ratio to curl+jq %.2fx, to the wire %.2fx (medians of rounds)\n' \
    "$(col baseline 1 | median)" "$(col baseline 2 | median | awk '{ print $1 / 1024 }')" "$(col baseline 3 | median)" \
    "$(ratios baseline curl-jq | median)" "$(ratios baseline wire | median)"
fi
# Targets: at most a quarter of the pipeline's wall time and at most twice
# the wire's (medians of the per-round ratios), and peak memory at most
# 1.5x the JSON received.
awk -v r="$ratio" -v worst="$worst" -v wr="$wire_ratio" -v ww="$wire_worst" -v kb="$tv_kb" -v json="$JSON_BYTES" 'BEGIN {
  printf "wall time ratio tessvar / curl+jq: median %.2fx, worst round %.2fx (target at most 0.25x): %s\n", r, worst, (r <= 0.25 ? "met" : "NOT met")
  printf "wall time ratio tessvar / wire: median %.2fx, worst round %.2fx (target at most 2.0x): %s\n", wr, ww, (wr <= 2.0 ? "met" : "NOT met")
  printf "peak RSS: %.2fx the JSON received (target at most 1.5x): %s\n", kb * 1024 / json, (kb * 1024 <= 1.5 * json ? "met" : "NOT met")
}'
