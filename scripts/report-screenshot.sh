#!/usr/bin/env bash
# Makes docs/images/report.png, the picture of `history report` that the
# README and docs/pictures.md show: the seeded week (tests/history/week/)
# imported into a scratch history, its page written and shot with headless
# Chromium at a desktop's width. Run it again when the page changes.
# Usage: scripts/report-screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/src/darv-tool
if [ ! -x "$tool" ]; then
  echo "report-screenshot: no $tool: build first (scripts/build.sh)" >&2
  exit 1
fi
if ! command -v chromium >/dev/null; then
  echo "report-screenshot: chromium is not installed (scripts/deps.sh test)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for pair in 80m:3578 40m:7078 20m:14078 15m:21078 10m:28078; do
  "$tool" history import --db "$tmp/week.db" --receiver home --grid JO62 \
    --dial "${pair#*:}" "tests/history/week/${pair%%:*}.jsonl" >/dev/null
done
# Made "at" the end of the seeded week, so that the same page gives the same picture.
SOURCE_DATE_EPOCH=$(date -u -d 2027-01-08T06:00:00Z +%s) \
  "$tool" history report --db "$tmp/week.db" --html "$tmp/report.html"
# No network and no profile of the user's; the top of the page: the
# heading, the table's first rows, the heatmap and the first SNR charts.
HOME=$tmp chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
  --force-device-scale-factor=1 --proxy-server=127.0.0.1:9 --window-size=960,2400 \
  --screenshot="$tmp/report.png" "file://$tmp/report.html" 2>"$tmp/chromium.log" || {
  cat "$tmp/chromium.log" >&2
  exit 1
}
mkdir -p docs/images
cp "$tmp/report.png" docs/images/report.png
echo "docs/images/report.png: $(stat -c %s docs/images/report.png) bytes"
