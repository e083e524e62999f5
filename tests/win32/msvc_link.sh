#!/usr/bin/env bash
# Links an MSVC-style host with lld-link at its defaults (/SAFESEH included) against the shipped
# VORAD32.lib and against one made from VORAD32.def as the README says, and runs both under Wine:
# msvc_link.sh SOURCE_DIR BUILD_DIR WORK_DIR WINE_PREFIX
set -eu
source=$1 build=$2 work=$3 prefix=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$build/src/VORAD32.dll" "$build/src/VORAD32.lib" "$build/src/VORAD32.def" .
clang --target=i686-pc-windows-msvc -I"$source/include" -c "$source/tests/win32/msvc_host.c" \
  -o host.obj
# The README's command:
llvm-dlltool -m i386 --kill-at -D VORAD32.dll -d VORAD32.def -l VORAD32-from-def.lib
for lib in VORAD32.lib VORAD32-from-def.lib; do
  lld-link /nologo /entry:start /subsystem:console /nodefaultlib host.obj "$lib" /out:host.exe
  "$source/cmake/wine-run" "$prefix" ./host.exe || { echo "FAILED: host linked with $lib"; exit 1; }
  echo "host linked by lld-link with $lib ran"
done
