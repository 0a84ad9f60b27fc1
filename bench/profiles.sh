#!/usr/bin/env bash
# How reading the station profiles grows with their number: `darv-tool
# stations` on configuration files of N sections ("[station sN]" and one
# key, up to 37,000 of them in under 1 MiB), wall medians of interleaved
# runs, side by side with another build when one is given.
#
#   bench/profiles.sh [--against PATH] [--runs N] [TOOL]
#
# TOOL defaults to build/src/darv-tool. Nothing is contacted: `stations`
# only reads the file.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=build/src/darv-tool
against=""
runs=5
while [ $# -gt 0 ]; do
  case $1 in
    --against) against=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) tool=$1; shift ;;
  esac
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
python3 - "$dir" "$runs" "$tool" $against <<'PY'
import os, subprocess, statistics, sys, time
d, runs, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
print("%-9s %-8s" % ("sections", "bytes") + "".join("  %-28s" % os.path.relpath(t) for t in tools))
for n in (4625, 9250, 18500, 37000):
    cfg = os.path.join(d, str(n), "darv-tool")
    os.makedirs(cfg)
    path = os.path.join(cfg, "config")
    with open(path, "w") as f:
        f.write("default = s0\n")
        for i in range(n):
            f.write("[station s%d]\nport=1\n" % i)
    os.chmod(path, 0o600)
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.dirname(cfg))
    times = {t: [] for t in tools}
    for _ in range(runs):
        for t in tools:
            start = time.monotonic()
            r = subprocess.run([t, "stations"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            times[t].append(time.monotonic() - start)
            if r.returncode != 0:
                sys.exit("%s: %s" % (t, r.stderr.decode()))
    print("%-9d %-8d" % (n, os.path.getsize(path))
          + "".join("  %-28s" % ("%.3f s" % statistics.median(times[t])) for t in tools))
PY
