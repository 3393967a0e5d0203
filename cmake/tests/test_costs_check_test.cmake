# The timings list's check against a small tree and a run log of its own:
# the test command's threshold finds a test of 2 s without a row that a
# user's tree's check (40 s) lets by, a row of no test is found, a log of
# fewer tests than the run ran fails, a row far from the run is said, and
# the list written from the run holds every test that ran, the longest
# first, which the check then passes.
#
# -DCTEST=<ctest> -DSOURCE_DIR=<checkout> -DWORK_DIR=<directory>
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/tree)
# Names with brackets and blanks among them, as typed tests' may be.
file(WRITE ${work}/tree/CTestTestfile.cmake
  "add_test(quick /bin/true)\nadd_test(middling /bin/true)\nadd_test(slow /bin/true)\nadd_test(slower /bin/true)\n"
  "add_test(\"odd[1]\" /bin/true)\nadd_test(\"typed<a, b>\" /bin/true)\n")
# run_entry(<var> <name> <seconds>): a test's lines as ctest logs them.
function(run_entry out name seconds)
  set(${out} "${${out}}1/4 Testing: ${name}\n1/4 Test: ${name}\nCommand: \"/bin/true\"\nOutput:\n<end of output>\nTest time =  ${seconds} sec\n" PARENT_SCOPE)
endfunction()
set(log "")
run_entry(log quick 0.42)
run_entry(log middling 0.61)
run_entry(log slow 2.61)
run_entry(log slower 41.05)
run_entry(log "odd[1]" 2.25)
run_entry(log "typed<a, b>" 0.30)
file(WRITE ${work}/run.log "${log}")

# check(<list text> <extra arguments> <expected status: 0 or 1> <text the output holds>)
set(failures "")
function(check rows extra expected text)
  file(WRITE ${work}/rows.txt "${rows}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DCTEST=${CTEST} -DBUILD_DIR=${work}/tree -DSEED=${work}/rows.txt
                          -DRUN_LOG=${work}/run.log ${extra} -P ${SOURCE_DIR}/cmake/tests/test_costs_test.cmake
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(status 1)
  endif()
  string(FIND "${out}${err}" "${text}" found)
  if(NOT status EQUAL expected OR found EQUAL -1)
    set(failures "${failures}\n  rows [${rows}] ${extra}: status ${status} (expected ${expected}, output holding '${text}'):\n${out}${err}" PARENT_SCOPE)
  endif()
endfunction()

check("slower 1 41.05\n" "" 0 "1 rows of")
# A row far from the run is the load's as often as the list's: said, not failed.
check("slower 1 400.00\n" "" 0 "rows far from the last run (its load's, or a row to make again):\n  slower: its row says 400.0 s")
check("slower 1 41.05\nslow 1 2.61\n" "-DWHOLE_RUN=ON;-DRAN=6" 1 "odd[1]: took 2.2 s in the last run, and has no row")
check("slower 1 41.05\n" "-DWHOLE_RUN=ON;-DRAN=6" 1 "slow: took 2.6 s in the last run, and has no row")
check("slow 1 2.61\n" "" 1 "slower: took 41.0 s in the last run, and has no row")
check("slower 1 41.05\nslow 1 2.61\ngone 1 3.00\n" "-DWHOLE_RUN=ON;-DRAN=6" 1 "gone: a row of no test of the tree")
# A log of fewer tests than the whole run ran: one cut short, or another
# ctest's in the same tree (one that listed tests, or selected none, leaves
# a log of none).
check("slower 1 41.05\nslow 1 2.61\nodd[1] 1 2.25\n" "-DWHOLE_RUN=ON;-DRAN=7" 1
      "run.log holds 6 tests, fewer than the 7 the run ran: another ctest in the tree replaced it")
file(WRITE ${work}/listed.log "Start testing: Jan 04 11:49 UTC\n----------------------------------------------------------\n"
                              "End testing: Jan 04 11:49 UTC\n")
check("slower 1 41.05\nslow 1 2.61\nodd[1] 1 2.25\n" "-DWHOLE_RUN=ON;-DRAN=6;-DRUN_LOG=${work}/listed.log" 1
      "listed.log holds 0 tests, fewer than the 6 the run ran")
check("slower 1 41.05\n" "-DWHOLE_RUN=ON" 1 "-DWHOLE_RUN=ON needs -DRAN=<the number of tests the run ran>")
# A user's tree, which may lack a test the list has, only says so.
check("slower 1 41.05\ngone 1 3.00\n" "" 0 "rows of tests this tree does not make")
check("slower 1 41.05\nslow 1 2.61\nodd[1] 1 2.25\n" "-DWHOLE_RUN=ON;-DRAN=6" 0 "3 rows of")

check("" "-DWRITE=ON" 0 "6 rows")
file(READ ${work}/rows.txt written)
if(NOT written STREQUAL "slower 1 41.05\nslow 1 2.61\nodd[1] 1 2.25\nmiddling 1 0.61\nquick 1 0.42\ntyped<a, b> 1 0.30\n")
  string(APPEND failures "\n  the list written from the run reads:\n${written}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -DCTEST=${CTEST} -DBUILD_DIR=${work}/tree -DSEED=${work}/rows.txt
                        -DRUN_LOG=${work}/run.log -DWHOLE_RUN=ON -DRAN=6 -P ${SOURCE_DIR}/cmake/tests/test_costs_test.cmake
                RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
  string(APPEND failures "\n  the written list fails its own check:\n${err}")
endif()
file(REMOVE_RECURSE ${work})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the timings list's check did not answer as expected:${failures}")
endif()
