#!/usr/bin/env bash
# What starting darv-tool costs a one-shot run, side by side with another
# build: `darv-tool --version` (start, print, exit: no connection) and
# `status` against darv-sim, in interleaved rounds, with the shared
# libraries each build maps at start and its instruction count.
#
#   bench/startup.sh [--against PATH | --against-rev REV] [--rounds N] [--runs N]
#
#   --against PATH     the other darv-tool binary
#   --against-rev REV  the other one built from commit REV (a release build
#                      of `git archive REV` in build-bench/against/)
#   --rounds N         rounds of interleaved measurements (default 5)
#   --runs N           runs per build, mode and round (default 20)
#
# Without another build, this tree's release build is measured alone. The
# instructions are callgrind's count for one run (exact, when valgrind is
# installed); the libraries are ldd's list, which the loader maps before
# main. Prints one report, also kept in build-bench/startup-report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
against=""
against_rev=""
rounds=5
runs=20
while [ $# -gt 0 ]; do
  case $1 in
    --against) against=$(realpath "$2"); shift 2 ;;
    --against-rev) against_rev=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) echo "bench/startup.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

source bench/lib.sh
build_release
tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
measure=$out/tools/measure
if [ -n "$against_rev" ]; then
  rev=$(git rev-parse --short "$against_rev^{commit}")
  echo "Building $rev (release) in build-bench/against/ ..." >&2
  rm -rf "$out/against"
  mkdir -p "$out/against/src"
  git archive "$rev" | tar -x -C "$out/against/src"
  cmake -S "$out/against/src" -B "$out/against/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDARV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/against/build" --target darv-tool >/dev/null
  against=$out/against/build/src/darv-tool
fi

exec > >(tee "$out/startup-report.txt")
echo "darv-tool start-up — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
names=(this)
bins=("$tool")
echo "this : built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
if [ -n "$against" ]; then
  names+=(other)
  bins+=("$against")
  echo "other: ${against_rev:+built from $rev, }$against"
fi
echo

start_server "$sim" --port 0
modes=(version status)
args_of() { case $1 in version) echo --version ;; status) echo "--port $port status" ;; esac; }
for n in "${names[@]}"; do for m in "${modes[@]}"; do : >"$work/$n.$m"; done; done
: >"$work/err"
for _ in $(seq "$rounds"); do
  for m in "${modes[@]}"; do
    for i in "${!names[@]}"; do
      # shellcheck disable=SC2046
      "$measure" "$runs" -- "${bins[$i]}" $(args_of "$m") 2>>"$work/err" >>"$work/${names[$i]}.$m"
    done
  done
done

printf 'Median of %d rounds x %d runs, interleaved\n' "$rounds" "$runs"
printf '  %-6s %-8s %9s %9s %13s %14s %s\n' build mode "wall ms" "CPU ms" "peak RSS MiB" "instructions" "against this"
declare -A wall rss
for m in "${modes[@]}"; do
  for n in "${names[@]}"; do
    wall[$n.$m]=$(field wall_ms <"$work/$n.$m" | median)
    cpu=$(field cpu_ms <"$work/$n.$m" | median)
    rss[$n.$m]=$(field maxrss_kib <"$work/$n.$m" | median)
    instr=-
    if command -v valgrind >/dev/null; then
      bin=${bins[0]}
      [ "$n" = this ] || bin=$against
      # shellcheck disable=SC2046
      valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$bin" $(args_of "$m") \
        >/dev/null 2>"$work/cg.err" || true
      instr=$(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$work/cg.out" | awk '{printf "%.3f M", $1/1e6}')
    fi
    ratio=$(awk -v a="${wall[$n.$m]}" -v b="${wall[this.$m]}" -v ra="${rss[$n.$m]}" -v rb="${rss[this.$m]}" \
      'BEGIN{printf "%.2fx wall, %+.0f KiB RSS", a/b, ra-rb}')
    printf '  %-6s %-8s %9.2f %9.2f %13.2f %14s %s\n' "$n" "$m" "${wall[$n.$m]}" "$cpu" \
      "$(awk -v r="${rss[$n.$m]}" 'BEGIN{print r/1024}')" "$instr" "$ratio"
  done
done
echo
echo "Shared libraries mapped at start (ldd)"
for i in "${!names[@]}"; do
  count=$(ldd "${bins[$i]}" | grep -c '=> /')
  edit=$(ldd "${bins[$i]}" | grep -q 'libedit\.so' && echo "libedit linked" || echo "no libedit")
  printf '  %-6s %3d, %s\n' "${names[$i]}" "$count" "$edit"
done
[ ! -s "$work/err" ] || { echo "  --- stderr:"; head -5 "$work/err" | sed 's/^/  /'; }
