#!/usr/bin/env bash
# Builds darv-tool and shows what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
build/src/darv-tool --help
