# The test command's own logic, run with stub builders: a copy of
# scripts/test beside a set-up, fuzz scripts and a cmake that build nothing,
# where each tree holds one test that CTest (the real one) runs.
cmake_policy(SET CMP0007 NEW)
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/scripts ${work}/fuzz ${work}/bin)
file(COPY ${SOURCE_DIR}/scripts/test DESTINATION ${work}/scripts)
# stub(<path> <shell body>): an executable script of the copy.
function(stub path body)
  file(WRITE ${work}/${path} "#!/bin/sh\n${body}\n")
  file(CHMOD ${work}/${path} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endfunction()
stub(scripts/setup [=[touch "$(dirname "$0")/../setup-ran"]=])
# The sweep has a test of its own: here it must only be run.
stub(scripts/sweep-test-names "exit 0")
stub(fuzz/build [=[echo "${KX_FUZZ_BUILD_DIR:-build-fuzz}"]=])
# A fuzz run fails when KX_STUB_FAIL names "fuzz".
stub(fuzz/run_corpus [=[case " $KX_STUB_FAIL " in *" fuzz "*) exit 1;; esac]=])
stub(fuzz/make_corpus "exit 0")
# Configuring a tree writes one test into it; building does nothing.
stub(bin/cmake [=[
# The timings list's check (a script run by -P) fails where KX_STUB_FAIL
# names "costs".
case " $* " in *" -P "*) case " $KX_STUB_FAIL " in *" costs "*) exit 1;; esac; exit 0;; esac
while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then
    mkdir -p "$2"
    # The test fails in the trees KX_STUB_FAIL names.
    cat >"$2/a_test.sh" <<'SCRIPT'
echo verbose-marker-of-a-test soak=$KX_TEST_SOAK
case " $KX_STUB_FAIL " in *" ${PWD##*/} "*) exit 1;; esac
SCRIPT
    echo "add_test(a_test /bin/sh \"$(cd "$2" && pwd)/a_test.sh\")" >"$2/CTestTestfile.cmake"
  fi
  shift
done]=])
file(CREATE_LINK ${CTEST} ${work}/bin/ctest SYMBOLIC)

# <arguments, comma-separated>@<trees whose test fails>@<status>@<a regular
# expression the output matches>
set(cases
  "-R,nomatch_zz@@1@no test matches the selection in any tree: nothing was tested"
  "-R,nomatch_zz@@1@default: no test of this tree matches the selection"
  "-R,^a_test$@@0@every tree passed"
  "-V,-R,a_test@@0@default[|] [^\n]*verbose-marker-of-a-test soak=\n"
  "-VV@@0@sanitized[|] [^\n]*verbose-marker-of-a-test"
  "--soak,-V@@0@tsan[|] [^\n]*verbose-marker-of-a-test soak=full"
  # A failed tree stops no other: each runs its tests, and the closing lines
  # name the failed test of each.
  # A failed fuzz run fails the command, with every tree's tests passed.
  "-R,a_test@fuzz@1@tsan failed:\n  the fuzz runs over their corpora\nscripts/test: FAILED in"
  # A whole run checks each tree's timings list against what it took; a
  # selection does not.
  "@costs@1@default failed:\n  its timings list, cmake/test_costs/default.txt"
  "-R,a_test@costs@0@every tree passed"
  "--soak@costs@0@every tree passed"
  "-R,a_test@build-test-tsan build-test@1@default done after.*(tsan|sanitized) failed:\n  a_test[^\n]*\n[^\n]*(tsan|sanitized) failed:\n  a_test[^\n]*\nscripts/test: FAILED in")
set(failures "")
foreach(entry IN LISTS cases)
  string(REPLACE "@" ";" fields "${entry}")
  list(GET fields 0 arguments)
  list(GET fields 1 failing)
  list(GET fields 2 expected_status)
  list(GET fields 3 expected_output)
  if(failing STREQUAL "")
    set(failing "no-tree-fails")
  endif()
  string(REPLACE "," ";" arguments "${arguments}")
  file(REMOVE_RECURSE ${work}/build-test ${work}/build-test-tsan ${work}/build-test-default ${work}/setup-ran)
  # The outer run's soak setting (a --soak run of this test) is not the case's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KX_TEST_SOAK "PATH=${work}/bin:$ENV{PATH}" "KX_STUB_FAIL=${failing}"
                          ${work}/scripts/test ${arguments}
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status STREQUAL expected_status OR NOT "${out}${err}" MATCHES "${expected_output}")
    string(APPEND failures "\n  scripts/test ${arguments}: status ${status} (expected ${expected_status}, output matching '${expected_output}'), output:\n${out}${err}")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the test command did not answer as expected:${failures}")
endif()
