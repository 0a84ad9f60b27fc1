#!/usr/bin/env bash
# The station history's store and queries at scale, side by side with the
# bulk loaders of each engine (figures in bench/README.md, "Station history
# at 10M rows"):
#
#   1. SQLite, SMALL rows (default 1M), interleaved rounds: the store's
#      insert path (history_bench insert, batches of 1,000 rows, one
#      transaction each, the per-hour summary kept up to date) against the
#      sqlite3 shell's .import of the same rows as CSV into the same schema
#      (a fresh file each time, WAL, synchronous=NORMAL, as the store runs).
#   2. SQLite, N rows (default 10M) through the store, its rate and RSS
#      every 1M rows; then .import of the same N rows.
#   3. On that N-row history: `history heard --since 7d` and `history call
#      CALL` with the release darv-tool (wall-clock medians), and the
#      query plans the store runs for them (EXPLAIN QUERY PLAN).
#   4. PostgreSQL (a server of the bench's own, on a Unix socket only),
#      SMALL rows: the store against psql's \copy of the same CSV into the
#      same schema.
#
#   bench/history.sh [--rows N] [--small N] [--rounds N] [--no-pg] [--no-sqlite]
#                    [--against OLD_HISTORY_BENCH]
#
# --against: another history_bench (say, built from an older commit with
# `cmake -S bench -B DIR -DCMAKE_BUILD_TYPE=Release`) whose store runs in
# each round of parts 1 and 4 beside this one's, on the same rows.
# --no-sqlite: part 4 only.
#
# Needs sqlite3, and postgresql-15 for part 4. The N-row files take about
# 6 GB in a scratch folder (removed at the end). Prints one report, also
# kept in build-bench/history-report.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$PWD/build-bench
rows=10000000
small=1000000
rounds=3
pg=1
sqlite=1
against=""
while [ $# -gt 0 ]; do
  case $1 in
    --rows) rows=$2; shift 2 ;;
    --small) small=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --no-pg) pg=0; shift ;;
    --no-sqlite) sqlite=0; shift ;;
    --against) against=$(realpath "$2"); shift 2 ;;
    *) echo "usage: bench/history.sh [--rows N] [--small N] [--rounds N] [--no-pg] [--no-sqlite]" \
            "[--against OLD_HISTORY_BENCH]" >&2; exit 2 ;;
  esac
done
source bench/lib.sh
build_release
hb=$out/tools/history_bench
tool=$out/project/src/darv-tool
report=$out/history-report.txt
: >"$report"
say() { echo "$*" | tee -a "$report"; }
ms() { echo $(( $(date +%s%N) / 1000000 )); }
now=$(ms)
start=$(( now - 30 * 86400000 ))   # the rows end about now

# An empty history with the store's schema (the store makes it).
fresh() { rm -f "$1" "$1-wal" "$1-shm"; "$hb" insert "$1" 0 "$start" >/dev/null; }
import_csv() {   # FILE CSV: seconds
  local t0 t1
  t0=$(ms)
  sqlite3 "$1" -cmd "PRAGMA journal_mode=WAL" -cmd "PRAGMA synchronous=NORMAL" -cmd ".mode csv" \
    -cmd ".import $2 receptions" "SELECT 1" >/dev/null
  t1=$(ms)
  echo "scale=2; ($t1 - $t0) / 1000" | bc
}
rate_of() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / s }'; }

# The store of --against in a round: its rate, or nothing.
old_rate() {   # DB
  [ -n "$against" ] || return 0
  "$against" insert "$1" "$small" "$start" | tail -1 | field store_rate
}
old_part() {   # NAME RATES...: "NAME N rows/s, " or nothing
  [ -n "$against" ] || return 0
  local name=$1
  shift
  echo "$name $(printf '%s\n' "$@" | median) rows/s, "
}
ratio() { echo "scale=2; $1 / $2" | bc; }

"$hb" csv "$small" "$start" >"$work/small.csv"
if [ "$sqlite" = 1 ]; then
  say "== 1. SQLite, $small rows, $rounds interleaved rounds"
  store_rates=() import_rates=() old_rates=()
  for r in $(seq "$rounds"); do
    if [ -n "$against" ]; then
      rm -f "$work/o.db"*
      old_rates+=("$(old_rate "$work/o.db")")
    fi
    rm -f "$work/s.db"*
    line=$("$hb" insert "$work/s.db" "$small" "$start" | tail -1)
    store_rates+=("$(echo "$line" | field store_rate)")
    fresh "$work/i.db"
    s=$(import_csv "$work/i.db" "$work/small.csv")
    import_rates+=("$(rate_of "$small" "$s")")
    say "round $r: $(old_part "old store" "${old_rates[-1]:-}")store ${store_rates[-1]} rows/s," \
        ".import ${import_rates[-1]} rows/s"
  done
  ms_=$(printf '%s\n' "${store_rates[@]}" | median)
  mi=$(printf '%s\n' "${import_rates[@]}" | median)
  if [ -n "$against" ]; then
    mo=$(printf '%s\n' "${old_rates[@]}" | median)
    say "median: old store $mo rows/s (ratio $(ratio "$mo" "$mi")), store $ms_ rows/s," \
        ".import $mi rows/s, ratio $(ratio "$ms_" "$mi")"
  else
    say "median: store $ms_ rows/s, .import $mi rows/s, ratio $(ratio "$ms_" "$mi")"
  fi
  rm -f "$work/s.db"* "$work/i.db"* "$work/o.db"*

  say "== 2. SQLite, $rows rows through the store (rate and RSS every 1M rows)"
  "$hb" insert "$work/big.db" "$rows" "$start" | tee -a "$report"
  big_rate=$(tail -1 "$report" | field store_rate)
  "$hb" csv "$rows" "$start" >"$work/big.csv"
  fresh "$work/bigimp.db"
  s=$(import_csv "$work/bigimp.db" "$work/big.csv")
  say ".import of the same $rows rows: $s s, $(rate_of "$rows" "$s") rows/s;" \
      "store/.import $(echo "scale=2; $big_rate / $(rate_of "$rows" "$s")" | bc)"
  rm -f "$work/bigimp.db"* "$work/big.csv"
  say "files: $(du -sh "$work/big.db" | cut -f1) (receptions $(sqlite3 "$work/big.db" \
      'SELECT count(*) FROM receptions'), heard_hours $(sqlite3 "$work/big.db" \
      'SELECT count(*) FROM heard_hours'))"

  say "== 3. Queries on the $rows-row history (medians of 5, wall)"
  call=$(sqlite3 "$work/big.db" "SELECT call FROM receptions WHERE rowid = $(( rows / 2 ))")
  query() {   # ARGS...: median ms
    local t=() i t0
    for i in 1 2 3 4 5; do
      t0=$(date +%s%N)
      "$tool" history "$@" --db "$work/big.db" >"$work/q.out"
      t+=($(( ($(date +%s%N) - t0) / 1000000 )))
    done
    printf '%s\n' "${t[@]}" | median
  }
  say "history heard --since 7d: $(query heard --since 7d) ms, $(wc -l <"$work/q.out") lines"
  say "history call $call: $(query call "$call") ms, $(wc -l <"$work/q.out") lines"
  say "history heard (all 30 days): $(query heard) ms, $(wc -l <"$work/q.out") lines"
  say "history hours --since 7d: $(query hours --since 7d) ms"
  "$hb" plan "$work/big.db" $(( $(ms) - 7 * 86400000 )) "$call" | tee -a "$report"
  rm -f "$work/big.db"*
fi

if [ "$pg" = 1 ]; then
  pgbin=/usr/lib/postgresql/15/bin
  say "== 4. PostgreSQL, $small rows, $rounds interleaved rounds"
  chmod 755 "$work"
  mkdir -p "$work/pg" "$work/pgsock"
  chown postgres "$work/pg" "$work/pgsock"
  asPg() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
  asPg "$pgbin/initdb" -D "$work/pg/data" -A trust -U postgres >/dev/null
  pgport=$(( 20000 + RANDOM % 20000 ))
  asPg "$pgbin/pg_ctl" -D "$work/pg/data" -w -l "$work/pg/log" \
    -o "-k $work/pgsock -p $pgport -c listen_addresses=''" start >/dev/null
  trap 'asPg "$pgbin/pg_ctl" -D "$work/pg/data" -m fast stop >/dev/null 2>&1 || true; cleanup' EXIT
  psqlc() {   # (no notices: "database ... does not exist, skipping")
    PGOPTIONS="-c client_min_messages=warning" psql -X -q -h "$work/pgsock" -p "$pgport" \
      -U postgres "$@"
  }
  url="postgresql://postgres@$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=""))' "$work/pgsock"):$pgport"
  pg_store=() pg_copy=() pg_old=()
  for r in $(seq "$rounds"); do
    if [ -n "$against" ]; then
      psqlc -d postgres -c "DROP DATABASE IF EXISTS o" -c "CREATE DATABASE o"
      pg_old+=("$(old_rate "$url/o")")
    fi
    psqlc -d postgres -c "DROP DATABASE IF EXISTS s" -c "CREATE DATABASE s"
    line=$("$hb" insert "$url/s" "$small" "$start" | tail -1)
    pg_store+=("$(echo "$line" | field store_rate)")
    psqlc -d postgres -c "DROP DATABASE IF EXISTS c" -c "CREATE DATABASE c"
    "$hb" insert "$url/c" 0 "$start" >/dev/null
    t0=$(ms)
    psqlc -d c -c "\\copy receptions FROM '$work/small.csv' CSV"
    t1=$(ms)
    pg_copy+=("$(rate_of "$small" "$(echo "scale=3; ($t1 - $t0) / 1000" | bc)")")
    say "round $r: $(old_part "old store" "${pg_old[-1]:-}")store ${pg_store[-1]} rows/s," \
        "\\copy ${pg_copy[-1]} rows/s"
  done
  ps_=$(printf '%s\n' "${pg_store[@]}" | median)
  pc=$(printf '%s\n' "${pg_copy[@]}" | median)
  if [ -n "$against" ]; then
    po=$(printf '%s\n' "${pg_old[@]}" | median)
    say "median: old store $po rows/s (ratio $(ratio "$po" "$pc")), store $ps_ rows/s," \
        "\\copy $pc rows/s, ratio $(ratio "$ps_" "$pc")"
  else
    say "median: store $ps_ rows/s, \\copy $pc rows/s, ratio $(ratio "$ps_" "$pc")"
  fi
fi
