#!/usr/bin/env bash
# What the MQTT bridge costs against monitor --json, fed by the same
# darv-sim --flood N, with a mosquitto of the bench's own on 127.0.0.1:
# every decoded message becomes a spot (QoS 1, acknowledged by the broker)
# and a raw event (QoS 0). A subscriber counts the spots on the broker; the
# bridge's run is the time until the Nth spot has reached it, when the
# bench stops the bridge (SIGINT, to its pid). Runs are interleaved and each
# is measured alone (wall time, CPU time, peak RSS); the medians are
# reported, with the rate of spots delivered and the bridge's CPU ratio to
# monitor --json, and the peak RSS at two flood sizes (flat memory: the
# same at both). Then both again at one same rate (darv-sim --flood-rate,
# 20,000 events a second unless --rate says otherwise, 5 s of them a run):
# the CPU each spends an event at that rate, and the ratio.
#
#   bench/mqtt.sh [--events N] [--runs N] [--rate N]
#
# Builds a release build in build-bench/ as bench/run.sh does.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
events=300000
runs=5
paced_rate=20000
while [ $# -gt 0 ]; do
  case $1 in
    --events) events=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --rate) paced_rate=$2; shift 2 ;;
    *) echo "bench/mqtt.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done
[[ $paced_rate =~ ^[1-9][0-9]*$ ]] || { echo "bench/mqtt.sh: --rate: not a rate: $paced_rate" >&2; exit 2; }
scripts/deps.sh test >/dev/null

source bench/lib.sh
build_release
tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
measure=$out/tools/measure

# The broker, on a port that was free a moment ago.
bport=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
{
  echo "listener $bport 127.0.0.1"
  echo "allow_anonymous true"
  echo "persistence false"
  echo "max_queued_messages 0"
  [ "$(id -u)" -eq 0 ] && echo "user root"
} >"$work/mosquitto.conf"
/usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.log" 2>&1 &
servers+=($!)
for _ in $(seq 100); do
  mosquitto_pub -h 127.0.0.1 -p "$bport" -t bench/up -m 1 2>/dev/null && break
  sleep 0.05
done

# monitor --json: the flood's end ends the run (status 1).
run_monitor() { # N
  "$measure" 1 --stdout "$work/out.txt" --expect-status 1 -- "$tool" --port "$2" monitor --json \
    2>"$work/err.txt"
}

# The bridge until the subscriber has its Nth spot; prints measure's line
# and "spots_per_s=R".
run_bridge() { # N PORT
  local n=$1 sport=$2
  stdbuf -oL mosquitto_sub -h 127.0.0.1 -p "$bport" -q 1 -t 'darv/spots/#' -C "$n" -W 120 -d \
    >"$work/sub.txt" 2>&1 &
  local sub=$!
  for _ in $(seq 200); do grep -q SUBACK "$work/sub.txt" && break; sleep 0.01; done
  local t0
  t0=$(date +%s.%N)
  "$measure" 1 --expect-status 0 -- "$tool" --port "$sport" mqtt --broker "mqtt://127.0.0.1:$bport" \
    2>"$work/bridge-err.txt" >"$work/bridge.line" &
  local m=$!
  wait "$sub" || true
  local t1
  t1=$(date +%s.%N)
  local child
  child=$(pgrep -P "$m" || true)
  [ -n "$child" ] && kill -INT "$child"
  wait "$m" || true
  cat "$work/bridge.line"
  awk -v n="$n" -v a="$t0" -v b="$t1" 'BEGIN{printf("spots_per_s=%.0f\n", n/(b-a))}'
  [ "$(grep -c '"receiver":' "$work/sub.txt")" -eq "$n" ] || echo "short=1"
  # Every spot of one flood: none dropped, none from the flood of a reconnection.
  if grep -q 'dropped\|Reconnected' "$work/bridge-err.txt"; then echo "dropped=1"; fi
}

report() { # N
  local n=$1
  start_server "$sim" --port 0 --flood "$n" --seed 1
  local sport=$port
  : >"$work/monitor.$n"
  : >"$work/mqtt.$n"
  for _ in $(seq "$runs"); do
    run_monitor "$n" "$sport" >>"$work/monitor.$n"
    run_bridge "$n" "$sport" | tr '\n' ' ' >>"$work/mqtt.$n"
    echo >>"$work/mqtt.$n"
  done
  kill "${servers[-1]}" 2>/dev/null || true
  local mc mw mr bc bw br rate
  mc=$(field cpu_ms <"$work/monitor.$n" | median)
  mw=$(field wall_ms <"$work/monitor.$n" | median)
  mr=$(field maxrss_kib <"$work/monitor.$n" | median)
  bc=$(field cpu_ms <"$work/mqtt.$n" | median)
  bw=$(field wall_ms <"$work/mqtt.$n" | median)
  br=$(field maxrss_kib <"$work/mqtt.$n" | median)
  rate=$(field spots_per_s <"$work/mqtt.$n" | median)
  awk -v n="$n" -v mc="$mc" -v mw="$mw" -v mr="$mr" -v bc="$bc" -v bw="$bw" -v br="$br" -v rate="$rate" 'BEGIN{
    printf("  %-8s %-16s %9.1f %9.1f %10.2f %9.2f\n", n, "monitor --json", mw, mc, mc*1000/n, mr/1024)
    printf("  %-8s %-16s %9.1f %9.1f %10.2f %9.2f  %.0f spots/s delivered, CPU %.2fx monitor --json\n",
           n, "mqtt", bw, bc, bc*1000/n, br/1024, rate, bc/mc)
  }'
  grep -q short=1 "$work/mqtt.$n" && echo "  --- a run delivered fewer than $n spots"
  grep -q dropped=1 "$work/mqtt.$n" && echo "  --- a run dropped messages or took a second flood"
  echo "$bc $mc $rate $br" >"$work/summary.$n"
}

echo "mqtt against monitor --json — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "darv-sim --flood N, a local mosquitto, median of $runs interleaved runs"
printf '  %-8s %-16s %9s %9s %10s %9s\n' N mode "wall ms" "CPU ms" "CPU us/ev" "RSS MiB"
small=$((events / 3))
report "$small"
report "$events"
read -r bc mc rate br <"$work/summary.$events"
read -r _ _ _ brs <"$work/summary.$small"
awk -v bc="$bc" -v mc="$mc" -v rate="$rate" -v br="$br" -v brs="$brs" 'BEGIN{
  printf("  rate: %.0f spots/s (goal >= 50000) %s\n", rate, rate >= 50000 ? "met" : "NOT MET")
  printf("  CPU: %.2fx monitor --json (goal <= 2) %s\n", bc/mc, bc/mc <= 2 ? "met" : "NOT MET")
  printf("  peak RSS: %.1f MiB at N/3, %.1f MiB at N\n", brs/1024, br/1024)
}'

# Both at one same rate: 5 s of events a run, CPU per event and the ratio.
paced() {
  local n=$((paced_rate * 5))
  start_server "$sim" --port 0 --flood "$n" --flood-rate "$paced_rate" --seed 1
  local sport=$port
  : >"$work/monitor.paced"
  : >"$work/mqtt.paced"
  for _ in $(seq "$runs"); do
    run_monitor "$n" "$sport" >>"$work/monitor.paced"
    run_bridge "$n" "$sport" | tr '\n' ' ' >>"$work/mqtt.paced"
    echo >>"$work/mqtt.paced"
  done
  kill "${servers[-1]}" 2>/dev/null || true
  local mc mw bc bw got
  mc=$(field cpu_ms <"$work/monitor.paced" | median)
  mw=$(field wall_ms <"$work/monitor.paced" | median)
  bc=$(field cpu_ms <"$work/mqtt.paced" | median)
  bw=$(field wall_ms <"$work/mqtt.paced" | median)
  got=$(field spots_per_s <"$work/mqtt.paced" | median)
  echo "both at $paced_rate events/s (darv-sim --flood $n --flood-rate $paced_rate), median of $runs interleaved runs"
  printf '  %-16s %9s %9s %10s\n' mode "wall ms" "CPU ms" "CPU us/ev"
  awk -v n="$n" -v mc="$mc" -v mw="$mw" -v bc="$bc" -v bw="$bw" -v got="$got" -v rate="$paced_rate" 'BEGIN{
    printf("  %-16s %9.1f %9.1f %10.2f\n", "monitor --json", mw, mc, mc*1000/n)
    printf("  %-16s %9.1f %9.1f %10.2f  %.0f spots/s delivered\n", "mqtt", bw, bc, bc*1000/n, got)
    printf("  CPU at %d/s: %.2fx monitor --json (goal <= 2) %s\n", rate, bc/mc, bc/mc <= 2 ? "met" : "NOT MET")
  }'
  grep -q short=1 "$work/mqtt.paced" && echo "  --- a run delivered fewer than $n spots"
  grep -q dropped=1 "$work/mqtt.paced" && echo "  --- a run dropped messages or took a second flood"
  return 0
}
paced
