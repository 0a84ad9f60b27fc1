#!/usr/bin/env bash
# What `darv-tool heard` costs next to `monitor --json`, fed alike, and that
# its memory stays flat once its table is full (10,000 callsigns).
#
#   bench/heard.sh [--runs N] [--events N]
#
#   --runs N     runs per mode, interleaved (default 5)
#   --events N   decoded messages per run of the speed part (default 200000)
#
# 1. Speed: darv-sim --flood N pushes N decoded messages to each client as
#    fast as it reads them, then closes (so every run ends with "Connection
#    closed unexpectedly." and status 1, checked). Measured, in turn:
#    monitor --json, heard --json (a row a message) and heard into a file
#    (the table once at the end). Goal: each heard within 1.5x the wall
#    time of monitor --json.
# 2. Memory: bench/heard_feed.py pushes messages from many different
#    callsigns; heard --json's peak RSS with 20,000 callsigns (the table
#    full, the oldest half dropped) against 100,000 (ten times the bound)
#    must differ by less than 1 MiB.
# Builds in build-bench/ as bench/run.sh does; prints one report, also kept
# in build-bench/heard-report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
runs=5
events=200000
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --events) events=$2; shift 2 ;;
    *) echo "bench/heard.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh python3-websockets
source bench/lib.sh
build_release
tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
measure=$out/tools/measure

exec > >(tee "$out/heard-report.txt")
echo "heard benchmark — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tool: darv-tool built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
echo

# ---- 1. Speed -------------------------------------------------------------
start_server "$sim" --port 0 --flood "$events"
printf 'Speed: darv-sim --flood %d, median of %d interleaved runs\n' "$events" "$runs"
printf '  %-18s %10s %11s %10s %13s %s\n' mode "wall ms" "events/s" "CPU us/ev" "peak RSS MiB" check
modes=("monitor --json" "heard --json" "heard table")
declare -A wall
for m in "${modes[@]}"; do : >"$work/$m.rounds"; done
checks=()
for _ in $(seq "$runs"); do
  for m in "${modes[@]}"; do
    file=$work/out.txt
    case $m in
      "monitor --json") cmd=("$tool" --port "$port" monitor --json) ;;
      "heard --json") cmd=("$tool" --port "$port" heard --json) ;;
      "heard table") cmd=("$tool" --port "$port" heard) ;;
    esac
    "$measure" 1 --stdout "$file" --expect-status 1 -- "${cmd[@]}" \
      2>"$work/err.txt" >>"$work/$m.rounds"
    [ "$(cat "$work/err.txt")" = "Connection closed unexpectedly." ] \
      || checks+=("$m: stderr $(head -c 200 "$work/err.txt")")
    # Every message is a line of monitor and of heard --json (which may
    # print its rows once more when the own locator comes after them); the
    # table has its header and one line per callsign of the flood.
    lines=$(wc -l <"$file")
    case $m in
      "heard table") head -1 "$file" | grep -q '^call	grid	km	' || checks+=("$m: no header") ;;
      "heard --json") [ "$lines" -ge "$events" ] || checks+=("$m: $lines lines, fewer than $events") ;;
      *) [ "$lines" -eq "$events" ] || checks+=("$m: $lines lines, not $events") ;;
    esac
  done
done
for m in "${modes[@]}"; do
  w=$(field wall_ms <"$work/$m.rounds" | median)
  cpu=$(field cpu_ms <"$work/$m.rounds" | median)
  r=$(field maxrss_kib <"$work/$m.rounds" | median)
  wall[$m]=$w
  printf '  %-18s %10.1f %11.0f %10.2f %13.2f\n' "$m" "$w" \
    "$(awk -v n="$events" -v w="$w" 'BEGIN{print n/(w/1000)}')" \
    "$(awk -v c="$cpu" -v n="$events" 'BEGIN{print c*1000/n}')" "$(awk -v r="$r" 'BEGIN{print r/1024}')"
done
for m in "heard --json" "heard table"; do
  awk -v h="${wall[$m]}" -v b="${wall["monitor --json"]}" -v m="$m" 'BEGIN{
    printf("  %-13s / monitor --json: %.2fx wall time (goal <= 1.5) %s\n", m, h/b, (h/b <= 1.5 ? "met" : "NOT MET"))
  }'
done
if [ ${#checks[@]} -gt 0 ]; then printf '  check: %s\n' "${checks[@]}"; else echo "  check: every run ok"; fi
echo

# ---- 2. Memory ------------------------------------------------------------
printf 'Memory: heard --json fed by heard_feed.py, 200,000 messages (median of %d runs)\n' "$runs"
printf '  %-28s %13s %s\n' "callsigns" "peak RSS MiB" check
declare -A rss
for calls in 20000 100000; do
  start_server /usr/bin/python3 "$root/bench/heard_feed.py" 200000 "$calls"
  : >"$work/mem.rounds"
  check=ok
  for _ in $(seq "$runs"); do
    "$measure" 1 --stdout "$work/out.txt" --expect-status 1 -- "$tool" --port "$port" heard --json \
      2>"$work/err.txt" >>"$work/mem.rounds"
    # A row a message, and each row again once the own locator came.
    [ "$(wc -l <"$work/out.txt")" -ge 200000 ] || check="$(wc -l <"$work/out.txt") lines"
  done
  rss[$calls]=$(field maxrss_kib <"$work/mem.rounds" | median)
  printf '  %-28s %13.2f %s\n' "$calls (bound 10,000)" "$(awk -v r="${rss[$calls]}" 'BEGIN{print r/1024}')" "$check"
done
awk -v a="${rss[20000]}" -v b="${rss[100000]}" 'BEGIN{
  printf("  RSS 20,000 -> 100,000 callsigns: %+.2f MiB (goal < 1) %s\n", (b-a)/1024, ((b-a) < 1024 ? "met" : "NOT MET"))
}'
