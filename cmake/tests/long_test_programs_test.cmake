# Each entry of KX_LONG_TEST_PROGRAMS names a test program of the build (a
# test of that name, or its cases "<name>.<case>"), so that a renamed
# program does not silently lose its place at the front.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}: ${result}")
endif()
set(missing "")
foreach(entry IN LISTS PROGRAMS)
  string(REGEX REPLACE "=.*$" "" name "${entry}")
  if(name MATCHES "^bench_smoke_" AND NOT BENCH)
    continue()
  endif()
  string(FIND "${listed}" ": ${name}\n" whole)
  string(FIND "${listed}" ": ${name}." cases)
  if(whole EQUAL -1 AND cases EQUAL -1)
    string(APPEND missing " ${name}")
  endif()
endforeach()
if(NOT missing STREQUAL "")
  message(FATAL_ERROR "KX_LONG_TEST_PROGRAMS names no test program of this build:${missing}")
endif()
