# The scripts answer their help and refuse an unknown argument before they
# set anything up or build: a typo must not start the whole test command.
set(cases
  "scripts/test|--help|0|Usage: scripts/test"
  "scripts/test|-h|0|Usage: scripts/test"
  "scripts/test|--hepl|2|unknown argument '--hepl'"
  "scripts/test|-R|2|-R takes a value"
  "scripts/test|--help,-R,x|2|--help takes no other argument"
  "scripts/test|--repeat,3|2|--repeat takes until-fail:<n>"
  "scripts/test|--repeat,until-fail:0|2|not 'until-fail:0'"
  "scripts/test|--timeout,abc|2|--timeout takes a number of seconds, not 'abc'"
  "scripts/test|-R,(|2|-R takes a regular expression, not '('"
  "scripts/test|-E,a{1|2|-E takes a regular expression, not 'a{1'"
  "scripts/setup|--help|0|Usage: scripts/setup"
  "scripts/setup|--yes|2|unknown argument '--yes'"
  "scripts/run|--bogus|2|unknown argument '--bogus'"
  "scripts/sweep-test-names|--help|0|Usage: scripts/sweep-test-names"
  "scripts/sweep-test-names|--all|2|unknown argument '--all'"
  "scripts/sweep-test-names|--help,x|2|unknown argument 'x'"
  "scripts/test|--help|0|kxstop<pid>l<n>_ and")
set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 script)
  list(GET fields 1 arguments)
  list(GET fields 2 expected_status)
  list(GET fields 3 expected_text)
  string(REPLACE "," ";" arguments "${arguments}")
  execute_process(COMMAND ${SOURCE_DIR}/${script} ${arguments}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 30)
  string(FIND "${out}${err}" "${expected_text}" found)
  if(NOT status STREQUAL expected_status OR found EQUAL -1)
    string(APPEND failures "\n  ${script} ${arguments}: status ${status} (expected ${expected_status}), output:\n${out}${err}")
  endif()
endforeach()
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "scripts that did not answer as expected:${failures}")
endif()
