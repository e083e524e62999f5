#!/usr/bin/env bash
# Packs the packager's tree with cpack and checks the Debian packages as a distribution would take
# them: names, versions, fields, dependencies, which package holds what, each package's doc folder,
# the library's shlibs, symbols and ldconfig trigger in place of maintainer scripts, stripped
# binaries with their debug information in the -dbgsym packages; installs and removes them with
# dpkg in a database of their own (as root), unpacks them with dpkg-deb -x and runs vorad-scan and
# a program built against the unpacked development package. Packs once more with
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
# Packs of one version for several architectures carry the same shared files: compared below
# between the two packs of this test.
export SOURCE_DATE_EPOCH=1700000000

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
  field "$file" Maintainer | grep -Eqx '[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>' ||
    fail "$package: Maintainer '$(field "$file" Maintainer)' is not 'name <address>'"
  [ -n "$(field "$file" Homepage)" ] || fail "$package: no Homepage"
  for doc in copyright changelog.Debian.gz changelog.gz; do
    files "$file" | grep -qx "usr/share/doc/$package/$doc" || fail "$package: no $doc"
  done
  others=$(files "$file" | grep '^usr/share/doc/' | grep -v "^usr/share/doc/$package/") &&
    fail "$package: doc files outside its doc folder: $others"
  dpkg-deb --fsys-tarfile "$file" | tar -xO "./usr/share/doc/$package/copyright" | head -n 1 |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package: the copyright file is not machine-readable"
  scripts=$(dpkg-deb --ctrl-tarfile "$file" | tar -t | grep -E 'inst$|rm$') &&
    fail "$package: maintainer scripts $scripts"
done
for package_arch in "$runtime same" "libvorad32-dev same" "vorad32-tools foreign"; do
  set -- $package_arch
  [ "$(field "$(deb packages $1 deb)" Multi-Arch)" = "$2" ] || fail "$1: Multi-Arch is not $2"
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
expect runtime "usr/$libdir/libvorad32.so.0" "usr/$libdir/libvorad32.so.$version"
expect dev "usr/$libdir/libvorad32.so" usr/include/vorad32.h "usr/$libdir/pkgconfig/vorad32.pc" \
  "usr/$libdir/cmake/vorad32/vorad32Config.cmake" "usr/$libdir/cmake/vorad32/VORAD32Config.cmake"
expect tools usr/bin/vorad-scan usr/bin/vorad-printer-sim usr/share/man/man1/vorad-scan.1.gz \
  usr/share/man/man1/vorad-printer-sim.1.gz usr/share/bash-completion/completions/vorad-scan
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
control() { dpkg-deb --ctrl-tarfile "$(deb packages $runtime deb)" | tar -xO "./$1"; }
[ "$(control shlibs)" = "libvorad32 ${version%%.*} $runtime (>= $full)" ] ||
  fail "shlibs: $(control shlibs)"
[ "$(control triggers)" = "activate-noawait ldconfig" ] || fail "triggers: $(control triggers)"
control symbols >"$work/symbols"

root=$work/root
for package in $runtime libvorad32-dev vorad32-tools; do
  dpkg-deb -x "$(deb packages $package deb)" "$root"
done
mkdir -p "$work/debug"
for package in $runtime vorad32-tools; do
  dpkg-deb -x "$(deb packages $package-dbgsym ddeb)" "$work/debug"
done
# The symbols file lists exactly what the library exports, each symbol from this version on.
(cd "$work" && dpkg-gensymbols -c4 -p"$runtime" -v"$full" -P"$root" -I"$work/symbols" \
  -e"$root/usr/$libdir/libvorad32.so.$version" -O"$work/symbols.made" >"$work/symbols.diff") ||
  fail "the symbols file does not match the library: $(cat "$work/symbols.diff")"

# With no maintainer scripts, dpkg -r leaves nothing behind (no "rc" state).
if [ "$(id -u)" -eq 0 ]; then
  admin=$work/dpkg-root/var/lib/dpkg
  mkdir -p "$admin/info" "$admin/updates"
  touch "$admin/status"
  dpkg=(dpkg --root="$work/dpkg-root" --force-depends)
  "${dpkg[@]}" -i "$(deb packages $runtime deb)" "$(deb packages libvorad32-dev deb)" \
    "$(deb packages vorad32-tools deb)" >"$work/dpkg.log" 2>&1 ||
    fail "dpkg -i: $(cat "$work/dpkg.log")"
  "${dpkg[@]}" -r vorad32-tools libvorad32-dev $runtime >>"$work/dpkg.log" 2>&1 ||
    fail "dpkg -r: $(cat "$work/dpkg.log")"
  left=$(dpkg-query --admindir="$admin" -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null) ||
    true
  [ -z "$left" ] || fail "dpkg -r left: $left"
  [ -z "$(find "$work/dpkg-root" -path "$admin" -prune -o -type f -print)" ] ||
    fail "dpkg -r left files: $(find "$work/dpkg-root" -path "$admin" -prune -o -type f -print)"
else
  echo "not root: the dpkg install and removal is left out"
fi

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
for package in $runtime libvorad32-dev; do
  sums() { dpkg-deb --ctrl-tarfile "$(deb "$1" $package deb)" | tar -xO ./md5sums; }
  diff <(sums packages) <(sums packages-without-simulator) >"$work/sums.diff" ||
    fail "$package: files differ between two packs: $(cat "$work/sums.diff")"
done
echo "$runtime, libvorad32-dev, vorad32-tools and python3-vorad32 $full: unpacked, vorad-scan, a consumer and the Python module ran"
