#!/usr/bin/env bash
# Benchmarks darv-tool against the alternatives a user has, in one run:
# the one-shot `status` exchange, many requests in one batch, and the
# `stream` modes fed by a flood.
# Builds a release build of the project and of the comparison programs in
# build-bench/ and prints one report (also kept in build-bench/report.txt).
#
#   bench/run.sh [--tool PATH] [--rounds N] [--runs N] [--batch-rounds N] [--stream-runs N]
#
#   --tool PATH       measure another darv-tool binary (e.g. an older build)
#   --rounds N        one-shot: rounds of interleaved measurements (default 5)
#   --runs N          one-shot: runs per client and round (default 10)
#   --batch-rounds N  batch: rounds of 1,000 single runs against one batch
#                     (default 3)
#   --stream-runs N   streaming: runs per mode and size (default 3; the
#                     python client runs once at 1M events)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
tool=""
rounds=5
runs=10
stream_runs=3
batch_rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=$(realpath "$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --batch-rounds) batch_rounds=$2; shift 2 ;;
    --stream-runs) stream_runs=$2; shift 2 ;;
    *) echo "bench/run.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

scripts/deps.sh python3-websockets
source bench/lib.sh
build_release
[ -n "$tool" ] || tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
measure=$out/tools/measure
py=/usr/bin/python3

# Starts darv-sim with the given options on a free port; sets $port.
start_sim() { start_server "$sim" --port 0 "$@"; }

report=$out/report.txt
exec > >(tee "$report")
echo "darv-tool benchmark — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
if [ "$tool" = "$out/project/src/darv-tool" ]; then
  echo "tool: darv-tool built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
else
  echo "tool: $tool (given with --tool)"
fi
echo

# ---- One-shot: the status exchange ----------------------------------------
start_sim
# darv-tool-glib: darv-tool on the GLib event dispatcher (an empty QT_NO_GLIB
# is left as it is by darv-tool and means GLib to the framework).
names=(darv-tool darv-tool-glib qt-floor qt-client c-client python)
cmds=("$tool --port $port status"
      "$tool --port $port status"
      "$out/tools/qt_floor $port"
      "$out/tools/qt_client $port"
      "$out/tools/c_client $port"
      "$py $root/bench/py_status.py $port")
for n in "${names[@]}"; do : >"$work/$n.rounds"; done
: >"$work/oneshot.err"
for _ in $(seq "$rounds"); do
  for i in "${!names[@]}"; do
    glib=()
    [ "${names[$i]}" = darv-tool-glib ] && glib=(env QT_NO_GLIB=)
    # shellcheck disable=SC2086
    "${glib[@]}" "$measure" "$runs" -- ${cmds[$i]} 2>>"$work/${names[$i]}.err" >>"$work/${names[$i]}.rounds"
  done
done
printf 'One-shot `status` against darv-sim (median of %d rounds x %d runs, interleaved)\n' "$rounds" "$runs"
printf '  %-22s %9s %9s %13s %11s\n' client "wall ms" "CPU ms" "peak RSS MiB" "wall ratio"
declare -A wall rss
for n in "${names[@]}"; do
  wall[$n]=$(field wall_ms <"$work/$n.rounds" | median)
  cpu=$(field cpu_ms <"$work/$n.rounds" | median)
  rss[$n]=$(field maxrss_kib <"$work/$n.rounds" | median | awk '{printf "%.2f", $1/1024}')
  ratio=$(awk -v a="${wall[$n]}" -v b="${wall[darv-tool]}" 'BEGIN{printf "%.2fx", a/b}')
  printf '  %-22s %9.2f %9.2f %13s %11s\n' "$n" "${wall[$n]}" "$cpu" "${rss[$n]}" "$ratio"
done
stray=$(cat "$work/darv-tool.err")
awk -v t="${wall[darv-tool]}" -v q="${wall[qt-client]}" -v c="${wall[c-client]}" \
    -v f="${wall[qt-floor]}" -v g="${wall[darv-tool-glib]}" -v rg="${rss[darv-tool-glib]}" \
    -v r="${rss[darv-tool]}" -v e="${#stray}" 'BEGIN{
  printf("  darv-tool / Qt floor : %.2f  (goal <= 1.05) %s\n", t/f, (t/f <= 1.05 ? "met" : "NOT MET"))
  printf("  UNIX dispatcher      : %.1f %% of the GLib run'"'"'s wall time and %.2f MiB saved\n", (g-t)/g*100, rg-r)
  printf("  darv-tool / plain Qt : %.2f  (goal <= 0.5)  %s\n", t/q, (t/q <= 0.5 ? "met" : "NOT MET"))
  printf("  darv-tool / C floor  : %.2f  (goal <= 3)    %s\n", t/c, (t/c <= 3 ? "met" : "NOT MET"))
  printf("  darv-tool peak RSS   : %.2f MiB (goal <= 13) %s\n", r, (r <= 13 ? "met" : "NOT MET"))
  printf("  darv-tool stderr     : %s\n", (e == 0 ? "empty in every run (met)" : "NOT EMPTY (see below)"))
}'
[ -z "$stray" ] || { echo "  --- darv-tool stderr:"; head -5 "$work/darv-tool.err" | sed 's/^/  /'; }
echo

# ---- Batch: many requests over one connection ------------------------------
# 1,000 `status` lines in one batch against 1,000 single runs; the cost of
# one request on the open connection is the difference between a batch of
# 1,001 lines and a batch of 1 line, divided by 1,000 (each the median of
# 10 runs), and its median over the rounds is reported. Each round also
# checks that the batch printed 1,000 whole status replies.
lines() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) print "status" }'; }
lines 1 >"$work/batch1.txt"
lines 1000 >"$work/batch1000.txt"
lines 1001 >"$work/batch1001.txt"
lines 100000 >"$work/batch100k.txt"
: >"$work/batch.singles"; : >"$work/batch.1000"; : >"$work/batch.per"; : >"$work/batch.err"
batch_check=ok
for _ in $(seq "$batch_rounds"); do
  "$measure" 1 -- bash -c 'for i in $(seq 1000); do "$0" --port "$1" status >/dev/null || exit 1; done' \
    "$tool" "$port" 2>>"$work/batch.err" >>"$work/batch.singles"
  "$measure" 10 --stdout "$work/batch.out" -- "$tool" --port "$port" batch "$work/batch1000.txt" \
    2>>"$work/batch.err" >>"$work/batch.1000"
  [ "$(grep -c '^WS clients : ' "$work/batch.out")" = 1000 ] || batch_check="batch printed $(grep -c '^WS clients : ' "$work/batch.out") replies"
  one=$("$measure" 10 -- "$tool" --port "$port" batch "$work/batch1.txt" 2>>"$work/batch.err" | field wall_ms)
  many=$("$measure" 10 -- "$tool" --port "$port" batch "$work/batch1001.txt" 2>>"$work/batch.err" | field wall_ms)
  awk -v a="$one" -v b="$many" 'BEGIN{printf "%.1f\n", (b-a)/1000*1000}' >>"$work/batch.per"
done
big=$("$measure" 1 -- "$tool" --port "$port" batch "$work/batch100k.txt" 2>>"$work/batch.err")
singles=$(field wall_ms <"$work/batch.singles" | median)
batched=$(field wall_ms <"$work/batch.1000" | median)
rss1000=$(field maxrss_kib <"$work/batch.1000" | median)
per=$(median <"$work/batch.per")
printf 'Batch: `status` against darv-sim (median of %d rounds)\n' "$batch_rounds"
awk -v s="$singles" -v b="$batched" -v p="$per" -v r="$rss1000" -v bw="$(field wall_ms <<<"$big")" \
    -v br="$(field maxrss_kib <<<"$big")" -v c="$batch_check" 'BEGIN{
  printf("  1,000 single runs    : %9.1f ms\n", s)
  printf("  one batch of 1,000   : %9.1f ms, peak RSS %.2f MiB (replies: %s)\n", b, r/1024, c)
  printf("  batch / single runs  : %.1fx faster (goal >= 30) %s\n", s/b, (s/b >= 30 ? "met" : "NOT MET"))
  printf("  per request, open connection: %.0f us median (goal <= 250) %s\n", p, (p <= 250 ? "met" : "NOT MET"))
  printf("  one batch of 100,000 : %9.1f ms, peak RSS %.2f MiB (%+.2f MiB against 1,000)\n", bw, br/1024, (br-r)/1024)
}'
[ ! -s "$work/batch.err" ] || { echo "  --- stderr:"; head -5 "$work/batch.err" | sed 's/^/  /'; }
echo

# ---- Streaming: a flood of decoded messages ---------------------------------
# One simulator per size floods every client that connects and then closes
# the connection, so darv-tool ends with "Connection closed unexpectedly."
# and status 1: that is expected, and checked. The C client only counts the
# frames: the rate at which the simulator can deliver, the ceiling.
printf 'Streaming: darv-sim --flood N, every line flushed (median of %d runs; python: %d at 100k, 1 at 1M)\n' \
  "$stream_runs" "$stream_runs"
printf '  %-24s %8s %11s %12s %13s %s\n' mode N "events/s" "CPU us/ev" "peak RSS MiB" lines
declare -A rate peak
for n in 100000 1000000; do
  start_sim --flood "$n"
  file=$work/out.txt
  for mode in "c-client --drain" "darv-tool --output" "darv-tool --json" "python --output" "python --json"; do
    reps=$stream_runs
    case $mode in
      "c-client --drain") cmd=("$out/tools/c_client" "$port" --drain); status=0; stdout=$file; json="" ;;
      "darv-tool --output") cmd=("$tool" --port "$port" stream --output "$file"); status=1; stdout=/dev/null; json="" ;;
      "darv-tool --json") cmd=("$tool" --port "$port" stream --json); status=1; stdout=$file; json=--json ;;
      "python --output") cmd=("$py" "$root/bench/py_stream.py" "$port" "$file"); status=0; stdout=/dev/null; json="" ;;
      "python --json") cmd=("$py" "$root/bench/py_stream.py" "$port" "$file" --json); status=0; stdout=$file; json=--json ;;
    esac
    [[ $mode == python* && $n -ge 1000000 ]] && reps=1
    : >"$work/stream.rounds"
    check=ok
    for _ in $(seq "$reps"); do
      rm -f "$file"
      "$measure" 1 --stdout "$stdout" --expect-status "$status" -- "${cmd[@]}" \
        2>"$work/stream.err" >>"$work/stream.rounds"
      if [[ $mode == darv-tool* ]] && [ "$(cat "$work/stream.err")" != "Connection closed unexpectedly." ]; then
        check="stderr: $(head -c 200 "$work/stream.err")"
      fi
      if [[ $mode == c-client* ]]; then
        [ "$(cat "$file")" = "$n" ] || check="received $(cat "$file") frames"
      else
        c=$("$root/bench/check_lines.py" "$file" "$n" $json) || check=$c
      fi
    done
    w=$(field wall_ms <"$work/stream.rounds" | median)
    cpu=$(field cpu_ms <"$work/stream.rounds" | median)
    r=$(field maxrss_kib <"$work/stream.rounds" | median)
    rate["$mode $n"]=$(awk -v n="$n" -v w="$w" 'BEGIN{printf "%.0f", n/(w/1000)}')
    peak["$mode $n"]=$r
    printf '  %-24s %8d %11s %12.2f %13.2f %s\n' "$mode" "$n" "${rate["$mode $n"]}" \
      "$(awk -v c="$cpu" -v n="$n" 'BEGIN{print c*1000/n}')" "$(awk -v r="$r" 'BEGIN{print r/1024}')" "$check"
  done
done
for m in --output --json; do
  awk -v t="${rate["darv-tool $m 1000000"]}" -v p="${rate["python $m 1000000"]}" \
      -v a="${peak["darv-tool $m 100000"]}" -v b="${peak["darv-tool $m 1000000"]}" -v m="$m" 'BEGIN{
    printf("  darv-tool %-9s at 1M: %.0f events/s (goal >= 200000) %s; %.1fx python (goal >= 5) %s; RSS 100k->1M %+.2f MiB (goal < 1) %s\n",
      m, t, (t >= 200000 ? "met" : "NOT MET"), t/p, (t/p >= 5 ? "met" : "NOT MET"), (b-a)/1024, ((b-a) < 1024 ? "met" : "NOT MET"))
  }'
done
