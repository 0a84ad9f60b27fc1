#!/usr/bin/env bash
# Builds darv-tool and darv-sim, starts the simulator on a free port and
# takes a short tour of darv-tool commands against it. The simulator is
# stopped at the end, on an error and on Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build

tool=build/src/darv-tool
sim=build/sim/darv-sim
tmp=$(mktemp -d)
sim_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --port 0 picks a free port; the first line says which.
"$sim" --port 0 --traffic 120 --seed 42 >"$tmp/sim.out" &
sim_pid=$!
port=""
for _ in $(seq 100); do
    port=$(sed -n 's/^listening on \([0-9]*\)$/\1/p' "$tmp/sim.out")
    [ -n "$port" ] && break
    kill -0 "$sim_pid" 2>/dev/null || { echo "darv-sim did not start" >&2; exit 1; }
    sleep 0.05
done
[ -n "$port" ] || { echo "darv-sim did not report its port" >&2; exit 1; }
echo "darv-sim is listening on port $port"

run() {
    printf '\n$ darv-tool'
    printf ' %q' "$@"
    printf '\n'
    "$tool" --port "$port" "$@"
}

run status
run radio get
run config set callsign=W5XYZ grid=DM79AA
run config get
run send "CQ CQ DE W5XYZ DM79" --submode fast
run tx queue
run bands set 2m 144174 1200
run bands
run inbox store W4ABC "SEE YOU ON 20M AT 1800Z"
run inbox
run qso
run qso adif
printf '\n$ darv-tool stream   # for 4 seconds, then Ctrl-C\n'
timeout --preserve-status -s INT 4 "$tool" --port "$port" stream
# A hook of watch: a line for each station heard within 8,000 km of the
# station's locator (set above), at most once a station.
cat >"$tmp/near.sh" <<'EOF'
#!/bin/sh
echo "hook: $DARV_FROM in $DARV_GRID, $DARV_KM km at $DARV_BEARING degrees: $DARV_TEXT"
EOF
chmod +x "$tmp/near.sh"
printf '\n$ darv-tool watch --within 8000 --exec near.sh   # for 8 seconds, then Ctrl-C\n'
timeout --preserve-status -s INT 8 "$tool" --port "$port" watch --within 8000 --exec "$tmp/near.sh"
# The station's memory: record into a history file of the tour's own for a
# few seconds (the simulator's log first, then what it hears), then ask it.
printf '\n$ darv-tool record --db history.db --wait 6\n'
"$tool" --port "$port" record --db "$tmp/history.db" --wait 6
printf '\n$ darv-tool history heard --db history.db --limit 10\n'
"$tool" history heard --db "$tmp/history.db" --limit 10
printf '\n$ darv-tool history hours --db history.db\n'
"$tool" history hours --db "$tmp/history.db"
printf '\nTour over; darv-sim stops now.\n'
