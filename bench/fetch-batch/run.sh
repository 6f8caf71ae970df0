#!/usr/bin/env bash
# The JSON Lines batch of `tessvar fetch --batch` against the bundled fake BI
# server, versus curl fetching the same URLs from one config file (`curl -K`,
# one process, kept-alive connections), in one run on the same server.
# Usage: bench/fetch-batch/run.sh [small] [large] (default 5000 and 50000
# GET requests). Builds a Release tree in $BUILD (default
# build-bench-fetch-batch); with NO_BUILD=1 it uses the tessvar and
# tessvar-fakebi already built in $BUILD as they are (any configuration).
# Scratch files go to a temporary directory.
# Two passes, each sending the same requests from both clients:
# - negotiated: both ask for a compressed answer (tessvar always does; curl
#   gets `compressed`), so the server does the same work for both;
# - identity: both ask for no compression (the batch lines carry
#   "Accept-Encoding: identity"; curl's default), which leaves mostly the
#   clients' own cost, as the fake server compresses with brotli at full
#   strength, which dominates the negotiated pass.
# Prints wall time and peak RSS (/usr/bin/time -v) per tool, pass and size,
# and whether the targets hold in each pass: wall time at most 1.5x curl's,
# and tessvar's peak memory at the large size within 10% of the small one.
set -euo pipefail
SMALL=${1:-5000}
LARGE=${2:-50000}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-fetch-batch}

for tool in curl /usr/bin/time; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "missing $tool: apt-get install curl time" >&2
    exit 1
  fi
done

. "$ROOT/bench/release.sh"
bench_release bench_fetch_batch

. "$ROOT/tests/fakebi/tool/serve.sh"
fakebi_start "$FAKEBI"
URL=$FAKEBI_URL
WORK=$FAKEBI_WORK
fakebi_login "$TV"

# curl signs in on its own and asks for the same URLs with the same cookie.
TOKEN=$(curl -s -D - -o /dev/null -H 'Content-Type: application/json' \
  -d "{\"domain\":\"acme\",\"loginId\":\"demo\",\"password\":\"$(printf demo | base64)\"}" \
  "$URL/api/user/sign-in" | tr -d '\r' | sed -n 's/^[Xx]-[Aa]uth-[Tt]oken: //p')

inputs() {  # n pass: the batch lines and the curl config of n GETs
  local n=$1 pass=$2 hdr="" opt=""
  if [ "$pass" = identity ]; then
    hdr='"headers":{"Accept-Encoding":"identity"},'
  else
    opt='compressed'
  fi
  awk -v n="$n" -v h="$hdr" 'BEGIN { for (i = 1; i <= n; i++)
    printf "{\"id\":\"r%d\",\"method\":\"GET\",%s\"path\":\"/api/fetch/object?n=%d\"}\n", i, h, i }' >"$WORK/batch-$n.jsonl"
  {
    printf 'silent\nfail-with-body\n%s\ncookie = "uIdToken=%s"\nheader = "raw-backend-response: TRUE"\n' "$opt" "$TOKEN"
    awk -v n="$n" -v u="$URL" 'BEGIN { for (i = 1; i <= n; i++) printf "url = \"%s/api/fetch/object?n=%d\"\n", u, i }'
  } >"$WORK/curl-$n.cfg"
}

measure() {  # name command... (standard input from $IN)
  local name=$1
  shift
  if ! /usr/bin/time -v -o "$WORK/time.txt" "$@" <"$IN" >"$WORK/out.txt" 2>"$WORK/err.txt"; then
    echo "$name FAILED: $(tail -n 3 "$WORK/err.txt")"
    exit 1
  fi
  local wall kb
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$WORK/time.txt" |
    awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
  awk -v n="$name" -v w="$wall" -v kb="$kb" 'BEGIN { printf "%-26s %8.2f s %9.1f MB peak RSS\n", n, w, kb / 1024 }'
  printf -v "${name//-/_}_wall" '%s' "$wall"
  printf -v "${name//-/_}_kb" '%s' "$kb"
}

for pass in negotiated identity; do
  for n in "$SMALL" "$LARGE"; do
    inputs "$n" "$pass"
    IN=$WORK/batch-$n.jsonl
    measure "tessvar-$pass-$n" "$TV" fetch --batch
    ok=$(grep -c '"ok":true' "$WORK/out.txt" || true)
    [ "$ok" = "$n" ] || { echo "tessvar answered $ok of $n requests ok" >&2; exit 1; }
    IN=/dev/null
    measure "curl-$pass-$n" curl -K "$WORK/curl-$n.cfg"
  done
done

for pass in negotiated identity; do
  small_t="tessvar_${pass}_${SMALL}_wall" large_t="tessvar_${pass}_${LARGE}_wall"
  small_c="curl_${pass}_${SMALL}_wall" large_c="curl_${pass}_${LARGE}_wall"
  small_m="tessvar_${pass}_${SMALL}_kb" large_m="tessvar_${pass}_${LARGE}_kb"
  awk -v p="$pass" -v st="${!small_t}" -v lt="${!large_t}" -v sc="${!small_c}" -v lc="${!large_c}" \
    -v sm="${!small_m}" -v lm="${!large_m}" -v s="$SMALL" -v l="$LARGE" 'BEGIN {
    printf "%s, wall time at %d: tessvar %.2f s, curl %.2f s, ratio %.2f (target at most 1.5): %s\n", p, s, st, sc, st / sc, (st <= 1.5 * sc ? "met" : "NOT met")
    printf "%s, wall time at %d: tessvar %.2f s, curl %.2f s, ratio %.2f (target at most 1.5): %s\n", p, l, lt, lc, lt / lc, (lt <= 1.5 * lc ? "met" : "NOT met")
    printf "%s, peak RSS: %.1f MB at %d, %.1f MB at %d, %+.1f%% (target within 10%%): %s\n", p, sm / 1024, s, lm / 1024, l, (lm - sm) * 100 / sm, (lm <= 1.1 * sm ? "met" : "NOT met")
  }'
done
