# Shared build settings and helpers for every target of the repository.

set(KX_WARNING_FLAGS -Wall -Wextra)
# The unit models need exact IEEE arithmetic: no contraction into fused
# multiply-add, no fast-math, no host-specific instruction sets.
add_compile_options(-ffp-contract=off ${KX_WARNING_FLAGS})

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

set(KX_EXPORT_SET KxRuntimeTargets)

# kx_install_library(<target> [HEADERS <dir>...])
# Installs a shared library (versioned) and, optionally, the public header
# directories given, into the package export set.
function(kx_install_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  set_property(GLOBAL PROPERTY KX_HAVE_EXPORTS TRUE)
  install(TARGETS ${target} EXPORT ${KX_EXPORT_SET}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  foreach(dir IN LISTS ARG_HEADERS)
    install(DIRECTORY ${dir}/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endforeach()
endfunction()

# kx_install_program(<target>)
function(kx_install_program target)
  set_property(GLOBAL PROPERTY KX_HAVE_EXPORTS TRUE)
  install(TARGETS ${target} EXPORT ${KX_EXPORT_SET}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# kx_add_test(<name> SOURCES <file>... [LIBS <lib>...] [RESOURCE_LOCK <lock>...]
#             [ENVIRONMENT <VAR=value>...] [TIMEOUT <seconds>])
# A GoogleTest program whose cases become separate CTest tests, so that
# ctest -j spreads them over all cores. Cases are listed when ctest runs,
# not at build time.
function(kx_add_test name)
  if(NOT KX_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;RESOURCE_LOCK;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    DISCOVERY_MODE PRE_TEST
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
# find_package(KxRuntime) an installed system.
function(kx_install_package)
  include(CMakePackageConfigHelpers)
  set(cfgdir ${CMAKE_INSTALL_LIBDIR}/cmake/KxRuntime)
  configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KxRuntimeConfig.cmake.in
    ${PROJECT_BINARY_DIR}/KxRuntimeConfig.cmake INSTALL_DESTINATION ${cfgdir})
  write_basic_package_version_file(${PROJECT_BINARY_DIR}/KxRuntimeConfigVersion.cmake
    COMPATIBILITY SameMinorVersion)
  install(FILES ${PROJECT_BINARY_DIR}/KxRuntimeConfig.cmake
                ${PROJECT_BINARY_DIR}/KxRuntimeConfigVersion.cmake
          DESTINATION ${cfgdir})
  get_property(have_exports GLOBAL PROPERTY KX_HAVE_EXPORTS)
  if(NOT have_exports)
    return()
  endif()
  install(EXPORT ${KX_EXPORT_SET} NAMESPACE KxRuntime:: DESTINATION ${cfgdir})
endfunction()

# kx_component_enabled(<dir> <out-var>): whether KX_COMPONENTS selects <dir>.
function(kx_component_enabled dir out)
  if(NOT KX_COMPONENTS OR dir IN_LIST KX_COMPONENTS)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
