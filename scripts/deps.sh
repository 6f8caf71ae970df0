#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
# Says nothing when all of them are there; otherwise one line per step on
# standard error, each followed by apt's own progress lines.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config ccache python3 clang-format
  libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev nlohmann-json3-dev
  libre2-dev libssl-dev libzip-dev libutf8proc-dev libfmt-dev libsecret-1-dev
  libgtest-dev libgmock-dev
  gnome-keyring dbus libsecret-tools)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
((${#missing[@]})) || exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: missing packages need root, and this is neither root nor has sudo; as root run: apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo=(sudo)
fi

# apt's lines go to standard error with the rest of this script's words.
# The frontend is set inside sudo, which would drop it from the
# environment; without apt-utils debconf notes that it delays package
# configuration, which is no error and is left out.
run_apt() {
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -q "$@" 2>&1 |
    sed -u '/^debconf: delaying package configuration/d' >&2
}

echo "deps.sh: installing ${#missing[@]} missing packages: ${missing[*]}" >&2
echo "deps.sh: [1/2] apt-get update (usually under a minute)" >&2
run_apt update
echo "deps.sh: [2/2] apt-get install (about six minutes on a fresh machine)" >&2
run_apt install -y "${missing[@]}"
echo "deps.sh: done in $((SECONDS / 60))m$((SECONDS % 60))s" >&2
