#!/usr/bin/env bash
# Installs VORAD32 as a Debian package would (prefix /usr, multiarch library folder) into a
# staging folder, then builds a program against it with pkg-config and one with find_package,
# and runs both: install_consumers.sh SOURCE_DIR WORK_DIR VERSION
set -eu
source=$1 work=$2 version=$3
multiarch=lib/x86_64-linux-gnu
rm -rf "$work"
mkdir -p "$work"
root=$work/root
cmake -S "$source" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR=$multiarch \
  -DVORAD_BUILD_TESTS=OFF -DVORAD_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$work/build" >/dev/null
DESTDIR=$root cmake --install "$work/build" >/dev/null

for f in usr/$multiarch/libvorad32.so usr/include/vorad32.h usr/bin/vorad-scan \
         usr/$multiarch/pkgconfig/vorad32.pc usr/$multiarch/cmake/vorad32/vorad32Config.cmake \
         usr/share/doc/vorad32/LICENSE usr/share/man/man1/vorad-scan.1 \
         usr/share/man/man1/vorad-printer-sim.1 usr/share/bash-completion/completions/vorad-scan; do
  [ -e "$root/$f" ] || { echo "FAILED: not installed: $f"; exit 1; }
done
soname=$(objdump -p "$root/usr/$multiarch/libvorad32.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libvorad32.so.${version%%.*}" ] || { echo "FAILED: SONAME $soname"; exit 1; }

# pkg-config finds the staged tree from the file's own place.
export PKG_CONFIG_PATH=$root/usr/$multiarch/pkgconfig
libdir=$(pkg-config --variable=libdir vorad32)
[ "$(cd "$libdir" && pwd)" = "$(cd "$root/usr/$multiarch" && pwd)" ] ||
  { echo "FAILED: pkg-config libdir $libdir"; exit 1; }
[ "$(pkg-config --modversion vorad32)" = "$version" ] || { echo "FAILED: pkg-config version"; exit 1; }
# shellcheck disable=SC2046
cc "$source/tests/package/consumer.c" $(pkg-config --cflags --libs vorad32) -o "$work/pc-consumer"
LD_LIBRARY_PATH=$libdir "$work/pc-consumer"

cmake -S "$source/tests/package/find_package" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DVORAD_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH=$root/usr/$multiarch "$work/consumer/consumer"
echo "pkg-config and find_package consumers of $version built and ran"
