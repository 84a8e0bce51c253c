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

# The shipped examples, copied out of the tree as a developer copies them and
# built as the README says: the Linux host with pkg-config's flags, and the
# examples' own CMake list against the installed package. Each asks the
# server and prints its answer, its events on standard error.
mkdir "$work/examples"
cp "$here/../../examples/CMakeLists.txt" "$here/../../examples/linux_host.cpp" "$here/../../examples/windows_host.cpp" \
  "$work/examples/"
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++20 "$work/examples/linux_host.cpp" -o "$work/example-pc" $flags ||
  fail "examples/linux_host.cpp did not build with: $flags"
cmake -S "$work/examples" -B "$work/examples-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  >"$work/examples.log" 2>&1 || { cat "$work/examples.log" >&2; fail "examples/CMakeLists.txt did not configure"; }
cmake --build "$work/examples-build" >>"$work/examples.log" 2>&1 ||
  { cat "$work/examples.log" >&2; fail "examples/ did not build"; }
for example in "$work/example-pc" "$work/examples-build/vennick-example-linux"; do
  "$example" 127.0.0.1 cosima "$FINGERD_PORT" >"$work/out" 2>"$work/err" || fail "$example: the query failed"
  grep -q 'Name: Cosima Verlaine' "$work/out" || fail "$example: unexpected answer: $(cat "$work/out")"
  [[ $(head -n 1 "$work/err") == "event: OnFingerCall" && $(tail -n 1 "$work/err") == "event: OnFingered" ]] ||
    fail "$example: unexpected events: $(cat "$work/err")"
done
