#!/usr/bin/env bash
# darv-sim under load and under abuse, from one client process (sim_load.c):
# 1,000 one-shot status clients at once, 5,000 listening clients with one
# status client after another beside them (with the event dispatcher the
# simulator picks, the framework's own, and with GLib's, which an empty
# QT_NO_GLIB in its environment brings back), and the simulator's peak
# resident size while one client misbehaves and while 1,000 do (big replies
# never read; ping floods), 1,024 clients that hold every place (idle ones
# that answer pings; a slowloris), and connections that never finish their
# handshake or their frame. Builds a release build in
# build-bench/ and prints one report (also kept in build-bench/sim-report.txt).
#
#   bench/sim_load.sh [--sim PATH] [--seconds N] [--rounds N]
#
#   --sim PATH     measure another darv-sim binary (e.g. an older build)
#   --seconds N    length of the listening and abuse windows (default 20 / 5)
#   --rounds N     rounds of the one-shot burst (default 3)
#
# A simulator whose resident size passes 1 GiB during an abuse case (2 GiB
# with 1,000 clients) is stopped there and reported as such, so that an unbounded one cannot take
# the machine down. Both sides raise their open-file limit to the hard
# limit; 5,000 clients need about 10,000 descriptors between them.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
sim=""
listen_seconds=20
abuse_seconds=5
rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    --sim) sim=$(realpath "$2"); shift 2 ;;
    --seconds) listen_seconds=$2; abuse_seconds=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "bench/sim_load.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

source bench/lib.sh
build_release
[ -n "$sim" ] || sim=$out/project/sim/darv-sim
load=$out/tools/sim_load
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 10100 ]; then
  echo "bench/sim_load.sh: the hard limit of open files is $(ulimit -Hn); 5,000 clients need 10,100" >&2
  exit 1
fi

# An older simulator may not know --max-clients; the new one needs it above
# 5,000 for the listening part.
cap=()
"$sim" --help | grep -q -- --max-clients && cap=(--max-clients 10000)

# Starts the simulator (environment first, then options); sets $pid and
# $port. One runs at a time: stop_sim stops it and forgets it.
start_sim() { start_server env "$@"; pid=${servers[-1]}; }
stop_sim() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=""; servers=(); }
kib() { sed -n "s/^$2:[[:space:]]*\([0-9]*\) kB/\1/p" "/proc/$1/status" 2>/dev/null; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
# lib.sh's field, for sim_load's lines, where one key ends another
# (dropped, abuser_dropped): a key is matched as a whole word.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
# While the load client $loadpid runs: stops it when the simulator passes
# $1 GiB, and says so in $stopped.
guard_rss() {
  stopped=""
  while kill -0 "$loadpid" 2>/dev/null; do
    rss=$(kib "$pid" VmRSS)
    if [ -n "$rss" ] && [ "$rss" -gt $(($1 * 1024 * 1024)) ]; then
      stopped=" (stopped at $1 GiB)"
      kill -TERM "$loadpid"
      break
    fi
    sleep 0.2
  done
}

report=$out/sim-report.txt
exec > >(tee "$report")
echo "darv-sim load — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$sim" = "$out/project/sim/darv-sim" ]; then
  echo "sim: darv-sim built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
else
  echo "sim: $sim (given with --sim)"
fi
echo

echo "1,000 one-shot status clients at once (connect, greeting, status.get, reply), $rounds rounds"
printf '  %-6s %8s %9s %9s %9s %9s\n' round ok p50_ms p99_ms max_ms wall_ms
start_sim "$sim" --port 0 "${cap[@]}"
for r in $(seq "$rounds"); do
  line=$("$load" oneshot "$port" 1000)
  printf '  %-6s %8s %9s %9s %9s %9s\n' "$r" "$(field ok <<<"$line")/1000" "$(field p50_ms <<<"$line")" \
    "$(field p99_ms <<<"$line")" "$(field max_ms <<<"$line")" "$(field wall_ms <<<"$line")"
  sleep 1
done
stop_sim
echo

echo "5,000 listening clients, then status clients one after another for $listen_seconds s"
printf '  %-22s %7s %10s %7s %8s %8s %8s %8s %9s\n' "event dispatcher" open connect_ms probes p50_ms p99_ms max_ms sim_cpu peak_MiB
for dispatcher in unix glib; do
  if [ $dispatcher = unix ]; then envs=(); else envs=(QT_NO_GLIB=); fi
  start_sim "${envs[@]}" "$sim" --port 0 "${cap[@]}"
  line=$("$load" listen "$port" 5000 "$listen_seconds" "$pid")
  peak=$(kib "$pid" VmHWM)
  name="as built"; [ $dispatcher = glib ] && name="QT_NO_GLIB= (GLib)"
  probes="$(field probes <<<"$line")"
  [ "$(field failed <<<"$line")" != 0 ] && probes="$probes ($(field failed <<<"$line") failed)"
  printf '  %-22s %7s %10s %7s %8s %8s %8s %7s%% %9s\n' "$name" "$(field open <<<"$line")" \
    "$(field connect_ms <<<"$line")" "$probes" "$(field p50_ms <<<"$line")" \
    "$(field p99_ms <<<"$line")" "$(field max_ms <<<"$line")" "$(field sim_cpu_pct <<<"$line")" "$(mib "$peak")"
  stop_sim
done
echo

echo "One misbehaving client for $abuse_seconds s while status clients keep coming"
printf '  %-9s %9s %9s %7s %8s %8s  %s\n' case base_MiB peak_MiB probes p50_ms max_ms "what the misbehaving client got done"
for case in replies pings bigframe inbox cap; do
  opts=(--traffic 0)
  [ $case = replies ] && opts=(--traffic 60000)   # a full message log: every page is large
  start_sim "$sim" --port 0 "${opts[@]}"
  [ $case = replies ] && sleep 1.5
  base=$(kib "$pid" VmRSS)
  "$load" abuse "$port" "$case" "$abuse_seconds" >"$work/abuse" &
  loadpid=$!
  guard_rss 1
  peak=$(kib "$pid" VmHWM)
  stop_sim
  wait "$loadpid" 2>/dev/null || true
  line=$(cat "$work/abuse")
  case $case in
    cap) got="$(field served <<<"$line") of 2000 served, $(field closed <<<"$line") closed, $(field closed_1013 <<<"$line") of them with 1013 (times: how long they waited for it)" ;;
    inbox) got="$(field stored <<<"$line") 1 MB bodies stored, $(field refused <<<"$line") refused" ;;
    *) got="$(field abuser_sent_mb <<<"$line") MiB sent" ;;
  esac
  probes="$(field probes <<<"$line")"
  [ $case = cap ] && probes=-
  [ -n "$(field failed <<<"$line")" ] && [ "$(field failed <<<"$line")" != 0 ] && probes="$probes ($(field failed <<<"$line") failed)"
  printf '  %-9s %9s %9s %7s %8s %8s  %s%s\n' "$case" "$(mib "$base")" "$(mib "$peak")" "$probes" \
    "$(field p50_ms <<<"$line")" "$(field max_ms <<<"$line")" "$got" "$stopped"
done
echo

echo "1,000 misbehaving clients at once for $abuse_seconds s while status clients keep coming"
printf '  %-9s %9s %9s %7s %8s %8s %8s  %s\n' case base_MiB peak_MiB probes p50_ms p99_ms max_ms "what became of the 1,000"
for case in replies pings; do
  opts=(--traffic 0 "${cap[@]}")
  [ $case = replies ] && opts=(--traffic 60000 "${cap[@]}")
  start_sim "$sim" --port 0 "${opts[@]}"
  [ $case = replies ] && sleep 1.5
  base=$(kib "$pid" VmRSS)
  "$load" many "$port" "$case" 1000 "$abuse_seconds" >"$work/many" &
  loadpid=$!
  guard_rss 2
  peak=$(kib "$pid" VmHWM)
  stop_sim
  wait "$loadpid" 2>/dev/null || true
  line=$(cat "$work/many")
  probes="$(field probes <<<"$line")"
  [ "$(field failed <<<"$line")" != 0 ] && probes="$probes ($(field failed <<<"$line") failed)"
  printf '  %-9s %9s %9s %7s %8s %8s %8s  %s%s\n' "$case" "$(mib "$base")" "$(mib "$peak")" "$probes" \
    "$(field p50_ms <<<"$line")" "$(field p99_ms <<<"$line")" "$(field max_ms <<<"$line")" \
    "$(field dropped <<<"$line") dropped, $(field abuser_sent_mb <<<"$line") MiB sent" "$stopped"
done
echo

echo "1,024 clients that hold every place for $abuse_seconds s (default limits) while status clients keep coming"
printf '  %-9s %7s %8s %8s %8s  %s\n' case probes p50_ms p99_ms max_ms "what became of the 1,024"
for case in idle slowloris; do
  start_sim "$sim" --port 0 --traffic 0
  if [ $case = idle ]; then
    line=$("$load" many "$port" idle 1024 "$abuse_seconds")
    got="$(field dropped <<<"$line") closed (read the events, answered pings, sent nothing)"
  else
    line=$("$load" slowloris "$port" 1024 "$abuse_seconds")
    got="$(field reopened <<<"$line") dropped and opened again (a byte of the head every 500 ms)"
  fi
  stop_sim
  probes="$(field probes <<<"$line")"
  [ "$(field failed <<<"$line")" != 0 ] && probes="$probes ($(field failed <<<"$line") failed)"
  printf '  %-9s %7s %8s %8s %8s  %s\n' "$case" "$probes" "$(field p50_ms <<<"$line")" \
    "$(field p99_ms <<<"$line")" "$(field max_ms <<<"$line")" "$got"
done
echo

echo "Connections that never finish: 1,024 that open TCP and send nothing, then one status client;"
echo "and one client that trickles a byte of an unfinished frame every 2 s under --idle-timeout 6"
start_sim "$sim" --port 0 --traffic 0
line=$("$load" mute "$port" 1024 25)
stop_sim
if [ "$(field served <<<"$line")" = 1 ]; then
  echo "  mute: the status client was served after $(field wait_ms <<<"$line") ms; $(field dropped <<<"$line") of 1024 dropped, the first after $(field first_drop_ms <<<"$line") ms"
else
  echo "  mute: the status client was not served in 25 s; $(field dropped <<<"$line") of 1024 dropped"
fi
start_sim "$sim" --port 0 --traffic 0 --idle-timeout 6
line=$("$load" trickle "$port" 36 2)
stop_sim
if [ "$(field closed <<<"$line")" = 1 ]; then
  echo "  trickle: closed with $(field close_code <<<"$line") after $(field after_ms <<<"$line") ms of trickling ($(field bytes <<<"$line") bytes)"
else
  echo "  trickle: still open after $(field after_ms <<<"$line") ms, six times the idle time ($(field bytes <<<"$line") bytes)"
fi
