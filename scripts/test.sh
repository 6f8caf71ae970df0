#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UBSan) and runs every test.
# Line tables only (-g1): sanitizer reports keep file and line, and the build
# stays small enough for a machine with little free disk.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tessvar-ccache}" CCACHE_NOHASHDIR=1
# Precompiled headers are only cacheable with this sloppiness.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-1G}"
# Depend mode: on a miss the compiler runs once, with -MD, instead of a
# preprocessor run to compute the key first; from an empty cache that pass
# is a few minutes of a two-core build.
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"
build="${TESSVAR_TEST_BUILD_DIR:-$root/build/test}"
# Unity builds: the sanitizers make every instantiation of the JSON and test
# templates expensive, and one translation unit per package (and per test
# program, however many files it has) compiles each of them once. The test
# tree's own code is compiled at -O0 (the sanitizers kept), which halves its
# compile time; the code under test at -Og, which optimises what does not
# get in the way of debugging and costs a third less to compile than -O1,
# the tests taking about as long.
# TESSVAR_TEST_TSAN=1 builds with ThreadSanitizer instead (use a build
# directory of its own, e.g. TESSVAR_TEST_BUILD_DIR=build/tsan).
# The AddressSanitizer build is CI's, and builds with warnings as errors.
# Its programs are linked at a fixed address (-no-pie): the sanitizers'
# data holds over a million addresses that a position-independent program
# has the loader fix at every start, a third of the start-up time of each
# of the thousands of programs the suite runs. They are linked by gold, the
# faster of the two linkers of binutils: the same programs in half the time.
sanitizers=(-DTESSVAR_SANITIZE=ON -DTESSVAR_TSAN=OFF -DTESSVAR_WERROR=ON "-DCMAKE_EXE_LINKER_FLAGS=-no-pie -fuse-ld=gold")
[ "${TESSVAR_TEST_TSAN:-0}" = 1 ] &&
  sanitizers=(-DTESSVAR_SANITIZE=OFF -DTESSVAR_TSAN=ON -DTESSVAR_WERROR=OFF -DCMAKE_EXE_LINKER_FLAGS=)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTESSVAR_BUILD_TESTS=ON -DTESSVAR_TEST_CODE_O0=ON "${sanitizers[@]}" -DCMAKE_UNITY_BUILD=ON \
  -DCMAKE_UNITY_BUILD_BATCH_SIZE=0 -DCMAKE_CXX_FLAGS="-Og" -DCMAKE_CXX_FLAGS_DEBUG="-g1" >/dev/null
# One compile a core: ninja's default on two cores, three at once, took 3%
# longer in a build beside this one, both from empty caches.
cmake --build "$build" -j"$(nproc)"
# The sanitizers' options go through the environment so that the programs
# the tests start (tessvar, the fake server, the probes) run with them too.
# Libraries built without ThreadSanitizer are not reported: the checker
# cannot see their own synchronisation.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1}"
# Two tests more than there are cores: much of the suite's time is tests
# waiting (slow fake answers, deadlines, progress lines), and on two cores one
# test at a core left them idle for 30% of the run.
ctest --test-dir "$build" --output-on-failure -j"$(($(nproc) + 2))" "$@"
