# Hosts of another library of the runtime, built against headers of
# another layout of the platform core's tag (another number, or none): one
# program a polymorphic row of that library's in qvx/utils/host_layouts.def
# that a host makes or derives from (outside_host.cpp), linked, as it was,
# against a stand-in of the library of its headers and run against this
# one, whose loader refuses it.
#
#   kx_host_layout_rows_of(<library> <test> <dir> [<NAME> <path>]...)
#
# The library's layouts' test <test> (made before) runs them; it is handed
# their directory (HOST_LAYOUT_DIR) and the NAME/path pairs.
set(KX_HOST_LAYOUT_ROWS_OF_SOURCE ${CMAKE_CURRENT_LIST_DIR})
function(kx_host_layout_rows_of library test dir)
  set(table ${PROJECT_SOURCE_DIR}/qvx/utils/host_layouts.def)
  set(tag_header ${PROJECT_SOURCE_DIR}/qvx/include/qvx/utils/qvx_layout.h)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table} ${tag_header})
  file(STRINGS ${table} rows REGEX "^LAYOUT_ROW_OF\\(${library}, kHost(Derives|Makes), ")
  file(STRINGS ${table} polymorphic REGEX "^LAYOUT_VIRTUALS_OF\\(${library}, ")
  set(types)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^LAYOUT_ROW_OF\\([a-z]+, [A-Za-z]+, [A-Za-z_0-9]+, (.*), [0-9]+, [0-9]+\\)$" "\\1" type "${row}")
    foreach(line IN LISTS polymorphic)
      if(line MATCHES "^LAYOUT_VIRTUALS_OF\\(${library}, (.*), [0-9]+\\)$" AND CMAKE_MATCH_1 STREQUAL type)
        list(APPEND types "${type}")
      endif()
    endforeach()
  endforeach()
  file(READ ${tag_header} tag)
  string(REGEX REPLACE "#define KX_QVX_LAYOUT_NUMBER [0-9]+" "#define KX_QVX_LAYOUT_NUMBER 999" other "${tag}")
  string(REGEX REPLACE "#define KX_QVX_LAYOUT_BEGIN [^\n]*" "#define KX_QVX_LAYOUT_BEGIN" untagged "${tag}")
  string(REGEX REPLACE "#define KX_QVX_LAYOUT_END [^\n]*" "#define KX_QVX_LAYOUT_END" untagged "${untagged}")
  set(programs)
  foreach(layout other untagged)
    file(CONFIGURE OUTPUT ${dir}/${layout}/include/qvx/utils/qvx_layout.h CONTENT "${${layout}}")
    set(objects)
    set(layout_programs)
    foreach(type IN LISTS types)
      string(MAKE_C_IDENTIFIER "${type}" name)
      set(program ${library}_host_layout_${layout}_${name})
      add_library(${program}_use OBJECT ${KX_HOST_LAYOUT_ROWS_OF_SOURCE}/outside_host.cpp)
      target_include_directories(${program}_use BEFORE PRIVATE ${dir}/${layout}/include)
      target_compile_definitions(${program}_use PRIVATE "HOST_CLASS=${type}" "HOST_CLASS_NAME=\"${type}\"")
      # Built as a host builds it, without the tree's sanitizers.
      target_compile_options(${program}_use PRIVATE -fno-sanitize=all)
      target_link_libraries(${program}_use PRIVATE ${library})
      add_executable(${program} $<TARGET_OBJECTS:${program}_use>)
      set_target_properties(${program} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${dir}/${layout}
                            BUILD_RPATH $<TARGET_FILE_DIR:${library}>)
      target_link_options(${program} PRIVATE -fno-sanitize=all LINKER:-z,now)
      list(APPEND objects $<TARGET_OBJECTS:${program}_use>)
      list(APPEND layout_programs ${program})
    endforeach()
    set(stub ${library}_host_layout_stub_${layout})
    add_custom_command(OUTPUT ${dir}/${layout}/stub.c
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} "-DOBJECTS=$<JOIN:${objects},|>"
              -DLIBRARY=$<TARGET_FILE:${library}> -DOUT=${dir}/${layout}/stub.c
              -P ${PROJECT_SOURCE_DIR}/qvx/tests/host_layout/stub.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/qvx/tests/host_layout/stub.cmake ${objects} ${library}
      COMMENT "Stand-in of the ${layout} layout's ${library}"
      VERBATIM)
    # Named as this library's soname, in a file the loader does not look
    # for: the host's run finds this library instead.
    add_library(${stub} SHARED ${dir}/${layout}/stub.c)
    set_target_properties(${stub} PROPERTIES OUTPUT_NAME ${library} NO_SONAME ON
                          LIBRARY_OUTPUT_DIRECTORY ${dir}/${layout}/stub C_VISIBILITY_PRESET default)
    target_link_options(${stub} PRIVATE "LINKER:-soname,$<TARGET_SONAME_FILE_NAME:${library}>")
    foreach(program IN LISTS layout_programs)
      target_link_libraries(${program} PRIVATE ${stub} kxmem Threads::Threads)
    endforeach()
    list(APPEND programs ${layout_programs})
  endforeach()
  if(TARGET ${test})
    target_include_directories(${test} PRIVATE ${PROJECT_SOURCE_DIR}/qvx/tests ${PROJECT_SOURCE_DIR}/qvx)
    add_dependencies(${test} ${programs})
    kx_compiled_paths(${test} HOST_LAYOUT_DIR ${dir} ${ARGN})
  endif()
endfunction()
