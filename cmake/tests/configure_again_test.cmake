# A tree configured again from an unchanged checkout, as every scripts/run
# does, has nothing to build: what a configure hands the build (a compile
# line's definitions, a generated file) is the same each time. A tree of the
# model runtime, whose version symbols carry the build's identity, with the
# settings of scripts/run; the second configure a second later than the
# first, so that anything of the configure's own time shows.
#
# -DSOURCE_DIR=<checkout> -DWORK_DIR=<directory> -DCXX=<compiler> -DCC=<compiler> -DMAKE=<ninja>
set(tree ${WORK_DIR}/tree)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

function(configure)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -G Ninja -DCMAKE_MAKE_PROGRAM=${MAKE}
                          -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=RelWithDebInfo
                          -DKX_BUILD_TESTS=OFF -DKX_BUILD_EXAMPLES=OFF -DKX_COMPONENTS=rt4
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE_RECURSE ${WORK_DIR})
    message(FATAL_ERROR "the configure of ${tree} failed (${status}):\n${out}${err}")
  endif()
endfunction()

configure()
# Two jobs: it runs beside the other tests.
execute_process(COMMAND ${CMAKE_COMMAND} --build ${tree} -j2 OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${WORK_DIR})
  message(FATAL_ERROR "the build of ${tree} failed (${status}):\n${out}${err}")
endif()
# The second configure in a later second than the first.
string(TIMESTAMP first "%s" UTC)
set(now ${first})
while(now STREQUAL first)
  execute_process(COMMAND ${CMAKE_COMMAND} -E sleep 0.1)
  string(TIMESTAMP now "%s" UTC)
endwhile()
configure()
# Built for real, not dry-run: a dry run cannot tell a glob unchanged.
execute_process(COMMAND ${MAKE} -C ${tree} -d explain OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
file(REMOVE_RECURSE ${WORK_DIR})
if(NOT status EQUAL 0 OR NOT out MATCHES "ninja: no work to do")
  message(FATAL_ERROR "configured again from the same checkout, the tree of rt4 has work to do "
                      "(${status}), which a scripts/run would build again:\n${err}${out}")
endif()
