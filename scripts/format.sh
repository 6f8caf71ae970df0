#!/usr/bin/env bash
# Formats the tree's C++ files with its .clang-format. With --check nothing
# is changed: each file that differs is reported and the script fails (CI
# runs this before the build; it takes seconds).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
command -v clang-format >/dev/null 2>&1 || {
  echo "format.sh: clang-format is missing; scripts/deps.sh installs it" >&2
  exit 1
}
mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --check ]; then
  # One formatter a core: on two cores the check is half as long.
  if ! printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run --Werror; then
    echo "format.sh: the files above differ from .clang-format; run scripts/format.sh" >&2
    exit 1
  fi
else
  clang-format -i "${files[@]}"
fi
