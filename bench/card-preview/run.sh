#!/usr/bin/env bash
# Card preview of a large chart card against the bundled fake BI server:
# `tessvar card preview <id> -f csv -o out.csv` versus fetching the same
# pages with curl and converting them with jq's @csv, in one run on the same
# server. Usage: bench/card-preview/run.sh [rows] (default 200000, i.e. 200
# pages of 1000 rows). Builds a Release tree in $BUILD (default
# build-bench-card-preview); scratch files go to a temporary directory.
# Prints wall time and peak RSS (/usr/bin/time -v) per tool, the JSON bytes
# the server sent, and whether the two targets hold.
set -euo pipefail
ROWS=${1:-200000}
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

if [ "${NO_BUILD:-0}" != 1 ]; then  # NO_BUILD=1 BUILD=<dir> reuses a Release tree
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
    -DTESSVAR_BUILD_TESTS=ON -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j3 bench_card_preview >/dev/null
fi
TV=$BUILD/tessvar
FAKEBI=$BUILD/tests/fakebi/tessvar-fakebi

. "$ROOT/tests/fakebi/tool/serve.sh"
fakebi_start "$FAKEBI" --rows "$ROWS"
URL=$FAKEBI_URL
WORK=$FAKEBI_WORK

export TESSVAR_CONFIG_DIR=$WORK/config TESSVAR_USAGE_STATS=0 DBUS_SESSION_BUS_ADDRESS=""
mkdir -p "$TESSVAR_CONFIG_DIR"
"$TV" auth login --url "$URL" --domain acme --login-id demo --password demo >/dev/null 2>&1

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

measure() {  # name command...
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
  awk -v n="$name" -v w="$wall" -v kb="$kb" 'BEGIN { printf "%-10s %8.2f s %9.1f MB peak RSS\n", n, w, kb / 1024 }'
  printf -v "${name//-/_}_wall" '%s' "$wall"
  printf -v "${name//-/_}_kb" '%s' "$kb"
}

awk -v r="$ROWS" -v p=$(((ROWS + PAGE - 1) / PAGE)) -v b="$JSON_BYTES" \
  'BEGIN { printf "rows %d, pages %d, JSON received %.1f MB\n", r, p, b / 1048576 }'
measure tessvar "$TV" card preview "$CARD" --limit "$ROWS" -f csv -o "$WORK/out.csv"
# For the pipeline, /usr/bin/time reports the largest of its processes.
measure curl-jq sh "$WORK/pipeline.sh" "$WORK/pages.cfg" "$WORK/jq.csv"
echo "csv lines: tessvar $(wc -l <"$WORK/out.csv") (with header), curl+jq $(wc -l <"$WORK/jq.csv")"

# Targets: at most half the pipeline's wall time, and peak memory at most 2x
# the JSON received.
awk -v tw="$tessvar_wall" -v pw="$curl_jq_wall" -v kb="$tessvar_kb" -v json="$JSON_BYTES" 'BEGIN {
  printf "wall time: tessvar %.2f s, curl+jq %.2f s, ratio %.2fx (target at most 0.5x): %s\n", tw, pw, tw / pw, (tw <= 0.5 * pw ? "met" : "NOT met")
  printf "peak RSS: %.2fx the JSON received (target at most 2x): %s\n", kb * 1024 / json, (kb * 1024 <= 2 * json ? "met" : "NOT met")
}'
