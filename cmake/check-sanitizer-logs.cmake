# The sanitizer log directory around a test run.
#   cmake -DLOG_DIR=DIR -DMODE=clear -P check-sanitizer-logs.cmake   empties it
#   cmake -DLOG_DIR=DIR -DMODE=check -P check-sanitizer-logs.cmake   fails when
#     any report was written, printing every report
if(MODE STREQUAL "clear")
  file(REMOVE_RECURSE "${LOG_DIR}")
  file(MAKE_DIRECTORY "${LOG_DIR}")
  return()
endif()
file(GLOB reports "${LOG_DIR}/*")
if(reports)
  foreach(r ${reports})
    file(READ "${r}" text)
    message("==== ${r}\n${text}")
  endforeach()
  message(FATAL_ERROR "sanitizer reports were written (see above)")
endif()
