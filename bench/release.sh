# The Release tree of a benchmark script. Source this file with ROOT (the
# repository) and BUILD (the tree) set, then call
#   bench_release <ninja target> [jobs]
# It configures and builds the target in BUILD (jobs default 2), or, with
# NO_BUILD=1, uses the binaries already built there as they are (any
# configuration). It sets TV to the tessvar binary and FAKEBI to the bundled
# fake BI server.

bench_release() {
  if [ "${NO_BUILD:-0}" != 1 ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_UNITY_BUILD=ON \
      -DTESSVAR_BUILD_TESTS=ON -DTESSVAR_BUILD_BENCH=ON >/dev/null
    ninja -C "$BUILD" -j"${2:-2}" "$1" >/dev/null
  fi
  TV=$BUILD/tessvar
  [ -x "$TV" ] || TV=$BUILD/app/tessvar
  FAKEBI=$BUILD/tests/fakebi/tessvar-fakebi
}
