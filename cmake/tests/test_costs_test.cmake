# The committed timings a fresh tree of this kind starts from (SEED, one of
# cmake/test_costs/) against the tree and what its last run took: every row
# names a test of the tree and no test of the tree that took long has no
# row; a row's figure far from what the test took is said. What the last run
# took is its log (RUN_LOG, ctest's Testing/Temporary/LastTest.log, which a
# running ctest replaces only at its end): a fresh tree has none, and then
# only the rows' names are checked.
#
# The test command runs it again after each tree's whole run, against that
# run's log, with -DWHOLE_RUN=ON and the number of tests the run ran
# (-DRAN=<n>): there a test of 2 s or more without a row fails the command,
# long before a user's loaded machine takes it to 40 s, and so does a row of
# no test. A log of fewer tests than the run ran is another run's (a ctest
# in the same tree meanwhile replaces it, even one that lists or selects
# none) or one cut short: it fails, for a list checked against it could
# miss any test. A user's tree only says a row of no test: a test its
# machine cannot make (one that needs /usr/bin/python3) keeps its row.
# With -DWRITE=ON it writes the list instead, from the run's log: every test
# of the tree that ran, its time, the longest first. Every one, for a test's
# time swings by more than any margin from run to run by the machine's load
# (seen: 0.17 s, then 20 s under the thread sanitizer): only a test added
# since the list was made can be missing from it.
#
# -DCTEST=<ctest> -DBUILD_DIR=<tree> -DSEED=<list> [-DRUN_LOG=<log>] [-DWHOLE_RUN=ON -DRAN=<n>] [-DWRITE=ON]
include(${CMAKE_CURRENT_LIST_DIR}/listed_tests.cmake)

# A test that took this long, in milliseconds, has a row.
if(WHOLE_RUN)
  set(long_ms 2000)
else()
  set(long_ms 40000)
endif()
# A row is far from the run when one figure is more than this many times
# the other and they are this many milliseconds apart: said, not failed. A
# test that races threads or processes takes from one to eighty times its
# usual time by the machine and its load (seen: 2.3 s and 52 s; 1.2 s and
# 92 s beside another run of the tests), and a row only orders the tests.
set(far_times 8)
set(far_ms 60000)

if(NOT DEFINED RUN_LOG)
  set(RUN_LOG ${BUILD_DIR}/Testing/Temporary/LastTest.log)
endif()
if(WHOLE_RUN AND NOT RAN MATCHES "^[0-9]+$")
  message(FATAL_ERROR "-DWHOLE_RUN=ON needs -DRAN=<the number of tests the run ran>, not '${RAN}'")
endif()
if(NOT WRITE AND NOT EXISTS ${SEED})
  message(FATAL_ERROR "no timings for this kind of tree: ${SEED}")
endif()

# "12.5", "0.0211", "4.5e-05" in whole milliseconds.
function(to_ms out text)
  if(text MATCHES "[eE]-")
    set(${out} 0 PARENT_SCOPE)
  elseif(text MATCHES "^([0-9]*)\\.?([0-9]*)")
    set(whole "${CMAKE_MATCH_1}")
    string(SUBSTRING "${CMAKE_MATCH_2}000" 0 3 fraction)
    if(whole STREQUAL "")
      set(whole 0)
    endif()
    math(EXPR ms "${whole} * 1000 + 1${fraction} - 1000")
    set(${out} ${ms} PARENT_SCOPE)
  else()
    set(${out} 0 PARENT_SCOPE)
  endif()
endfunction()

# A test's name as a list holds it: brackets and backslashes, which a list
# would take as its own, stand as marks, read back in what is said and
# written (a name cannot hold a semicolon: add_test would split it).
macro(encode_names var)
  string(REPLACE "\\" "<kx-bs>" ${var} "${${var}}")
  string(REPLACE "[" "<kx-lb>" ${var} "${${var}}")
  string(REPLACE "]" "<kx-rb>" ${var} "${${var}}")
endmacro()
function(decoded out name)
  string(REPLACE "<kx-lb>" "[" name "${name}")
  string(REPLACE "<kx-rb>" "]" name "${name}")
  string(REPLACE "<kx-bs>" "\\" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

function(seconds out ms)
  math(EXPR whole "${ms} / 1000")
  math(EXPR tenths "(${ms} % 1000) / 100")
  set(${out} "${whole}.${tenths} s" PARENT_SCOPE)
endfunction()

kx_listed_tests(listed CTEST ${CTEST} BUILD_DIR ${BUILD_DIR} COPY ${BUILD_DIR}/kx_test_listing_costs)
encode_names(listed)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" listed_lines "${listed}")
set(tree_names "")
foreach(line IN LISTS listed_lines)
  string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
  list(APPEND tree_names "${name}")
  string(MD5 key "${name}")
  set(tree_${key} 1)
endforeach()
if(NOT tree_names)
  message(FATAL_ERROR "ctest -N listed no test in ${BUILD_DIR}")
endif()

# The rows, each test's figure in seed_<md5>.
set(seed_names "")
set(lines "")
if(EXISTS ${SEED})
  file(STRINGS ${SEED} lines)
  encode_names(lines)
endif()
foreach(line IN LISTS lines)
  if(line STREQUAL "---")
    break()
  endif()
  if(line MATCHES "^(.+) [0-9]+ ([^ ]+)$")
    set(name "${CMAKE_MATCH_1}")
    to_ms(ms "${CMAKE_MATCH_2}")
    string(MD5 key "${name}")
    list(APPEND seed_names "${name}")
    set(seed_${key} ${ms})
  endif()
endforeach()

# What each test took in the last run, the mean of its runs there (a
# repeated run runs it more than once), in run_<md5>; a test's time follows
# its name in the log.
set(run_names "")
if(EXISTS ${RUN_LOG})
  file(STRINGS ${RUN_LOG} lines REGEX "^([0-9]+/[0-9]+ Test: |Test time = )")
  encode_names(lines)
  set(name "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9]+/[0-9]+ Test: (.+)$")
      set(name "${CMAKE_MATCH_1}")
    elseif(NOT name STREQUAL "" AND line MATCHES "^Test time = +([0-9.eE+-]+) sec")
      to_ms(ms "${CMAKE_MATCH_1}")
      string(MD5 key "${name}")
      if(NOT DEFINED run_${key}_sum)
        list(APPEND run_names "${name}")
        set(run_${key}_sum 0)
        set(run_${key}_count 0)
      endif()
      math(EXPR run_${key}_sum "${run_${key}_sum} + ${ms}")
      math(EXPR run_${key}_count "${run_${key}_count} + 1")
      set(name "")
    endif()
  endforeach()
endif()

if(WRITE)
  if(NOT run_names)
    message(FATAL_ERROR "no run to make ${SEED} from: ${RUN_LOG} holds no test's time")
  endif()
  set(rows "")
  foreach(name IN LISTS run_names)
    string(MD5 key "${name}")
    math(EXPR run_ms "${run_${key}_sum} / ${run_${key}_count}")
    if(DEFINED tree_${key})
      # Padded, so that a plain sort orders them by time.
      math(EXPR whole "${run_ms} / 1000")
      math(EXPR fraction "${run_ms} % 1000 + 1000")
      string(SUBSTRING "${fraction}" 1 2 fraction)
      string(LENGTH "${whole}" digits)
      math(EXPR pad "8 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      list(APPEND rows "${zeros}${whole}.${fraction} ${name}")
    endif()
  endforeach()
  list(SORT rows ORDER DESCENDING)
  set(text "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^0*([0-9]*\\.[0-9]+) (.+)$" matched "${row}")
    set(figure "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(figure MATCHES "^\\.")
      set(figure "0${figure}")
    endif()
    decoded(name "${name}")
    string(APPEND text "${name} 1 ${figure}\n")
  endforeach()
  file(WRITE ${SEED} "${text}")
  list(LENGTH rows written)
  message(STATUS "${SEED}: ${written} rows, every test of the tree in the run of ${RUN_LOG}")
  return()
endif()

list(LENGTH run_names ran)
if(WHOLE_RUN AND ran LESS RAN)
  message(FATAL_ERROR "${SEED} cannot be checked against the run:\n  ${RUN_LOG} holds ${ran} tests, fewer than the "
                      "${RAN} the run ran: another ctest in the tree replaced it, or the run was cut short")
endif()

set(problems "")
set(stale "")
set(far "")
foreach(name IN LISTS seed_names)
  string(MD5 key "${name}")
  if(NOT DEFINED tree_${key})
    if(WHOLE_RUN)
      string(APPEND problems "\n  ${name}: a row of no test of the tree")
    else()
      string(APPEND stale "\n  ${name}")
    endif()
  endif()
endforeach()

foreach(name IN LISTS run_names)
  string(MD5 key "${name}")
  if(NOT DEFINED tree_${key})
    continue()
  endif()
  math(EXPR run_ms "${run_${key}_sum} / ${run_${key}_count}")
  seconds(took ${run_ms})
  if(NOT DEFINED seed_${key})
    if(NOT run_ms LESS long_ms)
      string(APPEND problems "\n  ${name}: took ${took} in the last run, and has no row")
    endif()
    continue()
  endif()
  set(row_ms ${seed_${key}})
  seconds(row ${row_ms})
  if(row_ms GREATER run_ms)
    math(EXPR apart "${row_ms} - ${run_ms}")
    math(EXPR times_smaller "${run_ms} * ${far_times}")
    set(larger ${row_ms})
  else()
    math(EXPR apart "${run_ms} - ${row_ms}")
    math(EXPR times_smaller "${row_ms} * ${far_times}")
    set(larger ${run_ms})
  endif()
  if(apart GREATER far_ms AND larger GREATER times_smaller)
    string(APPEND far "\n  ${name}: its row says ${row}, the last run took ${took}")
  endif()
endforeach()

if(NOT problems STREQUAL "")
  decoded(problems "${problems}")
  message(FATAL_ERROR "${SEED} does not match this tree (make its rows again from what a whole run of this kind of "
                      "tree took, every test with its time: docs/building.md says how):${problems}")
endif()
list(LENGTH seed_names rows)
if(NOT stale STREQUAL "")
  decoded(stale "${stale}")
  message(STATUS "rows of tests this tree does not make (a test's tree that can make them checks them):${stale}")
endif()
if(NOT far STREQUAL "")
  decoded(far "${far}")
  message(STATUS "rows far from the last run (its load's, or a row to make again):${far}")
endif()
message(STATUS "${rows} rows of ${SEED}, against the ${ran} tests of the last run")
