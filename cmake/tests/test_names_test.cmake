# Every CTest name of the build tree can be given whole to `ctest -R`: a
# name holding a pattern's special characters (a typed case's
# "(anonymous namespace)::" among them) selects nothing by itself.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR}
                OUTPUT_VARIABLE listed RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}: ${result}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${listed}")
set(refused "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  if(name MATCHES "[()*+?|^$\\{}]" OR name MATCHES "\\[" OR name MATCHES "\\]")
    string(APPEND refused "\n  ${name}")
  endif()
endforeach()
list(LENGTH lines count)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N listed no test in ${BUILD_DIR}")
endif()
if(NOT refused STREQUAL "")
  message(FATAL_ERROR "test names that `ctest -R` cannot be given whole:${refused}")
endif()
