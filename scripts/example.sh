#!/usr/bin/env bash
# Builds the release binary and runs it on the shipped example.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tessvar-ccache}" CCACHE_NOHASHDIR=1
# Precompiled headers are only cacheable with this sloppiness.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build"
"$build/tessvar" version
"$build/tessvar" --help
