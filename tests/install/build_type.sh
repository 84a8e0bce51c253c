#!/usr/bin/env bash
# Configures and builds the tree as someone building a release or a
# distribution would: a build type and compiler flags of their own, none of
# the presets' settings. Warnings may be printed; the build must not fail.
#   build_type.sh SOURCE_DIR BINARY_DIR GENERATOR BUILD_TYPE [CXXFLAGS]
set -euo pipefail
source_dir=$1 binary_dir=$2 generator=$3 build_type=$4
export CXXFLAGS=${5:-}

rm -rf "$binary_dir"
cmake -S "$source_dir" -B "$binary_dir" -G "$generator" -DCMAKE_BUILD_TYPE="$build_type" \
  -DVENNICK_TESTS=OFF -DVENNICK_BENCH=OFF >/dev/null
cmake --build "$binary_dir" -j 4 >"$binary_dir/build.log" 2>&1 || {
  grep -E 'error|FAILED' "$binary_dir/build.log" | head -20
  echo "build_type: the $build_type build failed (CXXFLAGS=$CXXFLAGS); the log is $binary_dir/build.log" >&2
  exit 1
}
"$binary_dir/bin/vennick" --version >/dev/null
rm -rf "$binary_dir"
