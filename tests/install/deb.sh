#!/usr/bin/env bash
# Makes the Debian packages from the build tree (vennick, vennick-fingerd,
# libvennick-dev), checks them with lintian, installs them together and
# removes them again with dpkg in a scratch root of their own (the system's
# own packages are left alone; apt is asked only whether it could install
# them), and runs what they installed there: the client's version, a query
# against the installed demo server, and the package host on an installed
# component package.
#   deb.sh BUILD_DIR
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$here/fingerd.sh"

cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
version=$(cat "$build_dir/vennick.version")
declare -A deb
for p in vennick vennick-fingerd libvennick-dev; do
  deb[$p]=$work/out/${p}_${version}_amd64.deb
  [[ -f ${deb[$p]} ]] || fail "no ${p}_${version}_amd64.deb made: $(ls "$work/out")"
done
[[ $(find "$work/out" -maxdepth 1 -name '*.deb' | wc -l) == 3 ]] || fail "other packages made: $(ls "$work/out")"

for p in "${!deb[@]}"; do
  f=${deb[$p]}
  [[ $(dpkg-deb -f "$f" Package) == "$p" ]] || fail "$p: package name $(dpkg-deb -f "$f" Package)"
  [[ $(dpkg-deb -f "$f" Version) == "$version" ]] || fail "$p: version $(dpkg-deb -f "$f" Version)"
  [[ $(dpkg-deb -f "$f" Maintainer) == *'<'*'@'*'>' ]] || fail "$p: maintainer field"
  [[ $(dpkg-deb -f "$f" Depends) == *libc6* ]] || fail "$p: no dependencies found: $(dpkg-deb -f "$f" Depends)"
  if dpkg-deb -c "$f" | awk '{print $6}' | grep -v '^\./usr/' | grep -v '^\./$'; then
    fail "$p: files outside /usr"
  fi
  dpkg-deb -c "$f" | awk '{print $6}' | grep -qx "./usr/share/doc/$p/copyright" || fail "$p: no copyright file"
done

# Each package's summary (what dpkg -l and apt show give) is its own, and its
# long description goes on from there without saying it again.
declare -A summary=(
  [vennick]="finger(1)-style client built on a Finger query component"
  [vennick-fingerd]="demo Finger (RFC 1288) server answering about fictional users"
  [libvennick-dev]="Finger query component for C++ programs (development files)"
)
for p in "${!deb[@]}"; do
  description=$(dpkg-deb -f "${deb[$p]}" Description)
  [[ $(head -1 <<<"$description") == "${summary[$p]}" ]] || fail "$p: summary: $(head -1 <<<"$description")"
  [[ $(sed -n '2{s/^ //;p}' <<<"$description") != "${summary[$p]}" ]] || fail "$p: the summary twice"
done

# What each package holds, by its main files.
contents() { dpkg-deb -c "${deb[$1]}" | awk '{print $6}' | sed 's|^\./|/|'; }
expect_in() {
  local p=$1
  shift
  for f in "$@"; do contents "$p" | grep -qx -- "$f" || fail "$p does not hold $f"; done
}
expect_in vennick /usr/bin/vennick /usr/share/man/man1/vennick.1.gz
expect_in vennick-fingerd /usr/bin/vennick-fingerd /usr/share/man/man8/vennick-fingerd.8.gz /usr/share/vennick/users
expect_in libvennick-dev /usr/bin/vennick-host /usr/share/man/man1/vennick-host.1.gz /usr/include/vennick/vennick.h /usr/include/vennick/platform/forms.h \
  /usr/lib/x86_64-linux-gnu/pkgconfig/vennick.pc /usr/lib/x86_64-linux-gnu/cmake/vennick/vennickConfig.cmake \
  /usr/lib/x86_64-linux-gnu/libvennick.a /usr/lib/x86_64-linux-gnu/vennick/vennickpkg5.so
contents vennick | grep -q fingerd && fail "the client's package holds the demo server's files"
if [[ -n $(find "$here/../../apps/fingerd" -name '*.socket' 2>/dev/null) ]]; then
  contents vennick-fingerd | grep -q '^/usr/lib/systemd/system/.*\.socket$' || fail "vennick-fingerd has no socket unit"
fi

# No warning at all, and none of the hardening and stripping tags below it.
lintian -I --pedantic --fail-on warning "${deb[@]}" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log" >&2; fail "lintian reports warnings or errors"; }
if grep -E 'hardening-no-bindnow|hardening-no-fortify-functions|binary-has-unneeded-section|unstripped-static-library' \
  "$work/lintian.log"; then
  fail "lintian: the builds are not hardened or not stripped as Debian's are"
fi

# apt would take them as they are (their dependencies are the system's).
apt-get install --simulate --no-download "${deb[@]}" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get cannot install the packages"; }

# Installed into a root of their own with a package database of its own,
# then removed: nothing of theirs is left.
root=$work/root
mkdir -p "$root" "$work/dpkg/updates" "$work/dpkg/info"
: >"$work/dpkg/status"
# dpkg looks for the system's own tools (ldconfig, start-stop-daemon) on the
# PATH, which for a user other than root has no sbin folder on Debian.
dpkg_here=(env PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin" dpkg --instdir="$root" --admindir="$work/dpkg"
  --force-depends --force-not-root --force-script-chrootless --log=/dev/null)
"${dpkg_here[@]}" --install "${deb[@]}" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg --install"; }

[[ $("$root/usr/bin/vennick" --version) == "vennick $version" ]] || fail "vennick --version"
start_fingerd "$root/usr/bin/vennick-fingerd"
"$root/usr/bin/vennick" -p "$FINGERD_PORT" -l cosima@127.0.0.1 >"$work/answer" || fail "the query failed"
grep -q 'Name: Cosima Verlaine' "$work/answer" || fail "unexpected answer: $(cat "$work/answer")"
# As its socket unit starts it: one query on standard input and output.
if grep -q -- '--inetd' "$root/usr/lib/systemd/system/"*.service 2>/dev/null; then
  printf 'cosima\r\n' | "$root/usr/bin/vennick-fingerd" --inetd | grep -q 'Name: Cosima Verlaine' ||
    fail "the installed vennick-fingerd --inetd"
fi
pkg=$(find "$root/usr/lib" -name vennickpkg5.so)
[[ $("$root/usr/bin/vennick-host" palette "$pkg") == "Tinkerly: TVennick" ]] || fail "the installed package"
"$root/usr/bin/vennick-host" info "$pkg" | grep -q '^description: TVennick$' || fail "the installed package's resources"

"${dpkg_here[@]}" --purge vennick vennick-fingerd libvennick-dev >>"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --purge"; }
left=$(find "$root" -type f)
[[ -z $left ]] || fail "left behind after removal: $left"
