#!/usr/bin/env bash
# Makes the zip of the Windows build with CPack, unpacks it into a scratch
# directory and runs what it holds there under Wine: the client's version,
# and the package host on a component package beside its class library.
#   zip.sh BUILD_DIR OBJDUMP EMULATOR...
set -euo pipefail
build_dir=$1
objdump=$2
shift 2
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
want="vcl30.dll vcl40.dll vcl50.dll vennick-host.exe vennick.exe vennickpkg3.dll vennickpkg4.dll vennickpkg5.dll"
got=$(cd "$top/bin" && ls | sort | tr '\n' ' ')
[[ $got == "$want " ]] || fail "bin/ holds: $got"
for f in include/vennick/vennick.h lib/libvennick.a lib/cmake/vennick/vennickConfig.cmake share/doc/vennick/copyright; do
  [[ -e $top/$f ]] || fail "$f is not in the zip"
done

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
