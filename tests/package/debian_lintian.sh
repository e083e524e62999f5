#!/usr/bin/env bash
# Packs the packager's tree with cpack and runs lintian --pedantic on its .deb packages: fails on
# every error and warning, and on the notes that a hardened build with a symbols file has none of
# (hardening-*, no-symbols-control-file): debian_lintian.sh TREE_DIR WORK_DIR
set -eu
tree=$1 work=$2
if ! command -v lintian >/dev/null; then
  echo "SKIPPED: lintian is not installed (scripts/setup installs it)"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
(cd "$tree" && cpack -B "$work/packages" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAILED: cpack"; exit 1; }
debs=("$work"/packages/*.deb)
[ ${#debs[@]} -ge 3 ] || { echo "FAILED: too few packages: ${debs[*]}"; exit 1; }
# Findings are read from the output; the exit status tells only whether lintian could run.
lintian --pedantic --display-info --fail-on none "${debs[@]}" >"$work/lintian.out" \
  2>"$work/lintian.err" || { cat "$work/lintian.err"; echo "FAILED: lintian did not run"; exit 1; }
grep -v 'root privileges' "$work/lintian.err" || true
cat "$work/lintian.out"
if grep -Eq '^(E|W): |^I: [^ ]+ (hardening-|no-symbols-control-file)' "$work/lintian.out"; then
  echo "FAILED: lintian finds faults in the packages"
  exit 1
fi
echo "lintian --pedantic: no error or warning in ${debs[*]##*/}"
