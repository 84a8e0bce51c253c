#!/usr/bin/env bash
# Makes the zip of the Windows build with CPack, unpacks it into a scratch
# directory and runs what it holds there under Wine: the client's version and
# usage, and the package host on a component package beside its class
# library; then builds a program of another project against it.
#   zip.sh SOURCE_DIR BUILD_DIR OBJDUMP EMULATOR...
set -euo pipefail
source_dir=$1
build_dir=$2
objdump=$3
shift 3
run=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "zip.sh: $*" >&2
  exit 1
}

cpack --config "$build_dir/CPackConfig.cmake" -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(cat "$build_dir/vennick.version")
zip=$work/out/vennick-$version-win32.zip
[[ -f $zip ]] || fail "no vennick-$version-win32.zip made"
unzip -q "$zip" -d "$work/root"
top=$work/root/vennick-$version-win32

# The programs with the class-library packages beside the component packages,
# where Windows finds the DLLs that a package needs.
want="vcl30.dll vcl40.dll vcl50.dll vennick-host.exe vennick-sample.exe vennick.exe vennickpkg3.dll vennickpkg4.dll"
want+=" vennickpkg5.dll"
got=$(cd "$top/bin" && ls | sort | tr '\n' ' ')
[[ $got == "$want " ]] || fail "bin/ holds: $got"
for f in include/vennick/vennick.h lib/libvennick.a lib/cmake/vennick/vennickConfig.cmake share/doc/vennick/copyright; do
  [[ -e $top/$f ]] || fail "$f is not in the zip"
done

# What a Windows user reads first, with Windows' line ends: every line ends
# in CR LF. The licence is named by its SPDX identifier.
for f in README.txt LICENSE.txt; do
  [[ -s $top/$f ]] || fail "$f is not at the top of the zip"
  if grep -q $'[^\r]$' "$top/$f" || grep -q $'^$' "$top/$f"; then fail "$f has lines that do not end in CR LF"; fi
done
grep -q 'SPDX-License-Identifier: MIT' "$top/README.txt" || fail "README.txt names no SPDX licence"
grep -q '^MIT License' "$top/LICENSE.txt" || fail "LICENSE.txt is not the MIT licence"

# Nothing but Windows' own DLLs and the class-library packages: the runtime
# is linked in.
for f in "$top"/bin/*; do
  for dll in $("$objdump" -p "$f" | sed -n 's/^\tDLL Name: //p' | tr '[:upper:]' '[:lower:]'); do
    case $dll in
      kernel32.dll | user32.dll | gdi32.dll | comctl32.dll | wsock32.dll | msvcrt.dll | vcl[345]0.dll) ;;
      *) fail "$(basename "$f") needs $dll" ;;
    esac
  done
done

# Run from the unpacked tree, from another directory.
cd "$work"
[[ $("${run[@]}" "$top/bin/vennick.exe" --version) == "vennick $version" ]] || fail "vennick.exe --version"
for v in 3 4 5; do
  out=$("${run[@]}" "$top/bin/vennick-host.exe" palette "$top/bin/vennickpkg$v.dll") || fail "palette of vennickpkg$v"
  [[ $out == "Tinkerly: TVennick" ]] || fail "palette of vennickpkg$v: $out"
done
"${run[@]}" "$top/bin/vennick-host.exe" info "$top/bin/vennickpkg5.dll" | grep -q '^description: TVennick$' ||
  fail "the unpacked package's resources"

# The usage as a Windows program gives it, on "/?".
usage=$("${run[@]}" "$top/bin/vennick.exe" /?) || fail "vennick.exe /? failed"
[[ $usage == *--help* ]] || fail "vennick.exe /? printed: $usage"

# Another project finds the CMake package in the unpacked zip with the
# project's toolchain file, builds a host program against it and runs it:
# nothing listens on port 1 of the loopback, so its query ends in the
# component's box.
cmake -S "$source_dir/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-i686.cmake" -DCMAKE_PREFIX_PATH="$top" \
  >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "find_package(vennick) in the zip failed"; }
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log" >&2; fail "the host did not build"; }
status=0
box=$("${run[@]}" "$work/consumer/host.exe" 127.0.0.1 1 ada 2>&1) || status=$?
[[ $status == 1 && $box == *"box: ERROR 10061 while connecting [CONNECT]."* ]] ||
  fail "the host built against the zip: status $status, $box"

# The shipped Windows example, copied out of the tree, built as the README
# says against the unpacked zip: its own CMake list with the toolchain file,
# and the compiler with the zip's pkg-config flags alone. Under Wine, with no
# display, a box returns at once: the refused query ends with status 1.
mkdir "$work/examples"
cp "$source_dir/examples/CMakeLists.txt" "$source_dir/examples/linux_host.cpp" "$source_dir/examples/windows_host.cpp" \
  "$work/examples/"
cmake -S "$work/examples" -B "$work/examples-build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/mingw-w64-i686.cmake" -DCMAKE_PREFIX_PATH="$top" \
  >"$work/examples.log" 2>&1 || { cat "$work/examples.log" >&2; fail "examples/ did not configure against the zip"; }
cmake --build "$work/examples-build" >>"$work/examples.log" 2>&1 ||
  { cat "$work/examples.log" >&2; fail "examples/ did not build against the zip"; }
pc=$(find "$top" -name vennick.pc -path '*/pkgconfig/*')
[[ -n $pc ]] || fail "no vennick.pc in the zip"
flags=$(PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_PATH='' pkg-config --cflags --libs vennick) ||
  fail "pkg-config cannot read the zip's vennick.pc"
# shellcheck disable=SC2086 # the flags are words
i686-w64-mingw32-g++-posix -std=c++20 -static -mwindows "$work/examples/windows_host.cpp" \
  -o "$work/example-pc.exe" $flags >"$work/example-pc.log" 2>&1 ||
  { cat "$work/example-pc.log" >&2; fail "examples/windows_host.cpp did not link with: $flags"; }
for example in "$work/examples-build/vennick-example-windows.exe" "$work/example-pc.exe"; do
  status=0
  "${run[@]}" "$example" 127.0.0.1 ada 1 >/dev/null 2>&1 || status=$?
  [[ $status == 1 ]] || fail "$(basename "$example") built against the zip: status $status"
done
