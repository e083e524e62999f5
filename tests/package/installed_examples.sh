#!/usr/bin/env bash
# Builds examples/ on its own against the packager's tree installed into a staging folder; then,
# inside the network namespace of netns-run, checks that both hosts refuse malformed targets, that
# find_printers finds a simulated printer by name, that search_with_timeout stops a long search
# from its main thread at the time limit and leaves the name out with -n:
# installed_examples.sh SOURCE_DIR TREE_DIR WORK_DIR
set -eu
source=$1 tree=$2 work=$3
fail() { echo "FAILED: $*"; exit 1; }
rm -rf "$work"
mkdir -p "$work"
root=$work/root
DESTDIR=$root cmake --install "$tree" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$tree/CMakeCache.txt")
cmake -S "$source/examples" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/build" >/dev/null
export LD_LIBRARY_PATH=$root/usr/$libdir
examples="$work/build/find_printers $work/build/search_with_timeout"
# A target taken by mistake would start a search: everything below runs in the namespace.
if [ -z "${VORAD_TEST_NETNS:-}" ]; then
  echo "SKIPPED: the searches need root for a network namespace of their own"
  exit 77
fi

for target in 127.60.2.1-3 127.60.2.1/24x 127.60.2 127.60.2.1. 127.60..2.1 '' ' 127.60.2.1' \
              '127.60.2.1 ' +127.60.2.1 -1.60.2.1 127.060.2.1 127.60.2.256 4294967423.60.2.1 \
              127.60.2.1/33 127.60.2.1/ 127.60.2.1/08 127.60.2.1/-1 0x7f.60.2.1; do
  for example in $examples; do
    status=0
    "$example" "$target" >/dev/null 2>&1 || status=$?
    [ $status -eq 2 ] || fail "$(basename "$example") '$target': exit status $status, not 2"
  done
done
echo "malformed targets refused"

"$root/usr/bin/vorad-printer-sim" --answer 127.84.0.3 --duration 120 >"$work/sim.out" &
sim=$!
trap 'kill $sim 2>/dev/null; wait $sim 2>/dev/null' EXIT
for _ in $(seq 100); do
  grep -q ready "$work/sim.out" && break
  sleep 0.1
done
grep -q ready "$work/sim.out" || fail "the simulator did not start"

timeout 60 "$work/build/find_printers" 127.84.0.0/29 >"$work/find.out" 2>/dev/null ||
  fail "find_printers: exit status $?"
grep -q '^127\.84\.0\.3  prn-03  ' "$work/find.out" || fail "find_printers: $(cat "$work/find.out")"

# Level 1 probes 64 addresses at once with one try of 1 s: a /16 takes over 1000 s.
status=0
timeout 60 "$work/build/search_with_timeout" -t 2 127.84.0.0/16 >"$work/stop.out" \
  2>"$work/stop.err" || status=$?
[ $status -eq 0 ] || fail "search_with_timeout: exit status $status: $(cat "$work/stop.err")"
grep -q 'stopped after 2 s' "$work/stop.err" || fail "search_with_timeout: $(cat "$work/stop.err")"
grep -q '^127\.84\.0\.3  prn-03  ' "$work/stop.out" ||
  fail "search_with_timeout: $(cat "$work/stop.out")"
# With -n, as in vorad-scan, the printer comes without its name.
timeout 60 "$work/build/search_with_timeout" -n 127.84.0.0/29 >"$work/plain.out" 2>/dev/null ||
  fail "search_with_timeout -n: exit status $?"
grep -q '^127\.84\.0\.3  -  ' "$work/plain.out" ||
  fail "search_with_timeout -n: $(cat "$work/plain.out")"
echo "find_printers found the printer by name; search_with_timeout stopped its search at the" \
  "limit and left the name out with -n"
