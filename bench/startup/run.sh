#!/usr/bin/env bash
# Start-up of `tessvar version` against `curl --version` (the same libcurl),
# in one run: each round starts both once, in turn, and the medians are
# compared. Usage: bench/startup/run.sh [rounds] (default 300). Builds a
# Release tree in $BUILD (default build-bench-startup); NO_BUILD=1 reuses it.
# Also prints the shared libraries each one loads and the dynamic loader's
# own statistics (LD_DEBUG=statistics).
set -euo pipefail
ROUNDS=${1:-300}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-bench-startup}
if [ "${NO_BUILD:-0}" != 1 ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
    -DTESSVAR_BUILD_BENCH=ON >/dev/null
  ninja -C "$BUILD" -j"${JOBS:-3}" tessvar bench_startup >/dev/null
fi
TV=$BUILD/tessvar
CURL=$(command -v curl)
export TESSVAR_CONFIG_DIR=$(mktemp -d) TESSVAR_USAGE_STATS=0
trap 'rm -rf "$TESSVAR_CONFIG_DIR"' EXIT

for cmd in "$TV version" "$CURL --version"; do
  bin=${cmd%% *}
  printf '%s: %d shared libraries; ' "$cmd" "$(ldd "$bin" | grep -c '=>')"
  LD_DEBUG=statistics $cmd 2>&1 >/dev/null |
    awk '/total startup time/ { c = $NF == "cycles" ? $(NF-1) : $NF }
         /number of relocations:/ && !/final/ { r = $NF }
         /number of relative relocations/ { rr = $NF }
         END { printf "loader %s cycles, %s symbol + %s relative relocations\n", c, r, rr }'
done
# Empty programs linked against each one's own list of libraries show what
# the dynamic loader alone costs (needs cc and the -dev packages).
SCRATCH=$TESSVAR_CONFIG_DIR
echo 'int main(void) { return 0; }' >"$SCRATCH/empty.c"
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[lib\([^]]*\)\.so.*/-l\1/p' | grep -v -e '^-lc$'; }
empties=()
if cc -o "$SCRATCH/empty-like-tessvar" "$SCRATCH/empty.c" -Wl,--no-as-needed $(needed "$TV") 2>/dev/null &&
  cc -o "$SCRATCH/empty-like-curl" "$SCRATCH/empty.c" -Wl,--no-as-needed $(needed "$CURL") 2>/dev/null; then
  empties=(-- "$SCRATCH/empty-like-tessvar" -- "$SCRATCH/empty-like-curl")
fi
"$BUILD/bench/startup/bench_startup" "$ROUNDS" "${empties[@]}" -- "$TV" version -- "$CURL" --version
