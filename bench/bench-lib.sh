# What the benchmark scripts share; sourced, never run. Each script calls bench_setup first:
# outside a namespace it installs and builds what is missing and runs the script again inside a
# namespace of its own (bench-netns); inside it returns, with these set:
#   BENCH_REPO   the repository      BENCH_BUILD  the Linux build (VORAD_BUILD_DIR, or build/native)
#   BENCH_WIN32  the Windows build   BENCH_SCRATCH a scratch folder in the build tree, removed at exit

BENCH_HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
BENCH_REPO=$(cd "$BENCH_HERE/.." && pwd)
BENCH_BUILD=${VORAD_BUILD_DIR:-$BENCH_REPO/build/native}
BENCH_WIN32=${VORAD_WIN32_BUILD_DIR:-$BENCH_REPO/build/win32}

# bench_setup NAME "COMMAND:PACKAGE"... -- TARGET... -- [--host "ADDRESS NAME"]... -- "$0" "$@"
bench_setup() {
  local name=$1
  shift
  local needs=() targets=() hosts=()
  while [ "$1" != -- ]; do needs+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do targets+=("$1"); shift; done
  shift
  while [ "$1" != -- ]; do hosts+=("$1"); shift; done
  shift
  if [ -n "${VORAD_BENCH_NETNS:-}" ]; then
    BENCH_SCRATCH=$(mktemp -d "$BENCH_BUILD/bench/scratch-$name-XXXXXX")
    trap 'bench_cleanup' EXIT
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "$name: skipped: needs root, to run inside a network namespace of its own so that" \
      "nothing it sends or looks up leaves the machine"
    exit 0
  fi
  local missing=() need
  for need in "${needs[@]}"; do
    command -v "${need%%:*}" >/dev/null || missing+=("${need#*:}")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "$name: installing ${missing[*]}" >&2
    apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
      >/dev/null
  fi
  if [ ! -e "$BENCH_BUILD/build.ninja" ]; then
    (cd "$BENCH_REPO" && cmake --preset native >/dev/null)
  fi
  cmake --build "$BENCH_BUILD" --target "${targets[@]}" >/dev/null
  local host_args=() h
  for h in "${hosts[@]}"; do host_args+=(--host "$h"); done
  exec "$BENCH_HERE/bench-netns" "${host_args[@]}" -- "$@"
}

BENCH_SIM_PID=
BENCH_SIM_OUT=
BENCH_CLEANUPS=()

bench_cleanup() {
  local c
  for c in "${BENCH_CLEANUPS[@]}"; do eval "$c" || true; done
  [ -n "$BENCH_SIM_PID" ] && kill "$BENCH_SIM_PID" 2>/dev/null
  [ -n "${BENCH_SCRATCH:-}" ] && rm -rf "$BENCH_SCRATCH"
  return 0
}

# Starts vorad-printer-sim with the arguments and waits for its "ready" (10 s at most).
bench_sim_start() {
  BENCH_SIM_OUT=$BENCH_SCRATCH/sim-$RANDOM.out
  "$BENCH_BUILD/tools/vorad-printer-sim" "$@" >"$BENCH_SIM_OUT" &
  BENCH_SIM_PID=$!
  local i
  for i in $(seq 100); do
    grep -q '^ready' "$BENCH_SIM_OUT" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "vorad-printer-sim did not start" >&2
  return 1
}

# Ends the simulator; its counts ("probes A.B.C.D N", ...) are then in $BENCH_SIM_OUT.
bench_sim_stop() {
  [ -n "$BENCH_SIM_PID" ] || return 0
  kill -TERM "$BENCH_SIM_PID" 2>/dev/null || true
  wait "$BENCH_SIM_PID" 2>/dev/null || true
  BENCH_SIM_PID=
}

# bench_measure [measure options] -- PROGRAM ARGS...: one line of figures (see measure.cpp).
bench_measure() {
  "$BENCH_BUILD/bench/vorad_bench_measure" "$@"
}

# The value of a key in a line of figures: bench_field "wall 1.2 last 0.8" last -> 0.8
bench_field() {
  awk -v key="$2" '{ for (i = 1; i < NF; i += 2) if ($i == key) { print $(i + 1); exit } }' <<<"$1"
}

# The median of the numbers on standard input, one a line.
bench_median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                   else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# A Wine prefix of this namespace's own, copied from the Windows build's template (its system
# DLLs shared by hard links), with a persistent Wine server; prints the prefix. Empty, with the
# reason on standard error, when the Windows build or its prefix is missing.
bench_wine_prefix() {
  local template=$BENCH_WIN32/wine-prefix
  if [ ! -e "$BENCH_WIN32/tests/system/search_host.exe" ] || [ ! -e "$template/.vorad-ready" ]; then
    echo "the Windows build and its Wine prefix are not at $BENCH_WIN32" \
      "(build and test the win32 preset first)" >&2
    return 0
  fi
  local prefix=$BENCH_SCRATCH/wine-prefix dlls=drive_c/windows/system32
  mkdir -p "$prefix"
  tar -C "$template" --exclude="./$dlls" -cf - . | tar -C "$prefix" -xf -
  cp -al "$template/$dlls" "$prefix/$dlls" 2>/dev/null || cp -a "$template/$dlls" "$prefix/$dlls"
  WINEPREFIX=$prefix WINEARCH=win32 wineserver -p
  BENCH_CLEANUPS+=("WINEPREFIX='$prefix' wineserver -k >/dev/null 2>&1")
  echo "$prefix"
}

# The CPU seconds (user + system) that this namespace's Wine server has used so far.
bench_wineserver_cpu() {
  local pid ticks=0 hz
  hz=$(getconf CLK_TCK)
  for pid in $(ip netns pids "$VORAD_BENCH_NETNS"); do
    case $(cat "/proc/$pid/comm" 2>/dev/null) in wineserver*) ;; *) continue ;; esac
    ticks=$((ticks + $(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)))
  done
  awk -v t="$ticks" -v hz="$hz" 'BEGIN { printf "%.3f", t / hz }'
}
