#!/usr/bin/env bash
# What watch costs against monitor --json, fed by the same darv-sim --flood
# N: every decoded message goes through watch's rules (the sender's locator
# found, its distance computed), and the matches are printed. Runs are
# interleaved and each is measured alone (wall time, CPU time, peak RSS);
# the medians are reported with watch's ratio to monitor --json. The flood
# ends each run by closing the connection, so every run must end with
# "Connection closed unexpectedly." and status 1, and print its lines.
#
#   bench/watch.sh [--events N] [--runs N]
#
# Builds a release build in build-bench/ as bench/run.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
events=300000
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --events) events=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench/watch.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

source bench/lib.sh
build_release
tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
measure=$out/tools/measure

start_server "$sim" --port 0 --flood "$events" --seed 1

# name | command words after "darv-tool --port PORT"
modes=(
  "monitor --json|monitor --json"
  "watch, every message|watch --snr-above -100"
  "watch --json, every one|watch --json --snr-above -100"
  "watch, five rules|watch --call K* --call W* --grid E --within 8000 --my-grid FN42 --text Q"
)
for m in "${modes[@]}"; do : >"$work/${m%%|*}.rounds"; done
bad=""
for _ in $(seq "$runs"); do
  for m in "${modes[@]}"; do
    name=${m%%|*}
    set -f   # K* is a pattern for watch, not for the shell
    # shellcheck disable=SC2206
    words=(${m#*|})
    set +f
    "$measure" 1 --stdout "$work/out.txt" --expect-status 1 -- "$tool" --port "$port" "${words[@]}" \
      2>"$work/err.txt" >>"$work/$name.rounds"
    [ "$(cat "$work/err.txt")" = "Connection closed unexpectedly." ] ||
      bad+="  $name: stderr: $(head -c 200 "$work/err.txt")"$'\n'
    wc -l <"$work/out.txt" >"$work/$name.lines"
  done
done

echo "watch against monitor --json — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "darv-sim --flood $events, stdout to a file, median of $runs interleaved runs"
printf '  %-26s %9s %9s %10s %9s %9s %s\n' mode "wall ms" "CPU ms" "CPU us/ev" "RSS MiB" "CPU ratio" lines
base=$(field cpu_ms <"$work/monitor --json.rounds" | median)
for m in "${modes[@]}"; do
  name=${m%%|*}
  wall=$(field wall_ms <"$work/$name.rounds" | median)
  cpu=$(field cpu_ms <"$work/$name.rounds" | median)
  rss=$(field maxrss_kib <"$work/$name.rounds" | median)
  awk -v n="$name" -v w="$wall" -v c="$cpu" -v r="$rss" -v b="$base" -v e="$events" \
      -v l="$(cat "$work/$name.lines")" 'BEGIN{
    printf("  %-26s %9.1f %9.1f %10.2f %9.2f %8.2fx %s\n", n, w, c, c*1000/e, r/1024, c/b, l)
  }'
done
worst=0
for m in "${modes[@]:1}"; do
  cpu=$(field cpu_ms <"$work/${m%%|*}.rounds" | median)
  worst=$(awk -v a="$cpu" -v b="$base" -v w="$worst" 'BEGIN{r=a/b; print (r>w ? r : w)}')
done
awk -v w="$worst" 'BEGIN{printf("  watch / monitor --json (CPU, worst mode): %.2f (goal <= 1.5) %s\n", w, (w <= 1.5 ? "met" : "NOT MET"))}'
[ -z "$bad" ] || { echo "  --- unexpected:"; printf '%s' "$bad"; }
