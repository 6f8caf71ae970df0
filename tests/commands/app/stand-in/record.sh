# Sourced by the stand-in programs: record NAME ARGS... appends one line
# "NAME|<working folder>|arg|arg..." to the file STAND_IN_RECORD names.
record() {
  [ -n "$STAND_IN_RECORD" ] || return 0
  line="$1|$(pwd)"
  shift
  for a in "$@"; do line="$line|$a"; done
  echo "$line" >> "$STAND_IN_RECORD"
}
