#!/usr/bin/env bash
# Packs the packager's tree with cpack and checks the Debian packages as a distribution would take
# them: names, versions, dependencies, which package holds what, stripped binaries with their
# debug information in the -dbgsym packages; then unpacks them with dpkg-deb -x and runs
# vorad-scan and a program built against the unpacked development package. Packs once more with
# VORAD_PACKAGE_SIMULATOR=OFF, which leaves the simulator out of the tools:
# debian_packages.sh SOURCE_DIR TREE_DIR WORK_DIR VERSION
set -eu
source=$1 tree=$2 work=$3 version=$4
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
trap 'cmake -DVORAD_PACKAGE_SIMULATOR=ON "$tree" >/dev/null' EXIT
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)
full=$version-1
runtime=libvorad32-${version%%.*}

pack() { # pack FOLDER: the packages of the tree as it is configured now, in FOLDER
  (cd "$tree" && cpack -B "$1" >"$1.log" 2>&1) || { cat "$1.log"; fail "cpack"; }
}
deb() { echo "$work/$1/$2_${full}_$arch.$3"; }
field() { dpkg-deb -f "$1" "$2"; }
files() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./||; /\/$/d'; }

pack "$work/packages"
for package in $runtime libvorad32-dev vorad32-tools; do
  file=$(deb packages $package deb)
  [ -f "$file" ] || fail "no package $package: $(ls "$work/packages")"
  [ "$(field "$file" Package)" = $package ] || fail "$package: Package field"
  [ "$(field "$file" Version)" = "$full" ] || fail "$package: Version $(field "$file" Version)"
  [ -n "$(field "$file" Maintainer)" ] || fail "$package: no Maintainer"
  files "$file" | grep -qx "usr/share/doc/$package/copyright" || fail "$package: no copyright file"
done
for package in $runtime vorad32-tools; do
  [ "$(field "$(deb packages $package-dbgsym ddeb)" Depends)" = "$package (= $full)" ] ||
    fail "$package-dbgsym: Depends"
done

# Which package holds what: each file in exactly one, the link name and the headers in -dev.
files "$(deb packages $runtime deb)" >"$work/runtime.files"
files "$(deb packages libvorad32-dev deb)" >"$work/dev.files"
files "$(deb packages vorad32-tools deb)" >"$work/tools.files"
expect() { # expect LIST FILE...: every FILE is in LIST
  list=$1
  shift
  for f in "$@"; do grep -qx "$f" "$work/$list.files" || fail "$list package lacks $f"; done
}
expect runtime "usr/$libdir/libvorad32.so.0" "usr/$libdir/libvorad32.so.$version" \
  usr/share/doc/vorad32/LICENSE
expect dev "usr/$libdir/libvorad32.so" usr/include/vorad32.h "usr/$libdir/pkgconfig/vorad32.pc" \
  "usr/$libdir/cmake/vorad32/vorad32Config.cmake" "usr/$libdir/cmake/vorad32/VORAD32Config.cmake"
expect tools usr/bin/vorad-scan usr/bin/vorad-printer-sim usr/share/man/man1/vorad-scan.1 \
  usr/share/man/man1/vorad-printer-sim.1 usr/share/bash-completion/completions/vorad-scan
duplicates=$(sort "$work"/*.files | uniq -d)
[ -z "$duplicates" ] || fail "in more than one package: $duplicates"

# Dependencies: -dev and the tools on the library of the same version; the binaries on what
# they load.
depends() { field "$(deb packages "$1" deb)" Depends | tr ',' '\n' | sed 's/^ *//'; }
depends libvorad32-dev | grep -qx "$runtime (= $full)" || fail "-dev Depends: $(depends libvorad32-dev)"
depends vorad32-tools | grep -qx "$runtime (= $full)" || fail "tools Depends: $(depends vorad32-tools)"
for package in $runtime vorad32-tools; do
  for library in libc6 libstdc++6; do
    depends $package | grep -q "^$library " || fail "$package Depends lacks $library"
  done
done
dpkg-deb --ctrl-tarfile "$(deb packages $runtime deb)" | tar -xO ./shlibs >"$work/shlibs"
[ "$(cat "$work/shlibs")" = "libvorad32 ${version%%.*} $runtime (>= $full)" ] ||
  fail "shlibs: $(cat "$work/shlibs")"

root=$work/root
for package in $runtime libvorad32-dev vorad32-tools; do
  dpkg-deb -x "$(deb packages $package deb)" "$root"
done
mkdir -p "$work/debug"
for package in $runtime vorad32-tools; do
  dpkg-deb -x "$(deb packages $package-dbgsym ddeb)" "$work/debug"
done
# Stripped, and the debug information under the build-id in the -dbgsym package.
for binary in "usr/$libdir/libvorad32.so.$version" usr/bin/vorad-scan usr/bin/vorad-printer-sim; do
  objdump -h "$root/$binary" | grep -q '\.debug_info' && fail "$binary is not stripped"
  id=$(readelf -n "$root/$binary" | sed -n 's/.*Build ID: //p')
  debug=$work/debug/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [ -f "$debug" ] || fail "no debug file for $binary ($id)"
  objdump -h "$debug" | grep -q '\.debug_info' || fail "$debug holds no debug information"
done

"$root/usr/bin/vorad-scan" --version | grep -q "$version" || fail "vorad-scan --version"
grep -qx 'prefix=/usr' "$root/usr/$libdir/pkgconfig/vorad32.pc" || fail "prefix of the .pc"
export PKG_CONFIG_LIBDIR=$root/usr/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
# shellcheck disable=SC2046
cc "$source/tests/package/consumer.c" $(pkg-config --cflags --libs vorad32) -o "$work/consumer"
LD_LIBRARY_PATH=$root/usr/$libdir "$work/consumer"

# The Python module's package: on the library of the same version, for every architecture; it
# finds the unpacked library by its soname.
python=$work/packages/python3-vorad32_${full}_all.deb
[ -f "$python" ] || fail "no package python3-vorad32: $(ls "$work/packages")"
[ "$(field "$python" Architecture)" = all ] || fail "python3-vorad32: Architecture"
depends_python=$(field "$python" Depends | tr ',' '\n' | sed 's/^ *//')
for need in "$runtime (= $full)" python3; do
  grep -qx "$need" <<<"$depends_python" || fail "python3-vorad32 Depends: $depends_python"
done
files "$python" >"$work/python.files"
expect python usr/lib/python3/dist-packages/vorad32/__init__.py \
  usr/lib/python3/dist-packages/vorad32/__main__.py
duplicates=$(sort "$work"/*.files | uniq -d)
[ -z "$duplicates" ] || fail "in more than one package: $duplicates"
dpkg-deb -x "$python" "$root"
LD_LIBRARY_PATH=$root/usr/$libdir PYTHONPATH=$root/usr/lib/python3/dist-packages \
  env -u VORAD32_LIBRARY python3 -c 'import vorad32; vorad32.load_library()' ||
  fail "import vorad32 from the packages"

cmake -DVORAD_PACKAGE_SIMULATOR=OFF "$tree" >/dev/null
pack "$work/packages-without-simulator"
tools=$(deb packages-without-simulator vorad32-tools deb)
files "$tools" | grep -q vorad-printer-sim && fail "the simulator is packed with OFF"
files "$tools" | grep -qx usr/bin/vorad-scan || fail "vorad-scan is not packed with OFF"
field "$tools" Description | grep -q vorad-printer-sim && fail "the tools package still says it holds the simulator"
echo "$runtime, libvorad32-dev, vorad32-tools and python3-vorad32 $full: unpacked, vorad-scan, a consumer and the Python module ran"
