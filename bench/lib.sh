# What the benchmark scripts share (sourced from the source tree's root,
# with $out set to build-bench/): a scratch directory ($work) and the
# servers started ($servers), both gone when the script exits; the release
# build; starting a server on a free port; reading measure's lines.

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The project and the comparison programs, in release builds under $out.
build_release() {
  echo "Building (release) in build-bench/ ..." >&2
  cmake -S . -B "$out/project" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDARV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$out/project" >/dev/null
  cmake -S bench -B "$out/tools" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$out/tools" >/dev/null
}

# Starts a server (a command that prints "listening on PORT"), sets $port.
start_server() {
  local log=$work/server.$RANDOM
  # (Made here: the server's shell may not have made it yet when it is read.)
  : >"$log"
  "$@" >"$log" 2>"$log.err" &
  servers+=($!)
  for _ in $(seq 200); do
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$log")
    [ -n "$port" ] && return 0
    sleep 0.05
  done
  echo "$(basename "$0"): did not start: $*" >&2
  exit 1
}

# The value of KEY=NUMBER in measure's line(s) on standard input.
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
# The median of the numbers on standard input, one a line.
median() { sort -n | awk '{v[NR]=$1} END{print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
