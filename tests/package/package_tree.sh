#!/usr/bin/env bash
# Configures and builds VORAD32 as a packager does: prefix /usr (the multiarch library folder that
# GNUInstallDirs picks on Debian), debug information, no tests, warnings not errors. The package
# tests install and pack this tree: package_tree.sh SOURCE_DIR TREE_DIR
set -eu
source=$1 tree=$2
cmake -S "$source" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF -DVORAD_BUILD_BENCHMARKS=OFF \
  -DVORAD_PACKAGE_SIMULATOR=ON >/dev/null
cmake --build "$tree" >/dev/null
echo "built $tree"
