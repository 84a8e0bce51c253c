# shellcheck shell=bash
# Sourced by the install tests: starts a vennick-fingerd on a free port of
# 127.0.0.1 and stops it when the test ends.
#   start_fingerd PROGRAM     sets FINGERD_PORT; $work is the test's scratch directory
start_fingerd() {
  : "${work:?the test sets work to its scratch directory}"
  local log=$work/fingerd.log
  "$1" --listen 127.0.0.1:0 2>"$log" &
  FINGERD_PID=$!
  trap 'kill $FINGERD_PID 2>/dev/null; wait $FINGERD_PID 2>/dev/null; rm -rf "$work"' EXIT
  for _ in $(seq 100); do
    FINGERD_PORT=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9][0-9]*\).*/\1/p' "$log")
    [[ -n $FINGERD_PORT ]] && return 0
    kill -0 $FINGERD_PID 2>/dev/null || break
    sleep 0.1
  done
  echo "$(basename "$0"): $1 did not start listening:" >&2
  cat "$log" >&2
  exit 1
}

fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}
