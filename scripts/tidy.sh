#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy (the bugprone and performance
# checks the whole tree passes) over every package, tests included. The
# whole tree costs about an hour and a half of CPU time, so CI does not run
# it; run it before a change that might add a finding. Extra arguments go to
# run-clang-tidy, e.g. a regex of the unity files to check:
#   scripts/tidy.sh 'tessvar_support|test_support'
# Any finding fails (WarningsAsErrors).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
command -v run-clang-tidy >/dev/null 2>&1 || {
  echo "tidy.sh: clang-tidy is missing; as root run: apt-get install clang-tidy" >&2
  exit 1
}
# Inside the tree, so that clang-tidy finds the tree's .clang-tidy above the
# unity files.
build="$root/build/tidy"
# Only the compile commands are needed, without GCC's precompiled headers
# (clang cannot read them); one unity file per package parses each header
# once.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTESSVAR_BUILD_TESTS=ON \
  -DCMAKE_UNITY_BUILD=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
run-clang-tidy -p "$build" -j "$(nproc)" -quiet -extra-arg=-Wno-unknown-warning-option \
  -header-filter="^$root/(src|tests|app|bench)/" "$@"
