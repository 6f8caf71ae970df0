#!/usr/bin/env bash
# Builds one fuzz target with clang and libFuzzer and runs it.
#   fuzz/run.sh NAME SECONDS [libFuzzer options...]
# NAME is a target of fuzz/CMakeLists.txt without the "fuzz_" prefix
# (filter_grammar, filter_structured, base_url, json_reader, analysis_csv,
# analysis_json, analysis_roads, search_results, config_codec, chart_page). The seeds of fuzz/corpus/NAME
# are copied into a working corpus under the build directory, which keeps
# what the run finds; crashing inputs land in build/fuzz/crashes/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="${1:?usage: fuzz/run.sh NAME SECONDS [libFuzzer options...]}"
seconds="${2:-60}"
shift $(( $# >= 2 ? 2 : $# ))
build="${TESSVAR_FUZZ_BUILD_DIR:-$root/build/fuzz}"
if [[ ! -f "$root/fuzz/$name.cpp" ]]; then
  echo "unknown fuzz target: $name" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER="${TESSVAR_FUZZ_CXX:-clang++}" -DTESSVAR_FUZZ=ON >/dev/null
cmake --build "$build" --target "fuzz_$name"
corpus="$build/corpus/$name"
mkdir -p "$corpus" "$build/crashes"
if [[ -d "$root/fuzz/corpus/$name" ]]; then cp -n "$root/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true; fi
exec "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=4096 \
  -artifact_prefix="$build/crashes/$name-" "$@" "$corpus"
