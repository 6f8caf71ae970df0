#!/usr/bin/env bash
# Builds the release binary, runs it on the shipped example, then does the
# main job against the bundled fake BI server on 127.0.0.1: log in with a
# password and preview a chart card as a table and as a CSV file.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/deps.sh"
export CCACHE_BASEDIR="$root" CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/tessvar-ccache}" CCACHE_NOHASHDIR=1
# Precompiled headers are only cacheable with this sloppiness.
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
build="${TESSVAR_RELEASE_DIR:-$root/build/release}"
# The fake server (tessvar-fakebi) lives in the test tree, so the tree is
# configured with the tests; only the two programs are built.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target tessvar tessvar-fakebi
tessvar="$build/tessvar"
fakebi="$build/tests/fakebi/tessvar-fakebi"
"$tessvar" version
"$tessvar" --help

# A chart card "cd-orders" of 3,000 rows, a selector "cd-city" and a text
# card "cd-summary", behind the password account acme / demo / demo. The
# server is stopped on every exit, and everything below (configuration,
# stored session, CSV file) stays in its temporary directory.
. "$root/tests/fakebi/tool/serve.sh"
fakebi_start "$fakebi" --port 0 --rows 3000 --domain acme --login demo --password demo
url=$FAKEBI_URL
work=$FAKEBI_WORK
echo "fake BI server: $url"

export TESSVAR_CONFIG_DIR="$work/config"
# No usage statistics from a walk-through, and no entry in the desktop's
# keyring for a throw-away session: the credentials file of the temporary
# configuration directory is used instead.
export TESSVAR_USAGE_STATS=0
export DBUS_SESSION_BUS_ADDRESS=""
mkdir -p "$TESSVAR_CONFIG_DIR"

"$tessvar" auth login --url "$url" --domain acme --login-id demo --password demo
"$tessvar" card preview cd-orders -f table --limit 20
"$tessvar" card preview cd-orders -f csv -o "$work/cards.csv"
echo "first lines of cards.csv:"
head -n 5 "$work/cards.csv"

# Where the programs are, and how this shell runs tessvar by name.
echo
echo "tessvar: $tessvar (fake BI server: $fakebi)"
echo "export PATH=\"$build:\$PATH\""
