# Test beds of real links, where every probe to an address that nobody holds costs a neighbour
# (ARP) resolution; sourced by tests and benchmarks, never run. As root only.
#
#   link_bed_up onlink PREFIX PRINTER...   host and far namespaces on one veth pair, both on PREFIX
#   link_bed_up routed PREFIX PRINTER...   host -- router (forwarding) -- far PREFIX
#   link_bed_down                          ends every process in the bed, removes it (idempotent)
#   link_bed_exec host|far|router|load CMD...
#   link_bed_spawn host|far|router|load CMD...   the same in the background ($!)
#   link_bed_sim_start [SIM OPTIONS]       vorad-printer-sim in the far namespace, answering for
#                                          every printer; waits for its "ready"
#   link_bed_load_start RATE SECONDS       other traffic through the router (routed bed): RATE new
#                                          unresolvable addresses a second, for SECONDS at most
#   neigh_defaults_for_run                 Linux's default neighbour thresholds until the script
#                                          exits, then exactly what was found
#   neigh_defaults_release                 what was found, at once
#   neigh_sample NS                        "entries N incomplete M" of that namespace's table
#   neigh_peak_start NAME NS [DEV] / neigh_peak_stop NAME
#                                          the peak of INCOMPLETE entries, sampled every 100 ms
#   arp_table_fulls                        the neighbour table's table_fulls count (machine-wide)
#   udp_sndbuf_errors NS                   the namespace's UdpSndbufErrors count
#
# The far side holds each printer's address (a /32) and answers ARP only for the addresses that
# it holds (arp_ignore=1); every other address of PREFIX stays unresolved, as on a real link.
# The far networks come from 198.18.0.0/15 (the benchmarking range) and 169.254.0.0/16
# (link-local, never routed), the links between namespaces from 203.0.113.0/24 and
# 198.51.100.0/24 (for documentation); no namespace has a default route, so nothing is routed
# out. Each namespace has a hosts file and a resolv.conf of its own, naming only 127.0.0.1.
#
# The IPv4 neighbour table is one for the whole machine: its thresholds
# (net.ipv4.neigh.default.gc_thresh1/2/3) exist only in the initial namespace, every namespace's
# entries count against them, and /proc/net/stat/arp_cache (table_fulls included) is one count
# for all, readable only from the initial namespace. The library runs in the initial namespace.

LINK_BED_ID=
LINK_BED_KIND=
LINK_BED_PREFIX=
LINK_BED_HOST_ADDR=
LINK_BED_PRINTERS=()
LINK_BED_NAMESPACES=()
LINK_BED_SIM_PID=
LINK_BED_SIM_OUT=
LINK_BED_LOAD_PID=
LINK_BED_CLEANUPS=()
LINK_BED_TRAPPED=
# Found values of the thresholds while this script holds them at the defaults.
LINK_BED_NEIGH_SAVED=
LINK_BED_NEIGH_LOCK=/run/lock/vorad-neigh-thresholds.lock
LINK_BED_NEIGH_RECORD=/run/vorad-neigh-thresholds.found
LINK_BED_NEIGH_KEYS=(net.ipv4.neigh.default.gc_thresh1 net.ipv4.neigh.default.gc_thresh2
                     net.ipv4.neigh.default.gc_thresh3)

link_bed__ip2int() {
  local IFS=. a b c d
  read -r a b c d <<<"$1"
  echo $(((a << 24) | (b << 16) | (c << 8) | d))
}

link_bed__int2ip() {
  echo "$((($1 >> 24) & 255)).$((($1 >> 16) & 255)).$((($1 >> 8) & 255)).$(($1 & 255))"
}

# The network address of PREFIX (A.B.C.D/LEN) as a number.
link_bed__network() {
  local len=${1#*/} addr
  addr=$(link_bed__ip2int "${1%/*}")
  echo $((addr & ((0xffffffff << (32 - len)) & 0xffffffff)))
}

# Runs at exit and on INT/TERM: the caller's cleanups, the bed, then the thresholds.
link_bed__exit() {
  local status=${1:-$?} c
  trap - EXIT INT TERM
  for c in "${LINK_BED_CLEANUPS[@]}"; do eval "$c" || true; done
  link_bed_down
  neigh__restore
  exit "$status"
}

link_bed__trap() {
  [ -n "$LINK_BED_TRAPPED" ] && return 0
  LINK_BED_TRAPPED=1
  trap 'link_bed__exit' EXIT
  trap 'link_bed__exit 130' INT
  trap 'link_bed__exit 143' TERM
}

link_bed__ns() {
  case $1 in
    host | far | router | load | void) echo "vlb-$LINK_BED_ID-$1" ;;
    *) echo "link-bed: no namespace '$1'" >&2; return 2 ;;
  esac
}

# Removes the beds of runs that were killed outright: their namespaces name a process that is gone.
link_bed__sweep() {
  local path ns pid
  for path in /run/netns/vlb-*-*-*; do
    [ -e "$path" ] || continue
    ns=${path##*/}
    pid=${ns#vlb-}
    pid=${pid%%-*}
    kill -0 "$pid" 2>/dev/null && continue
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
    ip netns delete "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
}

link_bed__add_ns() {
  local role=$1 ns etc
  ns=$(link_bed__ns "$role")
  etc=/etc/netns/$ns
  mkdir -p "$etc"
  printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' >"$etc/resolv.conf"
  {
    echo "127.0.0.1 localhost"
    [ "$role" = host ] && echo "$LINK_BED_HOST_ADDR vorad-link-host"
    local i
    for i in "${!LINK_BED_PRINTERS[@]}"; do
      echo "${LINK_BED_PRINTERS[$i]} prn-$((i + 1))"
    done
  } >"$etc/hosts"
  ip netns add "$ns" || return 1
  LINK_BED_NAMESPACES+=("$ns")
  ip -n "$ns" link set lo up
}

# The far namespace's end: the printers' addresses, ARP answered for those alone.
link_bed__far_side() {
  local ns dev=$1 p
  ns=$(link_bed__ns far)
  ip netns exec "$ns" sysctl -qw "net.ipv4.conf.all.arp_ignore=1" "net.ipv4.conf.$dev.arp_ignore=1"
  for p in "${LINK_BED_PRINTERS[@]}"; do
    ip -n "$ns" addr add "$p/32" dev "$dev" || return 1
  done
  ip -n "$ns" link set "$dev" up
  ip -n "$ns" route add "$LINK_BED_PREFIX" dev "$dev"
}

# link_bed_up onlink|routed PREFIX PRINTER...: PREFIX is A.B.C.D/LEN, LEN 16 to 29, inside
# 198.18.0.0/16 or, for networks wider than the /24 that vorad-scan allows a class C address,
# inside the link-local 169.254.0.0/16 (class B). The printers lie inside it, apart from its
# first address (the host on the on-link bed, the router on the routed one). The host's address
# is LINK_BED_HOST_ADDR afterwards.
link_bed_up() {
  local kind=$1 prefix=$2
  shift 2
  case $kind in onlink | routed) ;; *) echo "link-bed: no bed '$kind'" >&2; return 2 ;; esac
  if [[ ! $prefix =~ ^(198\.18|169\.254)\.[0-9]+\.[0-9]+/([0-9]+)$ ]] ||
    [ "${BASH_REMATCH[2]}" -lt 16 ] || [ "${BASH_REMATCH[2]}" -gt 29 ]; then
    echo "link-bed: $prefix is not a /16 to /29 inside 198.18.0.0/16 or 169.254.0.0/16" >&2
    return 2
  fi
  [ -n "$LINK_BED_ID" ] && { echo "link-bed: a bed is up already" >&2; return 2; }
  local len=${prefix#*/} net first last p v
  net=$(link_bed__network "$prefix")
  first=$((net + 1))
  last=$((net + (1 << (32 - len)) - 2))
  LINK_BED_PRINTERS=()
  for p in "$@"; do
    v=$(link_bed__ip2int "$p")
    if [ "$v" -le "$first" ] || [ "$v" -gt "$last" ]; then
      echo "link-bed: printer $p is not a host of $prefix other than its first" >&2
      return 2
    fi
    LINK_BED_PRINTERS+=("$p")
  done
  link_bed__trap
  link_bed__sweep
  LINK_BED_ID=$$-$RANDOM
  LINK_BED_KIND=$kind
  LINK_BED_PREFIX=$(link_bed__int2ip "$net")/$len
  local host far router
  host=$(link_bed__ns host)
  far=$(link_bed__ns far)
  if [ "$kind" = onlink ]; then
    LINK_BED_HOST_ADDR=$(link_bed__int2ip "$first")
    link_bed__add_ns host && link_bed__add_ns far || return 1
    ip -n "$host" link add link0 type veth peer name link1 netns "$far" || return 1
    ip -n "$host" addr add "$LINK_BED_HOST_ADDR/$len" dev link0
    ip -n "$host" link set link0 up
    link_bed__far_side link1 || return 1
  else
    LINK_BED_HOST_ADDR=203.0.113.2
    router=$(link_bed__ns router)
    link_bed__add_ns host && link_bed__add_ns router && link_bed__add_ns far || return 1
    ip -n "$host" link add link0 type veth peer name up0 netns "$router" || return 1
    ip -n "$router" link add down0 type veth peer name link1 netns "$far" || return 1
    ip -n "$host" addr add 203.0.113.2/24 dev link0
    ip -n "$host" link set link0 up
    ip -n "$host" route add "$LINK_BED_PREFIX" via 203.0.113.1
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
    ip -n "$router" addr add 203.0.113.1/24 dev up0
    ip -n "$router" addr add "$(link_bed__int2ip "$first")/$len" dev down0
    ip -n "$router" link set up0 up
    ip -n "$router" link set down0 up
    link_bed__far_side link1 || return 1
    ip -n "$far" route add 203.0.113.0/24 via "$(link_bed__int2ip "$first")" dev link1
  fi
}

# Ends every process in the bed's namespaces and removes them with their files.
link_bed_down() {
  [ -n "$LINK_BED_ID" ] || return 0
  local ns i name
  for name in "${!LINK_BED_PEAKS[@]}"; do neigh_peak_stop "$name" >/dev/null 2>&1; done
  for ns in "${LINK_BED_NAMESPACES[@]}"; do
    ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null
  done
  for pid in $LINK_BED_SIM_PID $LINK_BED_LOAD_PID; do
    wait "$pid" 2>/dev/null
  done
  for ns in "${LINK_BED_NAMESPACES[@]}"; do
    # A namespace whose last process is still being ended cannot go yet.
    for i in 1 2 3 4 5 6 7 8 9 10; do
      ip netns delete "$ns" 2>/dev/null || [ ! -e "/run/netns/$ns" ] && break
      sleep 0.1
    done
    rm -rf "/etc/netns/$ns"
  done
  LINK_BED_NAMESPACES=()
  LINK_BED_ID='' LINK_BED_KIND='' LINK_BED_SIM_PID='' LINK_BED_LOAD_PID=
  return 0
}

# Runs CMD in a namespace of the bed with its hosts file and resolv.conf; the neighbour lock's
# descriptor stays behind, so that a command outliving the script never holds the lock.
link_bed_exec() {
  local ns
  ns=$(link_bed__ns "$1") || return 2
  shift
  ip netns exec "$ns" "$@" 9>&-
}

# link_bed_spawn host|far|router|load CMD...: as link_bed_exec, in the background, the command
# itself being the process of $! (no shell waits for it holding the lock's descriptor).
link_bed_spawn() {
  local ns
  ns=$(link_bed__ns "$1") || return 2
  shift
  (exec 9>&- && exec ip netns exec "$ns" "$@") &
}

# link_bed_sim_start [SIM OPTIONS]: the simulator answers for every printer, in the far
# namespace; VORAD_PRINTER_SIM names it. Its counts are in $LINK_BED_SIM_OUT once it has ended.
link_bed_sim_start() {
  local args=() p i
  for p in "${LINK_BED_PRINTERS[@]}"; do args+=(--answer "$p"); done
  LINK_BED_SIM_OUT=$(mktemp "${TMPDIR:-/tmp}/link-bed-sim-XXXXXX")
  LINK_BED_CLEANUPS+=("rm -f '$LINK_BED_SIM_OUT'")
  link_bed_spawn far "${VORAD_PRINTER_SIM:?names vorad-printer-sim}" "${args[@]}" "$@" \
    >"$LINK_BED_SIM_OUT" 2>&1
  LINK_BED_SIM_PID=$!
  for i in $(seq 100); do
    grep -q '^ready' "$LINK_BED_SIM_OUT" 2>/dev/null && return 0
    kill -0 "$LINK_BED_SIM_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "link-bed: vorad-printer-sim did not start:" >&2
  cat "$LINK_BED_SIM_OUT" >&2
  return 1
}

link_bed_sim_stop() {
  [ -n "$LINK_BED_SIM_PID" ] || return 0
  kill -TERM "$LINK_BED_SIM_PID" 2>/dev/null
  wait "$LINK_BED_SIM_PID" 2>/dev/null
  LINK_BED_SIM_PID=
}

# Another user of the router's neighbour table (routed bed): a namespace behind the router sends
# one datagram a 1/RATE s to the next address of 198.19.0.0/16, a link of the router where
# nobody answers ARP, at most RATE x SECONDS datagrams; each costs the router a resolution that
# fails after about 3 s, so that RATE 100 holds about 300 entries.
link_bed_load_start() {
  local rate=$1 seconds=$2 router load void
  [ "$LINK_BED_KIND" = routed ] || { echo "link-bed: load needs the routed bed" >&2; return 2; }
  router=$(link_bed__ns router)
  link_bed__add_ns load && link_bed__add_ns void || return 1
  load=$(link_bed__ns load)
  void=$(link_bed__ns void)
  ip -n "$load" link add link0 type veth peer name side0 netns "$router" || return 1
  ip -n "$router" link add void0 type veth peer name link0 netns "$void" || return 1
  ip -n "$load" addr add 198.51.100.2/24 dev link0
  ip -n "$load" link set link0 up
  ip -n "$load" route add 198.19.0.0/16 via 198.51.100.1
  ip -n "$router" addr add 198.51.100.1/24 dev side0
  ip -n "$router" addr add 198.19.0.1/16 dev void0
  ip -n "$router" link set side0 up
  ip -n "$router" link set void0 up
  ip -n "$void" link set link0 up
  link_bed_spawn load timeout "$((seconds + 5))" python3 -c '
import socket, sys, time
rate, seconds = float(sys.argv[1]), float(sys.argv[2])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
start = time.monotonic()
for i in range(int(rate * seconds)):
    n = 2 + i % 65532
    try:
        s.sendto(b"load", ("198.19.%d.%d" % (n >> 8, n & 255), 9))
    except OSError:
        pass
    pause = start + (i + 1) / rate - time.monotonic()
    if pause > 0:
        time.sleep(pause)
' "$rate" "$seconds"
  LINK_BED_LOAD_PID=$!
}

link_bed_load_stop() {
  [ -n "$LINK_BED_LOAD_PID" ] || return 0
  kill "$LINK_BED_LOAD_PID" 2>/dev/null
  wait "$LINK_BED_LOAD_PID" 2>/dev/null
  LINK_BED_LOAD_PID=
}

neigh__read() {
  local k values=()
  for k in "${LINK_BED_NEIGH_KEYS[@]}"; do values+=("$(sysctl -n "$k")"); done
  echo "${values[*]}"
}

neigh__write() {
  local values i
  read -r -a values <<<"$1"
  # Raising thresh3 first and lowering it last keeps 1 <= 2 <= 3 at every step.
  for i in 2 1 0 1 2; do
    sysctl -qw "${LINK_BED_NEIGH_KEYS[$i]}=${values[$i]}" 2>/dev/null
  done
  [ "$(neigh__read)" = "$1" ]
}

neigh__restore() {
  [ -n "$LINK_BED_NEIGH_SAVED" ] || return 0
  if neigh__write "$LINK_BED_NEIGH_SAVED"; then
    rm -f "$LINK_BED_NEIGH_RECORD"
  else
    echo "link-bed: could not put the neighbour thresholds back to $LINK_BED_NEIGH_SAVED" >&2
  fi
  LINK_BED_NEIGH_SAVED=
  exec 9>&-
}

# Puts the found thresholds back now and lets other runs have them.
neigh_defaults_release() {
  neigh__restore
}

# Linux's default neighbour thresholds (128 512 1024) until the script exits, INT and TERM
# included; then exactly what was found. One script at a time holds them (a lock, waited for
# 10 minutes at most). What was found is also written down, so that a run killed outright is
# mended by the next one, which finds the record and puts those values back first.
neigh_defaults_for_run() {
  [ -n "$LINK_BED_NEIGH_SAVED" ] && return 0
  link_bed__trap
  exec 9>"$LINK_BED_NEIGH_LOCK"
  if ! flock -w 600 9; then
    echo "link-bed: another run holds the neighbour thresholds" >&2
    exec 9>&-
    return 1
  fi
  if [ -s "$LINK_BED_NEIGH_RECORD" ]; then
    neigh__write "$(cat "$LINK_BED_NEIGH_RECORD")" || return 1
  fi
  LINK_BED_NEIGH_SAVED=$(neigh__read)
  echo "$LINK_BED_NEIGH_SAVED" >"$LINK_BED_NEIGH_RECORD"
  neigh__write "128 512 1024"
}

# neigh_sample host|far|router|load: "entries N incomplete M" of the namespace's IPv4 table.
neigh_sample() {
  link_bed_exec "$1" ip -4 neigh show |
    awk '{ n++ } / INCOMPLETE *$/ { i++ } END { printf "entries %d incomplete %d\n", n, i }'
}

# neigh_peak_start NAME NS [DEV]: samples the namespace's INCOMPLETE entries (on DEV alone, if
# given) every 100 ms until neigh_peak_stop NAME, which prints the peak (and may be called in a
# command substitution: link_bed_down ends what is left).
declare -A LINK_BED_PEAKS=()
neigh_peak_start() {
  local name=$1 ns dev=() file
  ns=$(link_bed__ns "$2") || return 2
  [ -n "${3:-}" ] && dev=(dev "$3")
  file=$(mktemp "${TMPDIR:-/tmp}/link-bed-peak-XXXXXX")
  echo 0 >"$file"
  (
    peak=0
    while :; do
      n=$(ip -n "$ns" -4 neigh show "${dev[@]}" 2>/dev/null | grep -c ' INCOMPLETE *$')
      if [ "$n" -gt "$peak" ]; then peak=$n; echo "$peak" >"$file"; fi
      sleep 0.1
    done
  ) 9>&- &
  LINK_BED_PEAKS[$name]="$! $file"
}

neigh_peak_stop() {
  local entry=${LINK_BED_PEAKS[$1]:-}
  [ -n "$entry" ] || return 1
  unset "LINK_BED_PEAKS[$1]"
  kill "${entry% *}" 2>/dev/null
  wait "${entry% *}" 2>/dev/null
  [ -e "${entry#* }" ] || return 1
  cat "${entry#* }"
  rm -f "${entry#* }"
}

# The sum over the CPUs of a column of /proc/net/stat/arp_cache (hex), machine-wide:
# arp_stat table_fulls, arp_stat unresolved_discards, ...
arp_stat() {
  local header row i col= n=0
  {
    read -r -a header
    for i in "${!header[@]}"; do [ "${header[$i]}" = "$1" ] && col=$i; done
    [ -n "$col" ] || { echo "link-bed: no column $1 in arp_cache" >&2; return 1; }
    while read -r -a row; do n=$((n + 16#${row[$col]})); done
  } </proc/net/stat/arp_cache
  echo "$n"
}

arp_table_fulls() {
  arp_stat table_fulls
}

# udp_sndbuf_errors NS: the namespace's UdpSndbufErrors (/proc/net/snmp).
udp_sndbuf_errors() {
  link_bed_exec "$1" awk '$1 == "Udp:" && !n++ { for (i = 2; i <= NF; i++) if ($i == "SndbufErrors") c = i; next }
                          $1 == "Udp:" { print $c + 0 }' /proc/net/snmp
}
