#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, when missing.
# Usage: scripts/deps.sh [EXTRA-PACKAGE...]
set -euo pipefail

# scdoc builds the man pages; man-db, zsh and fish let the docs test read
# them and run the completions; dpkg-dev gives cpack its dpkg-shlibdeps.
# clang and its runtime libraries: the sanitizer and fuzzing build;
# tmux: the tests that run the tool in a real terminal.
need=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-websockets-dev
      scdoc man-db zsh fish dpkg-dev clang libclang-rt-14-dev tmux "$@")
missing=()
for p in "${need[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
