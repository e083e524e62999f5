#!/usr/bin/env bash
# Installs the packager's tree (prefix /usr) into a staging folder and into a prefix of its own,
# then builds programs against each with pkg-config and one with find_package under both of the
# package's names, and runs them: install_consumers.sh SOURCE_DIR TREE_DIR WORK_DIR VERSION
set -eu
source=$1 tree=$2 work=$3 version=$4
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
root=$work/root
DESTDIR=$root cmake --install "$tree" >/dev/null

for f in usr/$libdir/libvorad32.so usr/include/vorad32.h usr/bin/vorad-scan \
         usr/bin/vorad-printer-sim usr/$libdir/pkgconfig/vorad32.pc \
         usr/$libdir/cmake/vorad32/vorad32Config.cmake \
         usr/$libdir/cmake/vorad32/vorad32ConfigVersion.cmake \
         usr/$libdir/cmake/vorad32/VORAD32Config.cmake \
         usr/$libdir/cmake/vorad32/VORAD32ConfigVersion.cmake \
         usr/share/doc/vorad32/LICENSE usr/share/man/man1/vorad-scan.1 \
         usr/share/man/man1/vorad-printer-sim.1 usr/share/bash-completion/completions/vorad-scan; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
soname=$(objdump -p "$root/usr/$libdir/libvorad32.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libvorad32.so.${version%%.*}" ] || fail "SONAME $soname"

# The file names its install's prefix; a staged tree is read through the sysroot.
grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/vorad32.pc" || fail "prefix of the staged .pc"
export PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs vorad32)
flags=${flags% }
[ "$flags" = "-I$root/usr/include -L$root/usr/$libdir -lvorad32" ] || fail "staged flags: $flags"
[ "$(pkg-config --modversion vorad32)" = "$version" ] || fail "pkg-config version"
# shellcheck disable=SC2086
cc "$source/tests/package/consumer.c" $flags -o "$work/staged-consumer"
LD_LIBRARY_PATH=$root/usr/$libdir "$work/staged-consumer"

# cmake --install --prefix: the file names that prefix and needs nothing more.
prefix=$work/prefix
cmake --install "$tree" --prefix "$prefix" >/dev/null
unset PKG_CONFIG_SYSROOT_DIR
export PKG_CONFIG_LIBDIR=$prefix/$libdir/pkgconfig
[ "$(pkg-config --variable=prefix vorad32)" = "$prefix" ] || fail "prefix of the installed .pc"
# shellcheck disable=SC2046
cc "$source/tests/package/consumer.c" $(pkg-config --cflags --libs vorad32) -o "$work/pc-consumer"
LD_LIBRARY_PATH=$(pkg-config --variable=libdir vorad32) "$work/pc-consumer"

cmake -S "$source/tests/package/find_package" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$root/usr" -DVORAD_EXPECTED_VERSION="$version" >/dev/null
cmake --build "$work/consumer" >/dev/null
for program in consumer lower/consumer_lower upper/consumer_upper; do
  LD_LIBRARY_PATH=$root/usr/$libdir "$work/consumer/$program"
done
echo "pkg-config and find_package (vorad32, VORAD32) consumers of $version built and ran"
