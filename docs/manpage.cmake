# Builds one man page: fills in the version, converts the scdoc source IN
# into roff OUT, and compresses it into OUT.gz for installing.
# Usage: cmake -DSCDOC=... -DGZIP=... -DIN=... -DOUT=... -DDARV_VERSION_TEXT=... -P manpage.cmake
file(READ ${IN} text)
string(CONFIGURE "${text}" text @ONLY)
file(WRITE ${OUT}.scd "${text}")
execute_process(COMMAND ${SCDOC} INPUT_FILE ${OUT}.scd OUTPUT_FILE ${OUT}
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "scdoc failed on ${IN}")
endif()
# -n leaves out name and time stamp, so equal pages give equal files.
execute_process(COMMAND ${GZIP} -9 -n -c ${OUT} OUTPUT_FILE ${OUT}.gz
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed on ${OUT}")
endif()
