#!/usr/bin/env bash
# Makes the Debian package from the build tree, checks it with lintian,
# unpacks it into a scratch root and runs what it installed there: the
# client's version, a query against the installed demo server, and the
# package host on an installed component package.
#   deb.sh BUILD_DIR
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/fingerd.sh"

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(echo "$work"/out/vennick_*.deb)
[[ -f $deb ]] || fail "no .deb made"

version=$(cat "$build_dir/vennick.version")
[[ $(dpkg-deb -f "$deb" Package) == vennick ]] || fail "package name"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "package version $(dpkg-deb -f "$deb" Version)"
[[ $(dpkg-deb -f "$deb" Maintainer) == *'<'*'@'*'>' ]] || fail "maintainer field"
[[ $(dpkg-deb -f "$deb" Depends) == *libc6* ]] || fail "no dependencies found: $(dpkg-deb -f "$deb" Depends)"
if dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$'; then
  fail "files outside /usr"
fi

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/vennick usr/bin/vennick-fingerd usr/bin/vennick-host usr/include/vennick/vennick.h \
  usr/share/vennick/users usr/share/doc/vennick/copyright; do
  [[ -e $root/$f ]] || fail "$f is not in the package"
done
[[ $("$root/usr/bin/vennick" --version) == "vennick $version" ]] || fail "vennick --version"

start_fingerd "$root/usr/bin/vennick-fingerd"
"$root/usr/bin/vennick" -p "$FINGERD_PORT" -l cosima@127.0.0.1 >"$work/answer" || fail "the query failed"
grep -q 'Name: Cosima Verlaine' "$work/answer" || fail "unexpected answer: $(cat "$work/answer")"

pkg=$(find "$root/usr/lib" -name vennickpkg5.so)
[[ $("$root/usr/bin/vennick-host" palette "$pkg") == "Tinkerly: TVennick" ]] || fail "the installed package"
"$root/usr/bin/vennick-host" info "$pkg" | grep -q '^description: TVennick$' || fail "the installed package's resources"
