#!/usr/bin/env bash
# scripts/demo as a new user meets it, in a clean copy of the repository (the
# files git tracks, nothing built): it shows the demo server's answers, and
# builds the two programs it runs and what they are made of, nothing more.
#   tests/readme/demo.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "demo: $*" >&2
  exit 1
}
clone=$work/clone
mkdir "$clone"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -C "$clone" -xf -
else
  (cd "$src" && tar --exclude=./build -cf - .) | tar -C "$clone" -xf -
fi

"$clone/scripts/demo" >"$work/out" 2>&1 || { cat "$work/out" >&2; fail "scripts/demo failed"; }
grep -q '^Login: ada ' "$work/out" || { cat "$work/out" >&2; fail "no answer about ada"; }
grep -q '^cosima ' "$work/out" || { cat "$work/out" >&2; fail "no list of users"; }
# Nothing that the demo does not run: no suite, no package, no package host.
built=$(cd "$clone/build/default" && find . -type f \( -name '*_tests' -o -name '*.so' -o -name vennick-host \) | sort)
[[ -z $built ]] || fail "built what it does not run: $(echo "$built" | tr '\n' ' ')"
echo "demo: answered, with only the programs it runs built"
