# Shared build settings and helpers for every target of the repository.

set(KX_WARNING_FLAGS -Wall -Wextra)
# The unit models need exact IEEE arithmetic: no contraction into fused
# multiply-add, no fast-math, no host-specific instruction sets.
add_compile_options(-ffp-contract=off ${KX_WARNING_FLAGS})
# Log records and assertions name sources relative to the repository, not by
# the build machine's absolute paths.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

if(KX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KX_TSAN)
  if(KX_SANITIZE)
    message(FATAL_ERROR "KX_TSAN and KX_SANITIZE cannot be combined")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kx_optimise_loops(<target>)
# Compiles the target's own sources at -O3 where the build asks for -O2
# (RelWithDebInfo, or a packager's flags such as CMAKE_BUILD_TYPE=None with
# CXXFLAGS=-O2): GCC vectorizes only its cheapest loops at -O2, and a
# library of array kernels then runs at a fraction of its Release speed.
# The level is the last -O of the build's flags, as the compiler takes it;
# other levels (-O0, -Og, -O1, -Os, -O3) stay as asked. -O3 adds no
# reassociation or contraction (-ffp-contract=off stays, above): the
# results keep their bits. Debug information stays where the flags ask for it.
function(kx_optimise_loops target)
  if(CMAKE_CONFIGURATION_TYPES)
    set(configs ${CMAKE_CONFIGURATION_TYPES})
  else()
    set(configs "${CMAKE_BUILD_TYPE}")
  endif()
  set(raised "")
  foreach(config IN LISTS configs)
    string(TOUPPER "${config}" upper)
    string(REGEX MATCHALL "(^| )-O[^ ]*" levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${upper}}")
    set(level "")
    list(POP_BACK levels level)
    string(STRIP "${level}" level)
    if(level STREQUAL "-O2")
      list(APPEND raised "${config}")
    endif()
  endforeach()
  if(NOT raised)
    return()
  elseif(CMAKE_CONFIGURATION_TYPES)
    list(JOIN raised "," raised)
    target_compile_options(${target} PRIVATE "$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:${raised}>>:-O3>")
  else()
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:-O3>")
  endif()
endfunction()

set(KX_EXPORT_SET KxRuntimeTargets)
# Stand-ins of the chip's drivers are installed apart from the product, in
# their own component and export set: a device has the real libraries.
set(KX_STANDIN_EXPORT_SET KxPlatformTargets)
set(KX_STANDIN_COMPONENT standins)
# Whatever a directory installs without naming a component is the product's.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME runtime)

# Installed files find each other relative to where they are, so that a
# prefix anywhere works without LD_LIBRARY_PATH.
file(RELATIVE_PATH KX_BIN_TO_LIB /kx/${CMAKE_INSTALL_BINDIR} /kx/${CMAKE_INSTALL_LIBDIR})

# kx_git_output(<var> <pattern> <argument>...): the answer of a git command
# in the checkout, or "" where git is missing, fails or answers something
# that does not match the pattern.
function(kx_git_output out pattern)
  find_package(Git QUIET)
  set(value "")
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} ${ARGN}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE answer
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE result)
    if(result EQUAL 0 AND answer MATCHES "${pattern}")
      set(value ${answer})
    endif()
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# kx_build_identity(<hash-var> <epoch-var>): what a library's version
# symbols carry of its build: the commit of the checkout (40 zeros where git
# cannot tell) and its source date, SOURCE_DATE_EPOCH where the environment
# gives a number of seconds, else the commit's time (0 where git cannot
# tell). Both are the same at every configure of an unchanged checkout, so
# that configuring again rebuilds nothing (the configure's own time did).
function(kx_build_identity hash_out epoch_out)
  kx_git_output(hash "^[0-9a-f]+$" rev-parse HEAD)
  string(LENGTH "${hash}" digits)
  if(NOT digits EQUAL 40)
    set(hash "0000000000000000000000000000000000000000")
  endif()
  set(epoch "")
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    # A decimal literal that any 64-bit integer holds: at most 18 digits, no
    # leading zero (which the compiler would read as octal).
    string(LENGTH "$ENV{SOURCE_DATE_EPOCH}" digits)
    if("$ENV{SOURCE_DATE_EPOCH}" MATCHES "^(0|[1-9][0-9]*)$" AND digits LESS_EQUAL 18)
      set(epoch $ENV{SOURCE_DATE_EPOCH})
    else()
      message(WARNING "SOURCE_DATE_EPOCH is '$ENV{SOURCE_DATE_EPOCH}', not a number of seconds: the commit's time is "
                      "taken instead")
    endif()
  endif()
  if(epoch STREQUAL "")
    kx_git_output(epoch "^[0-9]+$" log -1 --format=%ct)
  endif()
  if(epoch STREQUAL "")
    set(epoch 0)
  endif()
  set(${hash_out} ${hash} PARENT_SCOPE)
  set(${epoch_out} ${epoch} PARENT_SCOPE)
endfunction()

# kx_install_library(<target> [C_INTERFACE] [HEADERS <dir>...]
#                    [EXCLUDE <relative header>...])
# Installs a shared library (versioned) and, optionally, the public header
# directories given, but the headers EXCLUDE names by their path below such a
# directory, into the package export set, with a pkg-config file.
# Libraries under platform/ go to the stand-ins' component. The exported
# target asks its consumers for the C++ standard of the build unless its
# headers are C (C_INTERFACE).
function(kx_install_library target)
  cmake_parse_arguments(ARG "C_INTERFACE" "" "HEADERS;EXCLUDE" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^platform/")
    set(export_set ${KX_STANDIN_EXPORT_SET})
    set(component ${KX_STANDIN_COMPONENT})
    set_property(GLOBAL PROPERTY KX_HAVE_STANDIN_EXPORTS TRUE)
    # What the package needs to find the real library and its interface on
    # a device: the library's name and its first header.
    kx_pkgconfig_name(${target} file_name)
    set(headers "")
    foreach(dir IN LISTS ARG_HEADERS)
      file(GLOB found RELATIVE ${dir} ${dir}/*.h)
      list(SORT found)
      list(APPEND headers ${found})
    endforeach()
    set(header "")
    if(headers)
      list(GET headers 0 header)
    endif()
    set_property(GLOBAL APPEND PROPERTY KX_STANDIN_LIBRARIES ${target}:${file_name}:${header})
  else()
    set(export_set ${KX_EXPORT_SET})
    set(component runtime)
    set_property(GLOBAL PROPERTY KX_HAVE_EXPORTS TRUE)
    if(NOT ARG_C_INTERFACE)
      target_compile_features(${target} INTERFACE cxx_std_${CMAKE_CXX_STANDARD})
    endif()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} EXPORT ${export_set}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component} NAMELINK_COMPONENT ${component}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ${component}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${component}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  set(excluded "")
  foreach(header IN LISTS ARG_EXCLUDE)
    string(REPLACE "." "\\." pattern "${header}")
    list(APPEND excluded REGEX "/${pattern}$" EXCLUDE)
  endforeach()
  foreach(dir IN LISTS ARG_HEADERS)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ${component} ${excluded})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY KX_PKGCONFIG_TARGETS ${target})
  set_property(TARGET ${target} PROPERTY KX_INSTALL_COMPONENT ${component})
  # The name an installed package gives it, for code built both ways.
  add_library(KxRuntime::${target} ALIAS ${target})
endfunction()

# kx_install_program(<target>)
# A run path the target already has (libraries beside the program) stays
# first; the prefix's library directory follows.
function(kx_install_program target)
  set_property(GLOBAL PROPERTY KX_HAVE_EXPORTS TRUE)
  get_target_property(rpath ${target} INSTALL_RPATH)
  if(NOT rpath)
    set(rpath "")
  endif()
  list(APPEND rpath "$ORIGIN/${KX_BIN_TO_LIB}")
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${rpath}")
  install(TARGETS ${target} EXPORT ${KX_EXPORT_SET}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
endfunction()

# Options of the test programs' own sources, after the build type's. The
# test command compiles them at -O0: the code under test keeps the build's
# optimisation, while the tests' drivers need none and compile far faster.
set(KX_TEST_COMPILE_OPTIONS "" CACHE STRING "Compile options of the test programs' own sources")
# The test programs' code is position-independent as a library's is
# (-fPIC, after the -fPIE of an executable): it reaches the data of the
# shared libraries it links through their own addresses, never through
# copies relocated into the program, which a library bound to itself (the
# tensor library's testing copy) would not see.
set(KX_TEST_CODE_OPTIONS -fPIC)
# Debug-information options of the test programs, in their objects and when
# they link. -gz compresses their debug sections, a fifth of a test tree's
# disk, for about 6% more build time, so it is left to the builder.
set(KX_TEST_DEBUG_OPTIONS "" CACHE STRING "Debug-information options of the test programs (-gz: compressed)")

# kx_use_test_pch(<target>)
# The standard library and GoogleTest headers take a large part of every test
# file's compile time; one precompiled header, built by a host program with
# the tests' own flags (a program's, position-independent executable code),
# serves them all. Targets that link GoogleTest only.
function(kx_use_test_pch target)
  if(NOT TARGET kx_test_pch_host)
    add_executable(kx_test_pch_host ${PROJECT_SOURCE_DIR}/cmake/pch/pch_host.cpp)
    target_link_libraries(kx_test_pch_host PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_compile_options(kx_test_pch_host PRIVATE ${KX_TEST_CODE_OPTIONS} ${KX_TEST_DEBUG_OPTIONS}
                           ${KX_TEST_COMPILE_OPTIONS})
    target_precompile_headers(kx_test_pch_host PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/cmake/pch/test_pch.h>")
  endif()
  # A test with C sources (an interface checked from C) has no C header to
  # reuse: it parses its headers itself.
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "[.]c$")
  if(NOT sources)
    target_precompile_headers(${target} REUSE_FROM kx_test_pch_host)
  endif()
endfunction()

# The timings a tree's tests start from, by the tree's kind: ctest starts
# the longest first, so that a long test does not begin last and run on
# alone after the others. A fresh tree has none of its own; ctest's own
# take over after its first run there. Each list is a tree's
# Testing/Temporary/CTestCostData.txt after a run, its tests of 2 s and
# longer.
function(kx_seed_test_costs)
  if(KX_TSAN)
    set(kind tsan)
  elseif(KX_SANITIZE)
    set(kind sanitized)
  else()
    set(kind default)
  endif()
  set(seed ${PROJECT_SOURCE_DIR}/cmake/test_costs/${kind}.txt)
  set(costs ${PROJECT_BINARY_DIR}/Testing/Temporary/CTestCostData.txt)
  if(EXISTS ${seed} AND NOT EXISTS ${costs})
    file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/Testing/Temporary)
    file(COPY_FILE ${seed} ${costs})
  endif()
  set(KX_TEST_COST_SEED ${seed} PARENT_SCOPE)
endfunction()

# kx_compiled_paths(<target> <NAME> <path> [<NAME> <path>]...)
# Paths of the checkout or the build tree that a target's code reads, kept
# off its compile lines: the compiler cache rewrites no path in a
# definition, so one there would make each object of the target differ
# from one checkout to the next. The paths are constants of one generated
# source (kx_compiled_paths, a library every such target links, the one
# object that differs); the target's sources include "compiled_paths.h",
# where each <NAME> is a macro for its constant and no path is written.
# A <path> may hold generator expressions.
function(kx_compiled_paths target)
  if(NOT TARGET ${target})
    return()
  endif()
  string(MAKE_C_IDENTIFIER ${target} id)
  set(header "// Generated by kx_compiled_paths: the paths are in kx_compiled_paths.cpp.\n#pragma once\n")
  set(definitions "")
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    if(NOT name MATCHES "^[A-Z_][A-Z0-9_]*$" OR NOT DEFINED path)
      message(FATAL_ERROR "kx_compiled_paths(${target}): '${name}' is not a name followed by a path")
    endif()
    set(symbol kx_compiled_path_${id}_${name})
    string(APPEND header "extern const char ${symbol}[];\n#define ${name} ${symbol}\n")
    string(APPEND definitions "extern const char ${symbol}[];\nconst char ${symbol}[] = R\"kx_path(${path})kx_path\";\n")
  endwhile()
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}.paths/compiled_paths.h CONTENT "${header}")
  set_property(GLOBAL APPEND_STRING PROPERTY KX_COMPILED_PATHS "${definitions}")
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.paths)
  target_link_libraries(${target} PRIVATE kx_compiled_paths)
endfunction()

# kx_add_compiled_paths_library()
# The library of every kx_compiled_paths constant. Called once, after every
# directory has added its targets.
function(kx_add_compiled_paths_library)
  get_property(definitions GLOBAL PROPERTY KX_COMPILED_PATHS)
  if(definitions STREQUAL "")
    return()
  endif()
  set(source ${PROJECT_BINARY_DIR}/kx_compiled_paths.cpp)
  file(GENERATE OUTPUT ${source} CONTENT
    "// Generated by kx_compiled_paths: the paths the tests read, each target's own.\n${definitions}")
  add_library(kx_compiled_paths STATIC ${source})
endfunction()

# kx_add_test(<name> SOURCES <file>... [LIBS <lib>...] [RESOURCE_LOCK <lock>...]
#             [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>] [WHOLE])
# A GoogleTest program whose cases become separate CTest tests, so that
# ctest -j spreads them over all cores. Cases are listed right after the
# program links, in parallel with the rest of the build: listing them when
# ctest starts would run every program once, one after the other.
# WHOLE makes the program one CTest test instead, for programs of many
# short cases whose process start (a large sanitized binary) costs more
# than the cases themselves; its output names any failing case.
function(kx_add_test name)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "WHOLE" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads kx_test_names kx_test_session kx_test_process)
  target_compile_options(${name} PRIVATE ${KX_TEST_CODE_OPTIONS} ${KX_TEST_DEBUG_OPTIONS}
                         ${KX_TEST_COMPILE_OPTIONS})
  # A test program is a position-dependent executable: its pointers into the
  # sanitizers' per-check data are fixed when it links instead of relocated
  # each time it starts (a quarter of a sanitized tensor test program was
  # relocations, and it linked in a third of the time without them). The
  # objects stay position-independent, as the shared precompiled header
  # and the libraries' archives are.
  target_link_options(${name} PRIVATE -no-pie ${KX_TEST_DEBUG_OPTIONS})
  kx_use_test_pch(${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  if(ARG_WHOLE)
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    if(ARG_RESOURCE_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
    endif()
    if(ARG_ENVIRONMENT)
      set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    return()
  endif()
  # A parameterised case is named by its own name (each table gives its
  # cases names): the printed parameter, raw bytes and addresses among
  # them, is left out of the test's name.
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    NO_PRETTY_VALUES
    DISCOVERY_MODE POST_BUILD
    DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties, so several locks or
  # variables are set by a script that runs after the cases are listed.
  if(ARG_RESOURCE_LOCK OR ARG_ENVIRONMENT)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
    file(WRITE ${script}
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES\n"
      "    RESOURCE_LOCK [==[${ARG_RESOURCE_LOCK}]==]\n"
      "    ENVIRONMENT [==[${ARG_ENVIRONMENT}]==])\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# Writes the CMake package config so that an application can
# find_package(KxRuntime) an installed system, and a pkg-config file per
# installed library. Called once, after every directory has added its
# targets, so that their final link interfaces are known.
function(kx_install_package)
  include(CMakePackageConfigHelpers)
  get_property(KX_STANDIN_LIBRARIES GLOBAL PROPERTY KX_STANDIN_LIBRARIES)
  set(cfgdir ${CMAKE_INSTALL_LIBDIR}/cmake/KxRuntime)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KxRuntimeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KxRuntimeConfig.cmake INSTALL_DESTINATION ${cfgdir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/KxRuntimeConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/KxRuntimeConfig.cmake
                ${PROJECT_BINARY_DIR}/KxRuntimeConfigVersion.cmake
          DESTINATION ${cfgdir} COMPONENT runtime)
  get_property(pc_targets GLOBAL PROPERTY KX_PKGCONFIG_TARGETS)
  foreach(target IN LISTS pc_targets)
    kx_install_pkgconfig(${target})
  endforeach()
  get_property(have_standins GLOBAL PROPERTY KX_HAVE_STANDIN_EXPORTS)
  if(have_standins)
    install(EXPORT ${KX_STANDIN_EXPORT_SET} NAMESPACE KxRuntime:: DESTINATION ${cfgdir}
            COMPONENT ${KX_STANDIN_COMPONENT})
  endif()
  get_property(have_exports GLOBAL PROPERTY KX_HAVE_EXPORTS)
  if(NOT have_exports)
    return()
  endif()
  install(EXPORT ${KX_EXPORT_SET} NAMESPACE KxRuntime:: DESTINATION ${cfgdir} COMPONENT runtime)
endfunction()

# The pkg-config name of a library target: its file name without "lib".
function(kx_pkgconfig_name target out)
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# kx_install_pkgconfig(<target>): <name>.pc beside the library. Its prefix
# is found from the file's own place, so that the prefix can move, and its
# libraries are linked with their directory as run path. What the target
# links publicly becomes Requires: its libraries of this repository and the
# outside packages its headers include. A shared library links its private
# dependencies itself.
function(kx_install_pkgconfig target)
  kx_pkgconfig_name(${target} name)
  get_target_property(component ${target} KX_INSTALL_COMPONENT)
  get_property(ours GLOBAL PROPERTY KX_PKGCONFIG_TARGETS)
  set(pcdir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  file(RELATIVE_PATH to_prefix /kx/${pcdir} /kx)
  string(REGEX REPLACE "/$" "" to_prefix "${to_prefix}")
  set(outside fmt::fmt fmt spdlog::spdlog spdlog nlohmann_json::nlohmann_json nlohmann_json)
  set(requires "")
  get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  foreach(dep IN LISTS deps)
    list(FIND outside ${dep} at)
    if(TARGET ${dep} AND dep IN_LIST ours)
      kx_pkgconfig_name(${dep} req)
      list(APPEND requires ${req})
    elseif(at GREATER_EQUAL 0)
      math(EXPR at "${at} + 1")
      list(GET outside ${at} req)
      list(APPEND requires ${req})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES requires)
  list(JOIN requires ", " requires)
  get_target_property(version ${target} VERSION)
  if(NOT version)
    set(version ${PROJECT_VERSION})
  endif()
  set(pc ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc)
  file(WRITE ${pc}
    "prefix=\${pcfiledir}/${to_prefix}\n"
    "libdir=\${prefix}/${CMAKE_INSTALL_LIBDIR}\n"
    "includedir=\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}\n\n"
    "Name: ${name}\n"
    "Description: lib${name} of the KX device runtime\n"
    "Version: ${version}\n"
    "Requires: ${requires}\n"
    "Libs: -L\${libdir} -Wl,-rpath,\${libdir} -l${name}\n"
    "Cflags: -I\${includedir}\n")
  install(FILES ${pc} DESTINATION ${pcdir} COMPONENT ${component})
endfunction()

# What each directory links beside its own: the lower libraries and the
# stand-ins. A directory named in KX_COMPONENTS brings these along, and
# theirs in turn.
set(KX_COMPONENT_NEEDS_log platform/plog)
set(KX_COMPONENT_NEEDS_qvx log platform/kxmem platform/nmu)
set(KX_COMPONENT_NEEDS_dsp qvx platform/dspdrv platform/ipcfhal)
set(KX_COMPONENT_NEEDS_rt4 platform/dspdrv platform/kxmem platform/nmu)
set(KX_COMPONENT_NEEDS_dspop qvx dsp platform/kxmem)
set(KX_COMPONENT_NEEDS_vp dspop platform/mcodec platform/vmf platform/vmfhl platform/warpbin)
# The signal library's tests load the vision library beside it.
set(KX_COMPONENT_NEEDS_hpl dspop vp)
set(KX_COMPONENT_NEEDS_service qvx)
set(KX_COMPONENT_NEEDS_tools_monitor platform/nmu)
set(KX_COMPONENT_NEEDS_platform_mcodec platform/kxmem)
set(KX_COMPONENT_NEEDS_platform_vmf platform/kxmem)

# The deliverables' directories, in link order, lowest first.
set(KX_DELIVERABLE_DIRS log qvx dsp rt4 tl dspop vp hpl service tools/monitor)

# kx_resolve_components(): KX_COMPONENTS_BUILT, the directories
# KX_COMPONENTS names with everything they need; empty builds everything.
# A name must be a deliverable's directory or a stand-in's: other
# directories with a CMakeLists.txt (tl/core, examples, fuzz) build nothing
# of their own when named.
function(kx_resolve_components)
  file(GLOB standins RELATIVE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/platform/*/CMakeLists.txt)
  list(TRANSFORM standins REPLACE "/CMakeLists[.]txt$" "")
  list(SORT standins)
  set(known ${KX_DELIVERABLE_DIRS} ${standins})
  set(built "")
  set(pending ${KX_COMPONENTS})
  while(pending)
    list(POP_FRONT pending dir)
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    if(dir STREQUAL "" OR dir IN_LIST built)
      continue()
    endif()
    if(NOT dir IN_LIST known)
      list(JOIN known ", " shown)
      message(FATAL_ERROR "KX_COMPONENTS names \"${dir}\", which is not a component of the build "
                          "(one of ${shown})")
    endif()
    list(APPEND built ${dir})
    string(MAKE_C_IDENTIFIER "${dir}" key)
    list(APPEND pending ${KX_COMPONENT_NEEDS_${key}})
  endwhile()
  set(named "")
  foreach(dir IN LISTS KX_COMPONENTS)
    string(REGEX REPLACE "/+$" "" dir "${dir}")
    list(APPEND named ${dir})
  endforeach()
  set(added ${built})
  list(REMOVE_ITEM added ${named})
  if(added)
    list(JOIN added ", " shown)
    message(STATUS "KX_COMPONENTS: also building what they need: ${shown}")
  endif()
  set(KX_COMPONENTS_BUILT ${built} PARENT_SCOPE)
endfunction()

# kx_component_enabled(<dir> <out-var>): whether the build has <dir>
# (after kx_resolve_components).
function(kx_component_enabled dir out)
  if(NOT KX_COMPONENTS_BUILT OR dir IN_LIST KX_COMPONENTS_BUILT)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
