# The test command's own logic, run with stub builders: a copy of
# scripts/test beside a set-up, fuzz scripts and a cmake that build nothing,
# where each tree holds one test that CTest (the real one) runs.
cmake_policy(SET CMP0007 NEW)
set(work ${WORK_DIR})
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/scripts ${work}/fuzz ${work}/bin ${work}/cmake/test_costs)
file(COPY ${SOURCE_DIR}/scripts/test DESTINATION ${work}/scripts)
file(COPY ${SOURCE_DIR}/fuzz/settings DESTINATION ${work}/fuzz)
file(COPY ${SOURCE_DIR}/cmake/test_costs/tsan_components.txt DESTINATION ${work}/cmake/test_costs)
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
# Configuring a tree writes one test into it, and a cache as a real first
# configure writes it: every setting it was given, a build type (where none
# is given, the environment's CMAKE_BUILD_TYPE, as CMake reads it, else
# RelWithDebInfo, the project's own default), the compilers (CC and CXX of
# the environment, else cc and c++), the generator and the source
# directory; building does nothing.
stub(bin/cmake [=[
# The timings list's check (a script run by -P) fails where KX_STUB_FAIL
# names "costs", and where it is not told the run's one test.
case " $* " in *" -P "*) case " $KX_STUB_FAIL " in *" costs "*) exit 1;; esac
  case " $* " in *" -DRAN=1 "*) exit 0;; esac
  echo "the timings check was not given the number of tests the run ran: $*" >&2; exit 1;; esac
entries="CMAKE_C_COMPILER:FILEPATH=/usr/bin/${CC:-cc}
CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/${CXX:-c++}"
type=${CMAKE_BUILD_TYPE:-RelWithDebInfo}
prev=""
for arg in "$@"; do
  case $prev in
    -G) entries="$entries
CMAKE_GENERATOR:INTERNAL=$arg" ;;
    -S) entries="$entries
CMAKE_HOME_DIRECTORY:INTERNAL=$(cd "$arg" && pwd)" ;;
  esac
  prev=$arg
  case $arg in
    -DCMAKE_BUILD_TYPE=*) type=${arg#*=} ;;
    -D*=ON | -D*=OFF) name=${arg#-D}; entries="$entries
${name%%=*}:BOOL=${arg#*=}" ;;
    -D*=*) name=${arg#-D}; entries="$entries
${name%%=*}:STRING=${arg#*=}" ;;
  esac
done
while [ $# -gt 0 ]; do
  if [ "$1" = -B ]; then
    mkdir -p "$2"
    printf 'CMAKE_BUILD_TYPE:STRING=%s\n%s\n' "$type" "$entries" >"$2/CMakeCache.txt"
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
  # A whole run checks each tree's timings list against what it took, told
  # how many tests the run ran; a selection does not.
  "@@0@every tree passed"
  "@costs@1@default failed:\n  its timings list, cmake/test_costs/default.txt"
  "-R,a_test@costs@0@every tree passed"
  "--soak@costs@0@every tree passed"
  "-R,a_test@build-test-tsan build-test-sanitized@1@default done after.*(tsan|sanitized) failed:\n  a_test[^\n]*\n[^\n]*(tsan|sanitized) failed:\n  a_test[^\n]*\nscripts/test: FAILED in")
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
  file(REMOVE_RECURSE ${work}/build-test-sanitized ${work}/build-test-tsan ${work}/build-test-default ${work}/setup-ran)
  # The outer run's soak setting (a --soak run of this test) is not the case's.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KX_TEST_SOAK "PATH=${work}/bin:$ENV{PATH}" "KX_STUB_FAIL=${failing}"
                          ${work}/scripts/test ${arguments}
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status STREQUAL expected_status OR NOT "${out}${err}" MATCHES "${expected_output}")
    string(APPEND failures "\n  scripts/test ${arguments}: status ${status} (expected ${expected_status}, output matching '${expected_output}'), output:\n${out}${err}")
  endif()
endforeach()

# A tree by hand where the README builds one, beside the command's trees:
# the command builds its own elsewhere, and again over them; named as one
# of its trees, a tree configured otherwise is refused before set-up with
# a line that names what it holds and the variable, and is left as it is.
file(READ ${SOURCE_DIR}/README.md readme)
if(NOT readme MATCHES "cmake -S \\. -B ([^ \n]+) -G Ninja -DKX_BUILD_TESTS=ON\n")
  message(FATAL_ERROR "README.md names no tree by hand")
endif()
set(by_hand ${CMAKE_MATCH_1})
file(REMOVE_RECURSE ${work}/build-test-sanitized ${work}/build-test-tsan ${work}/build-test-default
     ${work}/build-fuzz ${work}/${by_hand})
file(WRITE ${work}/${by_hand}/CMakeCache.txt
     "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo\nKX_BUILD_TESTS:BOOL=ON\nKX_SANITIZE:BOOL=OFF\n")
file(WRITE ${work}/${by_hand}/build.ninja "# the user's own\n")
# by_hand_files(<variable>): each file of the tree by hand with its hash.
function(by_hand_files variable)
  file(GLOB_RECURSE files LIST_DIRECTORIES true RELATIVE ${work}/${by_hand} ${work}/${by_hand}/*)
  set(listed "")
  foreach(name IN LISTS files)
    set(hash "")
    if(NOT IS_DIRECTORY ${work}/${by_hand}/${name})
      file(SHA256 ${work}/${by_hand}/${name} hash)
    endif()
    list(APPEND listed "${name}:${hash}")
  endforeach()
  set(${variable} "${listed}" PARENT_SCOPE)
endfunction()
by_hand_files(before)
# <environment, comma-separated>@<status>@<a regular expression the output
# matches> (a "." for the line's ";", which would split the list)
set(beside_cases
  "@0@every tree passed"
  # Its own trees, configured by its first run, are no tree of another's.
  "@0@every tree passed"
  "KX_TEST_BUILD_DIR=${by_hand}@2@scripts/test: ${by_hand} holds a tree configured with CMAKE_BUILD_TYPE=RelWithDebInfo [(]this command's: Debug[)][^\n]* KX_SANITIZE=OFF [(]this command's: ON[)][^\n]*: it is not a tree this command configured, and is left as it is. name another directory with KX_TEST_BUILD_DIR\n"
  # The README's tree by hand lacks the default tree's options for tests.
  "KX_DEFAULT_BUILD_DIR=${by_hand}@2@scripts/test: ${by_hand} holds a tree configured with [^\n]*KX_TEST_COMPILE_OPTIONS=[(]none[)] [(]this command's: -O0[)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "KX_DEFAULT_BUILD_DIR=build-test-sanitized,KX_TSAN_BUILD_DIR=build-test-default@2@build-test-default holds a tree configured with CMAKE_BUILD_TYPE=RelWithDebInfo [(]this command's: Debug[)][^\n]*KX_TSAN_BUILD_DIR\nscripts/test: build-test-sanitized holds a tree configured with CMAKE_BUILD_TYPE=Debug [(]this command's: RelWithDebInfo[)][^\n]*KX_DEFAULT_BUILD_DIR\n")
foreach(entry IN LISTS beside_cases)
  string(REPLACE "@" ";" fields "${entry}")
  list(GET fields 0 environment)
  list(GET fields 1 expected_status)
  list(GET fields 2 expected_output)
  string(REPLACE "," ";" environment "${environment}")
  file(REMOVE ${work}/setup-ran)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KX_TEST_SOAK "PATH=${work}/bin:$ENV{PATH}" KX_STUB_FAIL=none ${environment}
                          ${work}/scripts/test -R a_test
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  by_hand_files(after)
  if(NOT status STREQUAL expected_status OR NOT "${out}${err}" MATCHES "${expected_output}")
    string(APPEND failures "\n  ${environment} scripts/test -R a_test beside a tree by hand in ${by_hand}: status ${status} (expected ${expected_status}, output matching '${expected_output}'), output:\n${out}${err}")
  endif()
  if(NOT after STREQUAL before)
    string(APPEND failures "\n  ${environment} scripts/test -R a_test changed the tree by hand in ${by_hand}: ${before} became ${after}")
  endif()
  if(expected_status STREQUAL "2" AND EXISTS ${work}/setup-ran)
    string(APPEND failures "\n  ${environment} scripts/test -R a_test ran its set-up: a tree configured otherwise is refused before it")
  endif()
endforeach()
# Directories that hold something else under a tree's name, made from the
# command's own trees of the runs above: <what the directory holds>@<the
# variable that names it>@<status>@<a regular expression the output
# matches> ("." for ";"). Each refused one is left as it is.
file(READ ${work}/build-test-default/CMakeCache.txt default_cache)
file(READ ${work}/build-test-sanitized/CMakeCache.txt sanitized_cache)
set(odd_cases
  "components@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with KX_COMPONENTS=log [(]this command's: [(]none[)][)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "fuzz tree@KX_TEST_BUILD_DIR@2@holds a tree configured with [^\n]*KX_BUILD_FUZZ=ON [(]this command's: OFF[)][^\n]*KX_BUILD_TESTS=OFF [(]this command's: ON[)][^\n]*KX_TEST_BUILD_DIR\n"
  "gcc sanitizer tree@KX_FUZZ_BUILD_DIR@2@holds a tree configured with KX_BUILD_FUZZ=OFF [(]this command's: ON[)][^\n]*CMAKE_C_COMPILER=/usr/bin/cc [(]this command's: clang[)], CMAKE_CXX_COMPILER=/usr/bin/c[+][+] [(]this command's: clang[+][+][)][^\n]*KX_FUZZ_BUILD_DIR\n"
  "the fuzz tree@KX_FUZZ_BUILD_DIR@0@every tree passed"
  "sanitizers as 2 and y@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with KX_SANITIZE=2 [(]this command's: OFF[)], KX_TSAN=y [(]this command's: OFF[)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "sanitizer as 2@KX_TEST_BUILD_DIR@0@every tree passed"
  "CR LF line ends@KX_DEFAULT_BUILD_DIR@0@every tree passed"
  "an empty directory@KX_DEFAULT_BUILD_DIR@0@every tree passed"
  "no cache@KX_DEFAULT_BUILD_DIR@2@holds no CMakeCache.txt, and it is not empty: it is not a tree[^\n]*KX_DEFAULT_BUILD_DIR\n"
  "a cache that is a directory@KX_DEFAULT_BUILD_DIR@2@holds a CMakeCache.txt that is no file[^\n]*KX_DEFAULT_BUILD_DIR\n"
  "a dangling cache@KX_DEFAULT_BUILD_DIR@2@holds a CMakeCache.txt that is no file[^\n]*KX_DEFAULT_BUILD_DIR\n"
  "a dangling directory@KX_DEFAULT_BUILD_DIR@2@holds no directory[^\n]*KX_DEFAULT_BUILD_DIR\n"
  # CMake reads the last of an entry written twice.
  "entries written twice@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with CMAKE_BUILD_TYPE=Debug [(]this command's: RelWithDebInfo[)][^\n]*KX_SANITIZE=ON [(]this command's: OFF[)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "another generator@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with CMAKE_GENERATOR=Unix Makefiles [(]this command's: Ninja[)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "another source directory@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with CMAKE_HOME_DIRECTORY=${SOURCE_DIR} [(]this command's: [^)]*[)][^\n]*KX_DEFAULT_BUILD_DIR\n"
  "another C++ compiler@KX_DEFAULT_BUILD_DIR@2@holds a tree configured with CMAKE_CXX_COMPILER=/usr/bin/clang[+][+] [(]this command's: [^)]*[)][^\n]*KX_DEFAULT_BUILD_DIR\n")
foreach(entry IN LISTS odd_cases)
  string(REPLACE "@" ";" fields "${entry}")
  list(GET fields 0 holds)
  list(GET fields 1 variable)
  list(GET fields 2 expected_status)
  list(GET fields 3 expected_output)
  set(odd ${work}/odd-tree)
  file(REMOVE_RECURSE ${odd})
  file(REMOVE ${odd})
  if(holds STREQUAL "components")
    string(REPLACE "KX_COMPONENTS:STRING=\n" "KX_COMPONENTS:STRING=log\n" cache "${default_cache}")
  elseif(holds STREQUAL "fuzz tree" OR holds STREQUAL "the fuzz tree")
    set(cache "CMAKE_BUILD_TYPE:STRING=Debug\nCMAKE_C_COMPILER:FILEPATH=/usr/bin/clang\nCMAKE_CXX_COMPILER:FILEPATH=/usr/bin/clang++\nKX_SANITIZE:BOOL=ON\nKX_TSAN:BOOL=OFF\nKX_BUILD_FUZZ:BOOL=ON\nKX_BUILD_TESTS:BOOL=OFF\nKX_BUILD_EXAMPLES:BOOL=OFF\nKX_BUILD_BENCH:BOOL=OFF\nKX_COMPONENTS:STRING=\nCMAKE_GENERATOR:INTERNAL=Ninja\nCMAKE_HOME_DIRECTORY:INTERNAL=${work}\n")
  elseif(holds STREQUAL "entries written twice")
    set(cache "${default_cache}CMAKE_BUILD_TYPE:STRING=Debug\nKX_SANITIZE:BOOL=ON\n")
  elseif(holds STREQUAL "another generator")
    string(REPLACE "CMAKE_GENERATOR:INTERNAL=Ninja" "CMAKE_GENERATOR:INTERNAL=Unix Makefiles" cache "${default_cache}")
  elseif(holds STREQUAL "another source directory")
    string(REGEX REPLACE "CMAKE_HOME_DIRECTORY:INTERNAL=[^\n]*" "CMAKE_HOME_DIRECTORY:INTERNAL=${SOURCE_DIR}" cache "${default_cache}")
  elseif(holds STREQUAL "another C++ compiler")
    string(REGEX REPLACE "CMAKE_CXX_COMPILER:FILEPATH=[^\n]*" "CMAKE_CXX_COMPILER:FILEPATH=/usr/bin/clang++" cache "${default_cache}")
  elseif(holds STREQUAL "gcc sanitizer tree")
    set(cache "${sanitized_cache}")
  elseif(holds STREQUAL "sanitizers as 2 and y")
    string(REPLACE "KX_SANITIZE:BOOL=OFF" "KX_SANITIZE:BOOL=2" cache "${default_cache}")
    string(REPLACE "KX_TSAN:BOOL=OFF" "KX_TSAN:BOOL=y" cache "${cache}")
  elseif(holds STREQUAL "sanitizer as 2")
    string(REPLACE "KX_SANITIZE:BOOL=ON" "KX_SANITIZE:BOOL=2" cache "${sanitized_cache}")
  elseif(holds STREQUAL "CR LF line ends")
    string(REPLACE "\n" "\r\n" cache "${default_cache}")
  else()
    set(cache "")
  endif()
  if(NOT cache STREQUAL "")
    file(WRITE ${odd}/CMakeCache.txt "${cache}")
  elseif(holds STREQUAL "an empty directory")
    file(MAKE_DIRECTORY ${odd})
  elseif(holds STREQUAL "no cache")
    file(WRITE ${odd}/build.ninja "# the user's own\n")
  elseif(holds STREQUAL "a cache that is a directory")
    file(MAKE_DIRECTORY ${odd}/CMakeCache.txt)
  elseif(holds STREQUAL "a dangling cache")
    file(MAKE_DIRECTORY ${odd})
    file(CREATE_LINK ${work}/no-such-file ${odd}/CMakeCache.txt SYMBOLIC)
  elseif(holds STREQUAL "a dangling directory")
    file(CREATE_LINK ${work}/no-such-directory ${odd} SYMBOLIC)
  endif()
  file(GLOB_RECURSE odd_before LIST_DIRECTORIES true ${odd}/*)
  file(REMOVE ${work}/setup-ran)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KX_TEST_SOAK "PATH=${work}/bin:$ENV{PATH}" KX_STUB_FAIL=none
                          ${variable}=odd-tree ${work}/scripts/test -R a_test
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  file(GLOB_RECURSE odd_after LIST_DIRECTORIES true ${odd}/*)
  if(NOT status STREQUAL expected_status OR NOT "${out}${err}" MATCHES "${expected_output}")
    string(APPEND failures "\n  ${variable} naming a directory with ${holds}: status ${status} (expected ${expected_status}, output matching '${expected_output}'), output:\n${out}${err}")
  endif()
  if(expected_status STREQUAL "2" AND (EXISTS ${work}/setup-ran OR NOT odd_after STREQUAL odd_before))
    string(APPEND failures "\n  ${variable} naming a directory with ${holds}: set up, or the directory changed")
  endif()
endforeach()
file(REMOVE_RECURSE ${work}/odd-tree)
file(REMOVE ${work}/odd-tree)

# CMAKE_BUILD_TYPE in the environment, which CMake reads at a tree's first
# configure: the command gives every tree its own, and takes its trees again.
file(REMOVE_RECURSE ${work}/build-test-sanitized ${work}/build-test-tsan ${work}/build-test-default)
foreach(run first second)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=KX_TEST_SOAK "PATH=${work}/bin:$ENV{PATH}" KX_STUB_FAIL=none
                          CMAKE_BUILD_TYPE=Debug ${work}/scripts/test -R a_test
                  WORKING_DIRECTORY ${work}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  if(NOT status STREQUAL "0")
    string(APPEND failures "\n  CMAKE_BUILD_TYPE=Debug scripts/test -R a_test, its ${run} run: status ${status}, output:\n${out}${err}")
  endif()
endforeach()
file(STRINGS ${work}/build-test-default/CMakeCache.txt default_type REGEX "^CMAKE_BUILD_TYPE:")
if(NOT default_type STREQUAL "CMAKE_BUILD_TYPE:STRING=RelWithDebInfo")
  string(APPEND failures "\n  CMAKE_BUILD_TYPE=Debug in the environment made the default tree '${default_type}'")
endif()
file(REMOVE_RECURSE ${work})
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "the test command did not answer as expected:${failures}")
endif()
