#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds host.cpp with only
# the flags that pkg-config gives for vennick, and runs it against the
# installed vennick-fingerd.
#   pkgconfig.sh BUILD_DIR CXX
set -euo pipefail
build_dir=$1 cxx=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/fingerd.sh"

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >/dev/null
pc=$(find "$prefix" -name vennick.pc -path '*/pkgconfig/*')
[[ -n $pc ]] || fail "no vennick.pc installed"
# Only the installed tree is searched, not the system's own directories.
PKG_CONFIG_LIBDIR=$(dirname "$pc")
export PKG_CONFIG_LIBDIR PKG_CONFIG_PATH=
[[ $(pkg-config --modversion vennick) == "$(cat "$build_dir/vennick.version")" ]] ||
  fail "pkg-config gives version $(pkg-config --modversion vennick)"
flags=$(pkg-config --cflags --libs vennick)
# shellcheck disable=SC2086 # the flags are words
"$cxx" "$here/host.cpp" -o "$work/host" $flags || fail "host.cpp did not build with: $flags"

start_fingerd "$prefix/bin/vennick-fingerd"
"$work/host" 127.0.0.1 "$FINGERD_PORT" cosima >"$work/out" || fail "the query failed"
grep -q 'Name: Cosima Verlaine' "$work/out" || fail "unexpected answer: $(cat "$work/out")"
