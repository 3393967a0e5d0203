# cmake -DSOURCE_DIR=<repository> -DWORK_DIR=<scratch directory>
#       -DGENERATOR=<generator> -DCXX=<compiler> -DC=<compiler> -P components_test.cmake
#
# Configures the repository with names in KX_COMPONENTS: a name that is no
# component is refused with the list of those there are, directories with a
# CMakeLists.txt of their own among them; components, with or without a
# trailing slash, configure. The scratch directory is removed at the end,
# whatever the outcome.
get_filename_component(checkout ${SOURCE_DIR} NAME)
set(refused tl/core examples fuzz . ../${checkout}/log tests/support log/src nosuch)
set(accepted "platform/nmu;tools/monitor/")

set(failures "")
# The compilers are found once; each refused name then costs a second. Each
# refused name comes after a component, which does not hide it.
set(common -G "${GENERATOR}" -DCMAKE_C_COMPILER=${C} -DCMAKE_CXX_COMPILER=${CXX}
    -DKX_BUILD_TESTS=OFF -DKX_BUILD_EXAMPLES=OFF)
set(expected "which is not a component of the build (one of log, qvx, dsp, rt4, tl, dspop, vp, hpl, service, tools/monitor, platform/dspdrv, platform/ipcfhal,")
foreach(name IN LISTS refused)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/refused ${common}
                          "-DKX_COMPONENTS=log;${name}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # CMake wraps its error messages.
  string(REGEX REPLACE "[ \n]+" " " text "${out}${err}")
  string(FIND "${text}" "KX_COMPONENTS names \"${name}\", ${expected}" at)
  if(status EQUAL 0)
    list(APPEND failures "\"${name}\" was accepted")
  elseif(at LESS 0)
    list(APPEND failures "\"${name}\" was refused without the message: ${text}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/accepted ${common}
                        "-DKX_COMPONENTS=${accepted}"
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  list(APPEND failures "\"${accepted}\" was refused: ${out}${err}")
endif()

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  list(JOIN failures "\n" shown)
  message(FATAL_ERROR "${shown}")
endif()
