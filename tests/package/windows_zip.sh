#!/usr/bin/env bash
# Packs the Windows build with cpack and checks the zip: the DLL, import library, .def, header,
# CMake package, vorad-scan.exe and README.txt (Windows line ends, the CMake line, vorad-scan's
# options as it prints them), the binaries stripped, each with its debug information in a .debug
# file beside it that its debug link names. Then builds a MinGW program with
# find_package(vorad32) and find_package(VORAD32) against the unpacked zip, given as a root of
# the toolchain's and as <name>_DIR, and the examples, and runs the programs under Wine, where
# they load the DLL and start and stop the library, and the zip's vorad-scan.exe --version:
# windows_zip.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION WINE_PREFIX
set -eu
source=$1 build=$2 work=$3 version=$4 prefix=$5
fail() { echo "FAILED: $*"; exit 1; }
objdump=i686-w64-mingw32-objdump
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
zip=$work/packages/vorad32-$version-win32.zip
[ -f "$zip" ] || fail "no zip: $(ls "$work/packages")"
(cd "$work" && cmake -E tar xf "$zip")
root=$work/vorad32-$version-win32

for f in bin/VORAD32.dll bin/VORAD32.dll.debug lib/VORAD32.lib lib/VORAD32.def \
         include/vorad32.h bin/vorad-scan.exe bin/vorad-scan.exe.debug \
         lib/cmake/vorad32/vorad32Config.cmake lib/cmake/vorad32/VORAD32Config.cmake \
         share/doc/vorad32/LICENSE README.txt; do
  [ -f "$root/$f" ] || fail "not in the zip: $f"
done
for binary in VORAD32.dll vorad-scan.exe; do
  sections=$($objdump -h "$root/bin/$binary")
  grep -q '\.debug_' <<<"$sections" && fail "$binary is not stripped"
  grep -q '\.gnu_debuglink' <<<"$sections" || fail "$binary has no debug link"
  i686-w64-mingw32-objcopy --dump-section .gnu_debuglink="$work/link" "$root/bin/$binary" \
    "$work/copy"
  [ "$(tr '\0' '\n' <"$work/link" | head -n 1)" = "$binary.debug" ] ||
    fail "the debug link of $binary does not name $binary.debug"
  $objdump -h "$root/bin/$binary.debug" | grep -q '\.debug_info' ||
    fail "$binary.debug holds no debug information"
  size=$(stat -c %s "$root/bin/$binary")
  echo "$binary: $size bytes, its debug information $(stat -c %s "$root/bin/$binary.debug") bytes"
done

readme=$root/README.txt
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l <"$readme")" ] ||
  fail "README.txt has lines without CR LF"
grep -qF -- "-DVORAD32_DIR=C:/path/to/vorad32-$version-win32/lib/cmake/vorad32" "$readme" ||
  fail "README.txt does not name VORAD32_DIR"
"$source/cmake/wine-run" "$prefix" "$root/bin/vorad-scan.exe" --help | tr -d '\r' >"$work/help"
[ -s "$work/help" ] || fail "vorad-scan.exe --help printed nothing"
while IFS= read -r line; do
  tr -d '\r' <"$readme" | grep -qxF -- "$line" || fail "README.txt lacks the option line: $line"
done <"$work/help"

# A MinGW host, cross-compiled as a Windows developer's CMake project would be built.
toolchain=$source/cmake/i686-w64-mingw32.cmake
cmake -S "$source/tests/package/find_package" -B "$work/consumer" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$root" \
  -DVORAD_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/consumer" >/dev/null
cmake -S "$source/examples" -B "$work/examples" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_FIND_ROOT_PATH="$root" >/dev/null
cmake --build "$work/examples" >/dev/null
for program in consumer lower/consumer_lower upper/consumer_upper; do
  [ -f "$work/consumer/$(dirname $program)/VORAD32.dll" ] || fail "VORAD32.dll not beside $program"
  output=$("$source/cmake/wine-run" "$prefix" "$work/consumer/$program.exe" | tr -d '\r')
  [ "$output" = "started and stopped" ] || fail "$program under Wine: $output"
done
# A toolchain whose root path holds only the MinGW tree finds the package by <name>_DIR.
"$source/tests/package/package_dir_consumers.sh" "$source" "$root/lib/cmake/vorad32" \
  "$work/dir-consumer" "$version" "$prefix" -DCMAKE_TOOLCHAIN_FILE="$toolchain"
output=$("$source/cmake/wine-run" "$prefix" "$root/bin/vorad-scan.exe" --version | tr -d '\r')
grep -q "$version" <<<"$output" || fail "vorad-scan.exe --version: $output"
echo "MinGW hosts of the zip's package built; they started and stopped the DLL under Wine"
