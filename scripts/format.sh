#!/usr/bin/env bash
# Formats the tracked C and C++ sources with clang-format 14 and the
# project's .clang-format: rewrites them in place, or with --check only
# lists the files that differ from it (status 1 when any does, 0 when none).
# Build directories and other untracked files are never touched.
# Usage: scripts/format.sh [--check]
set -euo pipefail
cd "$(dirname "$0")/.."

die() {
  echo "format.sh: $*" >&2
  exit 2
}

check=false
case "$#:${1:-}" in
  0:) ;;
  1:--check) check=true ;;
  1:-h | 1:--help)
    echo "Usage: scripts/format.sh [--check]"
    exit 0
    ;;
  *) die "usage: scripts/format.sh [--check]" ;;
esac

# Another version breaks some lines differently, so only 14 will do.
cf=${CLANG_FORMAT:-}
if [ -z "$cf" ]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null; then
      cf=$c
      break
    fi
  done
fi
[ -n "$cf" ] || die "clang-format 14 is not installed (Debian: apt-get install clang-format)"
version=$("$cf" --version 2>/dev/null) || die "cannot run $cf"
[[ $version =~ version\ 14\. ]] || die "$cf is not clang-format 14: $version"
[ -f .clang-format ] || die "no .clang-format at the top of the tree"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The tracked sources that are there (a file deleted but not yet committed
# is skipped).
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' |
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && printf '%s\0' "$f"
  done >"$tmp/files"
[ -s "$tmp/files" ] || exit 0

jobs=$(nproc 2>/dev/null || echo 4)

if ! $check; then
  xargs -0 -P"$jobs" -n 16 "$cf" -i --style=file <"$tmp/files" ||
    die "clang-format failed"
  exit 0
fi

# Each worker formats its files into a scratch file of its own and
# compares; a file that clang-format cannot read stops the check.
xargs -0 -P"$jobs" -n 16 sh -c '
  cf=$1 out=$2/out.$$; shift 2
  for f; do
    "$cf" --style=file "$f" >"$out" || exit 255
    cmp -s "$out" "$f" || printf "%s\n" "$f"
  done
' sh "$cf" "$tmp" <"$tmp/files" >"$tmp/differ" || die "clang-format failed"

if [ -s "$tmp/differ" ]; then
  sort "$tmp/differ"
  exit 1
fi
