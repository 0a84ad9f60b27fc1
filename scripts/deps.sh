#!/usr/bin/env bash
# Installs the Debian packages that building (and, with "test", testing)
# needs, when they are missing.
# Usage: scripts/deps.sh [build|test] [EXTRA-PACKAGE...]   (default: build)
set -euo pipefail

set_name=build
case "${1:-}" in
  build|test) set_name=$1; shift ;;
esac

# Building: the compiler, CMake and Ninja, Qt (its Test module comes with
# qt6-base-dev), libedit's headers for the shell's line editing (libedit-dev
# brings libedit2 too, which the shell loads while it runs), and scdoc for
# the man pages; Qt's SQLite and PostgreSQL drivers, which the history's
# store loads (its tests run on both); SQLite's headers for the store's
# inserts (its library is one that Qt's SQLite driver loads already), and
# libpq's for the same on PostgreSQL (the store calls the libpq that Qt's
# PostgreSQL driver loads).
need=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-websockets-dev libedit-dev scdoc
      libqt6sql6-sqlite libqt6sql6-psql libsqlite3-dev libpq-dev)
if [ "$set_name" = test ]; then
  # clang and its runtime libraries: the sanitizer and fuzzing build;
  # tmux: the tests that run the tool in a real terminal; man-db, zsh and
  # fish: the docs test reads the man pages and runs the completions;
  # dpkg-dev and file: cpack's dpkg-shlibdeps and its check of the files it
  # packs; lintian: the package test checks the .deb files with it;
  # locales: the locale test builds de_DE.UTF-8 from its sources; python3:
  # a simulator test parses the tool's --json output with Python's json module;
  # openssl: the wss:// tests make throw-away certificates with it;
  # clang-format: scripts/format.sh --check holds the sources to .clang-format;
  # sqlite3 and postgresql-15: the history's tests check its files with the
  # sqlite3 shell and run a PostgreSQL server of their own (initdb, pg_ctl);
  # libxml2-utils: xmllint checks the history's SVG pictures and its page;
  # chromium: the report's page opened in a real browser (headless), and
  # scripts/report-screenshot.sh; mosquitto and mosquitto-clients: the MQTT
  # bridge's tests run a broker of their own and look at it with
  # mosquitto_sub and mosquitto_pub.
  need+=(clang libclang-rt-14-dev tmux man-db zsh fish dpkg-dev file lintian locales python3 openssl
         clang-format sqlite3 postgresql-15 libxml2-utils chromium mosquitto mosquitto-clients)
fi
need+=("$@")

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
