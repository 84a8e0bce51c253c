#!/usr/bin/env bash
# Runs a Windows program under Wine on a virtual display of its own:
#   on_display.sh PREFIX PROGRAM [ARGS...]
# Xvfb is started on a display number that is free (it picks the number and
# names it once it takes clients), the program runs there in the Wine prefix
# PREFIX, made on first use, and afterwards the prefix's Wine server and the
# display are stopped, whatever way the program ended. The exit status is the
# program's.
#
# The prefix is not the one the other suites share: those run with no display
# at all, and every program of a prefix draws through one desktop process,
# which keeps the display it was started with.
set -uo pipefail

if (($# < 2)); then
  echo "usage: on_display.sh PREFIX PROGRAM [ARGS...]" >&2
  exit 2
fi
prefix=$(realpath -m "$1")
shift
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

work=$(mktemp -d)
xvfb=""
cleanup() {
  wineserver -k 2>/dev/null
  wineserver -w 2>/dev/null
  if [[ -n $xvfb ]]; then
    kill -TERM "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
display=""
for _ in $(seq 200); do
  display=$(tr -dc 0-9 <"$work/display")
  [[ -n $display ]] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.05
done
if [[ -z $display ]]; then
  echo "on_display.sh: Xvfb did not start: $(tail -n 1 "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$display"

# The fonts that Wine ships, as a hand run of the sample (scripts/sample) has them.
# shellcheck source=../../cmake/wine-fonts.sh
source "$(dirname "$(realpath "$0")")/../../cmake/wine-fonts.sh"
use_wine_fonts "$prefix.fontconfig"

# Made once (Mono and Gecko switched off, so that making it asks for
# nothing). With no window manager on the display, Wine is told to draw the
# windows' frames itself, so that a window shows its caption, icon and title.
if [[ ! -f $prefix/system.reg ]]; then
  mkdir -p "$(dirname "$prefix")"
  rm -rf "$prefix"
  wineboot --init >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wineserver -w
  if [[ ! -f $prefix/system.reg ]]; then
    echo "on_display.sh: could not make the Wine prefix $prefix" >&2
    exit 1
  fi
fi

# Windows' console runtime writes CR LF; the output reads as a Linux program's.
wine "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
