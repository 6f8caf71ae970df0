#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if missing.
set -euo pipefail
pkgs=(cmake ninja-build g++ pkg-config ccache python3
  libcurl4-openssl-dev libcpp-httplib-dev nlohmann-json3-dev
  libre2-dev libssl-dev libzip-dev libutf8proc-dev libfmt-dev libsecret-1-dev
  libgtest-dev libgmock-dev
  gnome-keyring dbus libsecret-tools)
missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
