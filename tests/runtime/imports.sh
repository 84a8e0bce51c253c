#!/usr/bin/env bash
# The image of a program built with run-time packages: it defines none of the
# component's code and none of the class library's, and it imports what it
# calls of the component from the package, under the names the package
# publishes.
#
#   imports.sh elf|pe PROGRAM PACKAGE CLASSLIBRARY IMPORTS NM OBJDUMP
#
# IMPORTS is the list that renamed the program's references: one line per
# routine of the component, its compiler's name and its published name.
set -euo pipefail
format=$1 program=$2 package=$3 classlib=$4 imports=$5 nm=$6 objdump=$7
status=0
fail() {
  echo "FAIL: $*" >&2
  status=1
}

defined=$("$nm" --defined-only "$program" | awk '{print $NF}')
# Every symbol of the component's code must be absent from the image's own
# definitions: by the compiler's name, and on ELF by the published one too (a
# PE image holds, under that name, the import library's jump into the
# package's import slot).
while read -r own published; do
  names=("$own")
  [[ $format == elf ]] && names+=("$published")
  for name in "${names[@]}"; do
    if grep -qxF -- "$name" <<<"$defined"; then fail "$program defines $name"; fi
  done
done <"$imports"
# Nor is the class library linked in: the hook the program sets comes from the
# class-library package, and with it the box and the component base.
shown=$("$nm" -C --defined-only "$program")
if grep -qE ' (TComponent::TComponent|ShowMessage)\(' <<<"$shown"; then
  fail "$program has the class library linked in"
fi

# What the program calls, the constructor and FingerIt, it imports from the
# package by the published names (ELF spells the toolchain's "@" as "$",
# neither of these holds one).
wanted=('_V7Vennick8TVennick6Create$p10TComponent' '_V7Vennick8TVennick8FingerIt$v')
if [[ $format == elf ]]; then
  needed=$("$objdump" -p "$program" | awk '$1 == "NEEDED" {print $2}')
  for lib in "$package.so" "$classlib.so"; do
    grep -qxF "$lib" <<<"$needed" || fail "$program does not need $lib"
  done
  undefined=$("$nm" -D --undefined-only "$program" | awk '{print $NF}')
  for name in "${wanted[@]}"; do
    grep -qxF -- "$name" <<<"$undefined" || fail "$program does not import $name"
  done
  grep -qF ' SetShowMessageHook(' <<<"$("$nm" -D -C --undefined-only "$program")" ||
    fail "$program does not import the class library's SetShowMessageHook"
else
  table=$("$objdump" -p "$program")
  # The names listed under one DLL's entry of the import table.
  imported_from() {
    awk -v dll="$1" '
      /DLL Name:/ { inside = ($3 == dll); next }
      inside && NF == 0 { inside = 0 }
      inside && $1 ~ /^[0-9a-f]+$/ && NF >= 3 { print $3 }' <<<"$table"
  }
  listed=$(imported_from "$package.dll")
  for name in "${wanted[@]}"; do
    grep -qxF -- "$name" <<<"$listed" || fail "$program does not import $name from $package.dll"
  done
  grep -qF SetShowMessageHook <<<"$(imported_from "$classlib.dll")" ||
    fail "$program does not import the class library's SetShowMessageHook from $classlib.dll"
fi
[[ $status == 0 ]] && echo "$program imports the component from $package"
exit $status
