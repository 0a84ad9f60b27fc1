# DARV_SANITIZE=ON builds everything (tool, library, tests) under
# AddressSanitizer and UndefinedBehaviorSanitizer. Qt itself is not
# instrumented. Every sanitizer report, from a test executable or from a
# darv-tool process that a test started, is written to a file under
# sanitizer-logs/ in the build directory; the last CTest test fails when
# that directory is not empty, so no report can pass unseen (a report on a
# child's stderr could be swallowed by a test that does not look at it).
option(DARV_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

set(DARV_SANITIZER_LOG_DIR "${CMAKE_BINARY_DIR}/sanitizer-logs")
set(DARV_SANITIZER_ENV "")

if(DARV_SANITIZE)
  set(_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${_flags})
  add_link_options(-fsanitize=address,undefined)
  # 86 is no status the tool itself uses, so a sanitizer exit never passes
  # for one of the tool's own outcomes.
  set(_common "halt_on_error=1:exitcode=86:log_path=${DARV_SANITIZER_LOG_DIR}/report")
  set(DARV_SANITIZER_ENV
    "ASAN_OPTIONS=${_common}:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
    "UBSAN_OPTIONS=${_common}:print_stacktrace=1"
    "LSAN_OPTIONS=${_common}:suppressions=${CMAKE_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
endif()

# DARV_FUZZ=ON (clang) adds the libFuzzer target fuzz/frame_fuzzer; see
# fuzz/run.sh. Off in the normal build.
option(DARV_FUZZ "Build the libFuzzer target (clang)" OFF)
if(DARV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "DARV_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
