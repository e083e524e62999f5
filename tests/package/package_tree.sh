#!/usr/bin/env bash
# Configures and builds VORAD32 as the README's packager build does: prefix /usr (the multiarch
# library folder that GNUInstallDirs picks on Debian), debug information, Debian's build flags
# with every hardening feature, no tests, warnings not errors. The package tests install and pack
# this tree: package_tree.sh SOURCE_DIR TREE_DIR
set -eu
source=$1 tree=$2
cd "$source"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS) ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cppflags $(dpkg-buildflags --get CFLAGS)" \
  -DCMAKE_CXX_FLAGS="$cppflags $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" \
  -DBUILD_TESTING=OFF -DVORAD_BUILD_BENCHMARKS=OFF -DVORAD_PACKAGE_SIMULATOR=ON >/dev/null
cmake --build "$tree" >/dev/null
echo "built $tree"
