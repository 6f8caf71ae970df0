# Runs tessvar-fakebi in the background for a bash script. Source this file,
# then call
#   fakebi_start /path/to/tessvar-fakebi [flags...]
# It waits for the server's base URL and sets FAKEBI_URL to it, and
# FAKEBI_WORK to a fresh temporary directory for the script's own files.
# When the script exits, the server is stopped and the directory removed.

fakebi_stop() {
  if [ -n "${FAKEBI_PID:-}" ]; then
    kill "$FAKEBI_PID" 2>/dev/null || true
    wait "$FAKEBI_PID" 2>/dev/null || true
    FAKEBI_PID=""
  fi
  if [ -n "${FAKEBI_WORK:-}" ]; then
    rm -rf "$FAKEBI_WORK"
  fi
}

fakebi_start() {
  FAKEBI_WORK=$(mktemp -d)
  FAKEBI_PID=""
  FAKEBI_URL=""
  trap fakebi_stop EXIT
  "$@" >"$FAKEBI_WORK/server.url" 2>"$FAKEBI_WORK/server.log" &
  FAKEBI_PID=$!
  local _
  for _ in $(seq 1 100); do
    FAKEBI_URL=$(head -n 1 "$FAKEBI_WORK/server.url" 2>/dev/null || true)
    [ -n "$FAKEBI_URL" ] && return 0
    kill -0 "$FAKEBI_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$FAKEBI_WORK/server.log" >&2
  echo "tessvar-fakebi did not start" >&2
  return 1
}

# Signs the tessvar binary $1 in to the running server with its password
# account, into a fresh configuration directory in FAKEBI_WORK (exported as
# TESSVAR_CONFIG_DIR, with the file credential store and no usage
# statistics, for the script's later runs too).
fakebi_login() {
  export TESSVAR_CONFIG_DIR=$FAKEBI_WORK/config TESSVAR_USAGE_STATS=0 DBUS_SESSION_BUS_ADDRESS=""
  mkdir -p "$TESSVAR_CONFIG_DIR"
  "$1" auth login --url "$FAKEBI_URL" --domain acme --login-id demo --password demo >/dev/null 2>&1
}
