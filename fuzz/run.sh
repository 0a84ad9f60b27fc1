#!/usr/bin/env bash
# Runs the frame fuzzer for a bounded time on the seed corpus.
# Usage: fuzz/run.sh BUILD_DIR [SECONDS]   (BUILD_DIR configured with DARV_FUZZ=ON)
# A crash, sanitizer report, leak, time-out (a hang) or a control character
# that reaches a terminal unescaped fails the run; the input that did it is
# left in BUILD_DIR/fuzz-findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS]}
seconds=${2:-60}
work="$build/fuzz-corpus"          # the seeds plus what the fuzzer learns
findings="$build/fuzz-findings"
mkdir -p "$work" "$findings"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/cmake/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen
# -close_fd_mask=2: the tool's error lines are not shown (the fuzzer keeps
# its reports; standard output is a terminal the fuzzer reads itself);
# -timeout: any one input running longer is a hang.
"$build/fuzz/frame_fuzzer" "$work" fuzz/corpus \
    -dict=fuzz/frames.dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
    -max_len=8192 -close_fd_mask=2 -print_final_stats=1 \
    -artifact_prefix="$findings/"
