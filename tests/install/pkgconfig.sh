#!/usr/bin/env bash
# Installs the build tree into a scratch prefix, builds host.cpp with only
# the flags that pkg-config gives for vennick (and the C++ standard), then
# again as a CMake project that finds the package, and runs both against the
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
# Nothing of ours at the top of include/ but the component's own directory.
[[ $(cd "$prefix/include" && ls) == vennick ]] || fail "include/ holds: $(cd "$prefix/include" && ls | tr '\n' ' ')"
# The include directory and nothing else: no -std= (the program's build
# chooses its standard, C++20 or later, as the README says), and a path as
# written, which pkg-config can tell from the system's own.
cflags=$(pkg-config --cflags vennick)
[[ ${cflags%% } == "-I$prefix/include" ]] || fail "pkg-config --cflags gives: $cflags"
flags=$(pkg-config --cflags --libs vennick)
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++20 "$here/host.cpp" -o "$work/host" $flags || fail "host.cpp did not build with: $flags"

start_fingerd "$prefix/bin/vennick-fingerd"
"$work/host" 127.0.0.1 "$FINGERD_PORT" cosima >"$work/out" || fail "the query failed"
grep -q 'Name: Cosima Verlaine' "$work/out" || fail "unexpected answer: $(cat "$work/out")"

# The same program through the CMake package, which carries the standard.
cmake -S "$here/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "find_package(vennick) failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "the CMake build failed"; }
"$work/consumer/host" 127.0.0.1 "$FINGERD_PORT" cosima | grep -q 'Name: Cosima Verlaine' || fail "the CMake-built host"
