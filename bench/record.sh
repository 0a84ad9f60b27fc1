#!/usr/bin/env bash
# What `darv-tool record` writes per second, side by side with the bulk
# loaders of the two databases, and that its memory stays flat.
#
#   bench/record.sh [--runs N] [--rows N] [--memory N1,N2] [--no-postgres] [--no-sqlite]
#                   [--against OLD_DARV_TOOL]
#
#   --runs N       interleaved runs of each (default 3)
#   --rows N       messages a run (default 300000)
#   --memory N,M   the two flood sizes of the memory part (default 1000000,3000000)
#   --no-sqlite    part 2 only
#   --against T    another darv-tool (the release build of an older commit,
#                  with its history module beside it) whose record runs in
#                  each run of parts 1 and 2 beside this one's
#
# 1. SQLite: darv-sim --flood N --flood-unique pushes N different decoded
#    messages as fast as they are read; record writes them into a new file,
#    timed from its start until the file holds those N rows and the five of
#    the station's log (record_run). Beside it, the
#    sqlite3 shell's own .import of the same rows (as CSV, from that file)
#    into the same table, with its key and indexes (WAL, synchronous=NORMAL
#    as record has them). Goals: at least 100,000 rows/s, and at least half
#    of .import's rate.
# 2. PostgreSQL (a server of the script's own, on a Unix socket): the same
#    with record --db postgresql://..., beside psql's \copy of the same rows.
#    Goal: at least a third of \copy's rate.
# 3. Memory: record's peak RSS over N1 and over N2 rows (SQLite).
# Builds in build-bench/ as bench/run.sh does; prints one report, also kept
# in build-bench/record-report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-bench
runs=3
rows=300000
memory=1000000,3000000
postgres=1
sqlite=1
against=""
while [ $# -gt 0 ]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    --rows) rows=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --no-postgres) postgres=0; shift ;;
    --no-sqlite) sqlite=0; shift ;;
    --against) against=$(realpath "$2"); shift 2 ;;
    *) echo "bench/record.sh: unknown option: $1" >&2; exit 2 ;;
  esac
done

source bench/lib.sh
build_release
tool=$out/project/src/darv-tool
sim=$out/project/sim/darv-sim
pgbin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1 || true)
[ -n "$pgbin" ] || postgres=0

exec > >(tee "$out/record-report.txt")
echo "record benchmark — $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "tool: darv-tool built from $(git -C "$root" describe --always --dirty 2>/dev/null || echo '?')"
echo

now() { date +%s.%N; }
rate() { awk -v n="$1" -v a="$2" -v b="$3" 'BEGIN { printf "%d", n / (b - a) }'; }

# record from a fresh flood of $1 rows into --db $2 until $3 (a command
# that prints the rows stored) says $1 and the station's log; sets
# $stored (those rows), $timed (those of them timed), $elapsed and $peak_kib.
#
# The simulator's station holds a few messages heard before it started,
# and record reads that log first on each connection (its reply comes in
# the flood), so the history ends with them as well as the flood's N: a
# count that went past N + the log would be rows stored twice.
#
# The log's size is asked once, of a simulator of the same seed without a
# flood: a client of the flooding one gets a flood of its own, which the
# simulator would still be sending while record's run is timed.
start_server "$sim" --port 0 --traffic 0 --seed 1 --idle-timeout 0
logged=$("$tool" --port "$port" --json messages --limit 1 | sed -n 's/^{"count":\([0-9]*\),.*/\1/p')
[ -n "$logged" ] || { echo "the station's log could not be read" >&2; exit 1; }
kill "${servers[-1]}"
wait "${servers[-1]}" 2>/dev/null || true
record_run() {
  local n=$1 db=$2 count=$3
  start_server "$sim" --port 0 --traffic 0 --seed 1 --idle-timeout 0 --flood "$n" --flood-unique
  local simpid=${servers[-1]}
  stored=$((n + logged))
  # Timed up to the last whole transaction of 1,000 rows: what is left
  # after it is written when the one-second timer says so, which would time
  # the timer (a second, for a run of two) and not record.
  timed=$((stored / 1000 * 1000))
  [ "$timed" -gt 0 ] || timed=$stored
  local t0 t1 have
  t0=$(now)
  "${record_tool:-$tool}" --port "$port" record --db "$db" 2>"$work/record.err" &
  local rpid=$!
  while have=$($count 2>/dev/null || true); [ "${have:-0}" -lt "$timed" ]; do
    kill -0 "$rpid" 2>/dev/null || { cat "$work/record.err" >&2; exit 1; }
    sleep 0.02
  done
  t1=$(now)
  while have=$($count 2>/dev/null || true); [ "${have:-0}" -lt "$stored" ]; do
    kill -0 "$rpid" 2>/dev/null || { cat "$work/record.err" >&2; exit 1; }
    sleep 0.02
  done
  [ "$have" = "$stored" ] || {
    echo "the history holds $have rows: more than the flood's $n and the station's log's $logged" >&2
    exit 1
  }
  peak_kib=$(awk '/^VmHWM/ { print $2 }' "/proc/$rpid/status")
  kill -TERM "$rpid"
  wait "$rpid" || { echo "record did not end with 0" >&2; exit 1; }
  kill "$simpid"
  elapsed=$(awk -v a="$t0" -v b="$t1" 'BEGIN { print b - a }')
}

# The rate of --against's record into --db $1 ($2 counts the rows), or
# nothing without it.
old_record() {
  [ -n "$against" ] || return 0
  record_tool=$against record_run "$rows" "$1" "$2"
  rate "$timed" 0 "$elapsed" >>"$work/old.rates"; echo >>"$work/old.rates"
}
old_line() {   # NAME
  [ -n "$against" ] || return 0
  printf '  %-34s %10s rows/s   (runs: %s)\n' "$1" "$(grep . "$work/old.rates" | median)" \
    "$(grep . "$work/old.rates" | paste -sd' ')"
}

# ---- 1. SQLite ----------------------------------------------------------------
if [ "$sqlite" = 1 ]; then
  printf 'SQLite: %d messages a run, median of %d interleaved runs\n' "$rows" "$runs"
  : >"$work/rec.rates"
  : >"$work/imp.rates"
  : >"$work/old.rates"
  for i in $(seq "$runs"); do
    db=$work/old$i.db
    sqlite_count() { sqlite3 "$db" 'SELECT max(rowid) FROM receptions'; }
    old_record "$db" sqlite_count
    rm -f "$db"*
    db=$work/rec$i.db
    record_run "$rows" "$db" sqlite_count
    rate "$timed" 0 "$elapsed" >>"$work/rec.rates"; echo >>"$work/rec.rates"
    # The same rows as CSV, into the same table (its key and indexes) of a new file.
    sqlite3 -csv "$db" 'SELECT * FROM receptions' >"$work/rows.csv"
    imp=$work/imp$i.db
    { echo 'PRAGMA journal_mode=WAL;'; echo 'PRAGMA synchronous=NORMAL;'
      sqlite3 "$db" '.schema receptions'; } | sqlite3 "$imp" >/dev/null
    t0=$(now)
    sqlite3 "$imp" ".import --csv $work/rows.csv receptions"
    t1=$(now)
    [ "$(sqlite3 "$imp" 'SELECT count(*) FROM receptions')" = "$stored" ] || { echo ".import lost rows" >&2; exit 1; }
    rate "$stored" "$t0" "$t1" >>"$work/imp.rates"; echo >>"$work/imp.rates"
    rm -f "$db"* "$imp"* "$work/rows.csv"
  done
  rec=$(grep . "$work/rec.rates" | median)
  imp=$(grep . "$work/imp.rates" | median)
  old_line "--against: record --db FILE"
  printf '  %-34s %10s rows/s   (runs: %s)\n' "record --db FILE" "$rec" "$(grep . "$work/rec.rates" | paste -sd' ')"
  printf '  %-34s %10s rows/s   (runs: %s)\n' "sqlite3 .import (CSV)" "$imp" "$(grep . "$work/imp.rates" | paste -sd' ')"
  awk -v a="$rec" -v b="$imp" 'BEGIN { printf "  record / .import: %.2f (goal >= 0.5); record >= 100000 rows/s: %s\n", a / b, (a >= 100000 ? "yes" : "no") }'
  if [ -n "$against" ]; then
    awk -v a="$(grep . "$work/old.rates" | median)" -v b="$imp" \
      'BEGIN { printf "  --against / .import: %.2f\n", a / b }'
  fi
  echo
fi

# ---- 2. PostgreSQL --------------------------------------------------------------
if [ "$postgres" = 1 ]; then
  pg=$work/pg
  mkdir -p "$pg/sock"
  chmod 755 "$work"
  as_pg=()
  if [ "$(id -u)" = 0 ]; then
    chown -R postgres "$pg"
    as_pg=(runuser -u postgres --)
  fi
  "${as_pg[@]}" "$pgbin/initdb" -D "$pg/data" -A trust -U postgres >/dev/null
  pgport=$((20000 + RANDOM % 20000))
  "${as_pg[@]}" "$pgbin/pg_ctl" -D "$pg/data" -w -l "$pg/log" \
    -o "-k $pg/sock -p $pgport -c listen_addresses=''" start >/dev/null
  trap '"${as_pg[@]}" "$pgbin/pg_ctl" -D "$pg/data" -m immediate stop >/dev/null 2>&1 || true; cleanup' EXIT
  q() { psql -X -q -A -t -h "$pg/sock" -p "$pgport" -U postgres -d "$1" -c "$2"; }
  url() { echo "postgresql://postgres@$(printf %s "$pg/sock" | sed 's|/|%2F|g'):$pgport/$1"; }
  printf 'PostgreSQL: %d messages a run, median of %d interleaved runs\n' "$rows" "$runs"
  : >"$work/pgrec.rates"
  : >"$work/copy.rates"
  : >"$work/old.rates"
  for i in $(seq "$runs"); do
    if [ -n "$against" ]; then
      q postgres "DROP DATABASE IF EXISTS old" >/dev/null 2>&1; q postgres "CREATE DATABASE old" >/dev/null
      old_count() { q old 'SELECT count(*) FROM receptions'; }
      old_record "$(url old)" old_count
    fi
    q postgres "DROP DATABASE IF EXISTS rec" >/dev/null 2>&1; q postgres "CREATE DATABASE rec" >/dev/null
    pg_count() { q rec 'SELECT count(*) FROM receptions'; }
    record_run "$rows" "$(url rec)" pg_count
    rate "$timed" 0 "$elapsed" >>"$work/pgrec.rates"; echo >>"$work/pgrec.rates"
    q rec "\\copy receptions TO '$work/rows.csv' CSV"
    # The same table, empty, in a database of its own.
    q postgres "DROP DATABASE IF EXISTS cp" >/dev/null 2>&1; q postgres "CREATE DATABASE cp TEMPLATE rec" >/dev/null
    q cp "TRUNCATE receptions, heard_hours" >/dev/null
    t0=$(now)
    q cp "\\copy receptions FROM '$work/rows.csv' CSV"
    t1=$(now)
    [ "$(q cp 'SELECT count(*) FROM receptions')" = "$stored" ] || { echo "\\copy lost rows" >&2; exit 1; }
    rate "$stored" "$t0" "$t1" >>"$work/copy.rates"; echo >>"$work/copy.rates"
    rm -f "$work/rows.csv"
  done
  pgrec=$(grep . "$work/pgrec.rates" | median)
  copy=$(grep . "$work/copy.rates" | median)
  old_line "--against: record --db postgresql"
  printf '  %-34s %10s rows/s   (runs: %s)\n' "record --db postgresql://..." "$pgrec" "$(grep . "$work/pgrec.rates" | paste -sd' ')"
  printf '  %-34s %10s rows/s   (runs: %s)\n' "psql \\copy (CSV)" "$copy" "$(grep . "$work/copy.rates" | paste -sd' ')"
  awk -v a="$pgrec" -v b="$copy" 'BEGIN { printf "  record / \\copy: %.2f (goal >= 0.33)\n", a / b }'
  if [ -n "$against" ]; then
    awk -v a="$(grep . "$work/old.rates" | median)" -v b="$copy" \
      'BEGIN { printf "  --against / \\copy: %.2f\n", a / b }'
  fi
  echo
fi

# ---- 3. Memory ------------------------------------------------------------------
[ "$sqlite" = 1 ] || exit 0
n1=${memory%,*}
n2=${memory#*,}
echo "Memory: record's peak RSS (SQLite)"
for n in "$n1" "$n2"; do
  db=$work/mem.db
  sqlite_count() { sqlite3 "$db" 'SELECT max(rowid) FROM receptions'; }
  record_run "$n" "$db" sqlite_count
  printf '  %10d rows: peak RSS %6.1f MiB, %s rows/s\n' "$n" "$(awk -v k="$peak_kib" 'BEGIN { print k / 1024 }')" \
    "$(rate "$timed" 0 "$elapsed")"
  rm -f "$db"*
done
