#!/usr/bin/env bash
# Peak memory of `tessvar fetch get` printing one large answer, against the
# bundled fake BI server, for this build and a baseline binary in the same
# run. The server makes each body while it sends it, uncompressed, so it
# never holds it:
#   object    GET /api/fetch/big?mb=N       a JSON object of about N million bytes
#   string    GET /api/fetch/escapes?mb=N   one JSON string of lines full of escapes
#   unclosed  GET /api/fetch/unclosed?mb=N  the same string, never closed
# Usage: bench/fetch-stream/run.sh [mb] [rounds] (default 300 and 5).
# Builds a Release tree in $BUILD (default build-bench-fetch-stream); with
# NO_BUILD=1 it uses the tessvar and tessvar-fakebi already built in $BUILD.
# BASELINE=<tessvar binary of another build> is measured in the same rounds
# (unset or empty: this build alone); both talk to this build's server.
# Each round runs both binaries on every body with standard output to
# /dev/null and to a file, and once for a one-row answer (the fixed cost:
# start-up, libraries), alternating which goes first; the outputs of the
# object and the string are compared once (the unclosed string is no JSON
# string: a build may print it as it came, or fail after its decoded text).
# Prints the median wall time, peak RSS (/usr/bin/time -v) and exit status of
# each, the peak RSS as a multiple of the body, what it adds to the one-row
# run's as a multiple of the body, and whether the target holds: at most 1.1
# times the body plus 32 MiB.
set -euo pipefail
MB=${1:-300}
ROUNDS=${2:-5}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-fetch-stream}
BASELINE=${BASELINE:-}

if ! command -v /usr/bin/time >/dev/null 2>&1; then
  echo "missing /usr/bin/time: apt-get install time" >&2
  exit 1
fi

. "$ROOT/bench/release.sh"
bench_release bench_fetch_stream

. "$ROOT/tests/fakebi/tool/serve.sh"
fakebi_start "$FAKEBI"
WORK=$FAKEBI_WORK
fakebi_login "$TV"
BODIES=(object string unclosed)
declare -A PATHS=(
  [object]=/api/fetch/big?mb=$MB
  [string]=/api/fetch/escapes?mb=$MB
  [unclosed]=/api/fetch/unclosed?mb=$MB
  [small]=/api/fetch/big?rows=1
)

declare -A BIN=([after]=$TV)
NAMES=(after)
if [ -n "$BASELINE" ]; then
  BIN[before]=$BASELINE
  NAMES=(before after)
fi

# Each body's size: the bytes the server sends, as a download keeps them.
declare -A BYTES
for body in "${BODIES[@]}"; do
  "$TV" fetch get "${PATHS[$body]}" --output "$WORK/body" 2>/dev/null
  BYTES[$body]=$(stat -c %s "$WORK/body")
  rm -f "$WORK/body"
done
if [ -n "$BASELINE" ]; then
  for body in object string; do
    "$BASELINE" fetch get "${PATHS[$body]}" >"$WORK/out-before.txt"
    "$TV" fetch get "${PATHS[$body]}" >"$WORK/out-after.txt"
    cmp -s "$WORK/out-before.txt" "$WORK/out-after.txt" || { echo "the two outputs of $body differ" >&2; exit 1; }
    echo "$body: outputs identical ($(stat -c %s "$WORK/out-after.txt") bytes printed of ${BYTES[$body]} sent)"
  done
fi

run() {  # name body dest target round
  local name=$1 body=$2 status=0
  /usr/bin/time -v -o "$WORK/time.txt" "${BIN[$name]}" fetch get "${PATHS[$body]}" >"$4" 2>"$WORK/err.txt" || status=$?
  # Only the unclosed string may fail, and only with its own message.
  if [ "$status" != 0 ] && { [ "$body" != unclosed ] || ! grep -q "unexpected end of input" "$WORK/err.txt"; }; then
    echo "$name $body FAILED: $(tail -n 3 "$WORK/err.txt")" >&2
    exit 1
  fi
  local wall kb
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  echo "$name $body $3 $5 $wall $kb $status" >>"$WORK/samples.txt"
}

: >"$WORK/samples.txt"
for round in $(seq 1 "$ROUNDS"); do
  order=("${NAMES[@]}")
  if [ $((round % 2)) = 0 ] && [ ${#NAMES[@]} = 2 ]; then order=(after before); fi
  for body in "${BODIES[@]}"; do
    for dest in null file; do
      for name in "${order[@]}"; do
        if [ "$dest" = null ]; then target=/dev/null; else target=$WORK/out-$name.txt; fi
        run "$name" "$body" "$dest" "$target" "$round"
      done
    done
  done
  for name in "${order[@]}"; do run "$name" small null /dev/null "$round"; done
done

printf '%s MB bodies, %d rounds, medians\n' "$MB" "$ROUNDS"
for body in "${BODIES[@]}"; do
  printf '%s: %d bytes\n' "$body" "${BYTES[$body]}"
  for dest in null file; do
    for name in "${NAMES[@]}"; do
      awk -v n="$name" -v body="$body" -v d="$dest" -v b="${BYTES[$body]}" '
        $1 == n && $2 == "small" { f[++j] = $6 }
        $1 == n && $2 == body && $3 == d { w[++k] = $5; m[k] = $6; st = $7 }
        function median(a, k,   i, j, t) {
          for (i = 1; i <= k; i++) for (j = i + 1; j <= k; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
          return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
        }
        END {
          mw = median(w, k); mm = median(m, k); mf = median(f, j)
          printf "  %-6s stdout to %-9s exit %d %7.2f s %9.1f MiB peak RSS  %.3fx the body  (one row: %.1f MiB; %.3fx the body above it)  target (<= 1.1x + 32 MiB): %s\n",
            n, (d == "null" ? "/dev/null" : "a file"), st, mw, mm / 1024, mm * 1024 / b, mf / 1024, (mm - mf) * 1024 / b,
            (mm * 1024 <= 1.1 * b + 32 * 1024 * 1024 ? "met" : "NOT met")
        }' "$WORK/samples.txt"
    done
  done
done
