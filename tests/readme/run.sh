#!/usr/bin/env bash
# The README as a new user meets it: its commands, run as written in a clean
# copy of the repository (the files git tracks, nothing built), one after
# another in one shell, from the top of the copy.
#
# A command is a line that starts with "$ " in a block fenced as ```console;
# the lines after it, up to the next command or the end of the block, are what
# it must print (standard output and standard error together), where a line
# "..." stands for any lines. A command must end with status 0, or with the
# status N that its comment names ("# ... exit N"). A block of any other kind
# is an illustration, and must hold no "$ " line.
#
# It runs in a private network namespace, so that the demo server's fixed
# port and port 79 are its own, as an ordinary user; where no namespace can
# be made it is skipped (77).
# After a command that it sends to the background, it waits until something
# listens in the namespace, as a person would wait for a server to start.
#   tests/readme/run.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd)

if [[ -z ${VENNICK_README_NAMESPACE-} ]]; then
  if ! unshare -rn true 2>/dev/null; then
    echo "readme: skipped: no private network namespace can be made here" >&2
    exit 77
  fi
  exec unshare -rn env VENNICK_README_NAMESPACE=1 "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir "$clone"
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  (cd "$src" && git ls-files -z | tar --null -T - -cf -) | tar -C "$clone" -xf -
else
  (cd "$src" && tar --exclude=./build -cf - .) | tar -C "$clone" -xf -
fi

# The copy as git sees it, so that what the commands leave in it shows.
git -c safe.directory='*' -C "$clone" init -q
git -c safe.directory='*' -C "$clone" add -A
git -c safe.directory='*' -c user.name=readme -c user.email=readme@localhost -c commit.gpgsign=false -C "$clone" \
  commit -q --no-verify -m "the copy"

# The README taken apart: commands, what each must print, its status.
commands=()
expected=()
statuses=()
problems=""
kind=""
number=0
while IFS= read -r line || [[ -n $line ]]; do
  number=$((number + 1))
  if [[ $line =~ ^\`\`\` ]]; then
    if [[ -z $kind ]]; then
      kind=${line#\`\`\`}
      [[ -n $kind ]] || kind=plain
    else
      kind=""
    fi
    continue
  fi
  [[ -n $kind ]] || continue
  if [[ $kind != console ]]; then
    [[ $line == '$ '* ]] && problems+="README.md:$number: a command in a block that is not run (\`\`\`$kind): $line"$'\n'
    continue
  fi
  if [[ $line == '$ '* ]]; then
    command=${line#'$ '}
    commands+=("$command")
    expected+=("")
    status=0
    [[ $command =~ \#.*exit\ ([0-9]+) ]] && status=${BASH_REMATCH[1]}
    statuses+=("$status")
  elif ((${#commands[@]})); then
    expected[-1]+="$line"$'\n'
  else
    problems+="README.md:$number: output before any command"$'\n'
  fi
done <"$clone/README.md"
if [[ -n $problems ]]; then
  printf '%s' "$problems" >&2
  exit 1
fi
((${#commands[@]})) || {
  echo "readme: no command found" >&2
  exit 1
}

# What was printed against what the README shows: "..." is any lines.
matches() {
  local actual=$1 shown=$2 pattern="" part
  while IFS= read -r part; do
    if [[ $part == ... ]]; then
      pattern+='*'
    else
      part=${part//\\/\\\\}
      part=${part//\*/\\*}
      part=${part//\?/\\?}
      part=${part//\[/\\[}
      pattern+="$part"$'\n'
    fi
  done <<<"${shown%$'\n'}"
  [[ -z $shown ]] && pattern=""
  # shellcheck disable=SC2053
  [[ $actual == $pattern ]]
}

listening() { awk 'NR > 1 && $4 == "0A" { found = 1 } END { exit !found }' /proc/net/tcp; }

# One shell for all, so that cd, export and background jobs carry over; each
# command's output goes to a file of its own.
out=$work/out
mkdir "$out"
script=$work/readme.sh
{
  echo "cd $(printf %q "$clone")"
  echo "$(declare -f listening)"
  for i in "${!commands[@]}"; do
    printf '{ %s\n} >%q 2>&1 </dev/null\n' "${commands[i]}" "$out/$i.out"
    echo "echo \$? >$(printf %q "$out/$i.status")"
    if [[ ${commands[i]%%#*} =~ [^\&]\&[[:space:]]*$ ]]; then
      echo "for _ in \$(seq 200); do listening && break; sleep 0.05; done"
      echo "echo 0 >$(printf %q "$out/$i.status")"
    fi
  done
  # Whatever the README left running is stopped.
  echo 'kill $(jobs -p) 2>/dev/null; wait'
} >"$script"
# As an ordinary user, as the README's reader is: in the namespace we are
# root, and the demo server, started as root, would give up root for a user
# that this namespace does not have.
unshare -U --map-user=1000 --map-group=1000 bash "$script" >"$work/shell.out" 2>&1 || true

failed=0
for i in "${!commands[@]}"; do
  actual=$(cat "$out/$i.out" 2>/dev/null; echo x)
  actual=${actual%x}
  status=$(cat "$out/$i.status" 2>/dev/null || echo "not run")
  if [[ $status != "${statuses[i]}" ]] || ! matches "$actual" "${expected[i]}"; then
    failed=1
    {
      echo "readme: \$ ${commands[i]}"
      echo "  status ${status}, the README expects ${statuses[i]}"
      echo "  the README shows:"
      printf '%s' "${expected[i]}" | sed 's/^/    | /'
      echo "  printed:"
      printf '%s' "$actual" | sed 's/^/    | /'
    } >&2
  fi
done
# The commands leave the clone as they found it: what they write lies in
# build/ (which .gitignore names) or outside.
left=$(git -c safe.directory='*' -C "$clone" status --porcelain --untracked-files=all)
if [[ -n $left ]]; then
  failed=1
  echo "readme: the commands left in the clone:" >&2
  printf '%s\n' "$left" | sed 's/^/    | /' >&2
fi
if ((failed)); then
  exit 1
fi
echo "readme: ${#commands[@]} commands ran as shown"
