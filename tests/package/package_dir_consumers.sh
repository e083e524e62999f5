#!/usr/bin/env bash
# Builds the find_package project against the CMake package in PACKAGE_DIR (a build tree, or the
# package folder of an install), found under both of the package's names with <name>_DIR alone,
# and runs its programs, which use the library of that package; the CMake arguments configure the
# project as that library's build was (a toolchain file, a sanitizer's link flags):
# package_dir_consumers.sh SOURCE_DIR PACKAGE_DIR WORK_DIR VERSION WINE_PREFIX|- [CMAKE_ARG...]
# With a Wine prefix the programs are Windows programs, run under Wine.
set -eu
source=$1 package=$2 work=$3 version=$4 prefix=$5
shift 5
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
cmake -S "$source/tests/package/find_package" -B "$work" -G Ninja \
  "$@" -Dvorad32_DIR="$package" -DVORAD32_DIR="$package" \
  -DVORAD_EXPECTED_VERSION="$version" >"$work.log" 2>&1 || { cat "$work.log"; fail "configure"; }
cmake --build "$work" >"$work.log" 2>&1 || { cat "$work.log"; fail "build"; }
for program in consumer lower/consumer_lower upper/consumer_upper; do
  if [ "$prefix" != - ]; then
    output=$("$source/cmake/wine-run" "$prefix" "$work/$program.exe" | tr -d '\r')
  else
    output=$("$work/$program")
  fi
  [ "$output" = "started and stopped" ] || fail "$program: $output"
done
echo "find_package (vorad32, VORAD32) consumers of $package built and ran"
