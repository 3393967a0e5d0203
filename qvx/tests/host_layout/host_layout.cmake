# Hosts built against headers of another layout than this library's: the
# tag moved (another number) or none at all (the headers before the tag),
# each linked, as it was, against a stand-in of the library of its headers
# and run against this one. One program a row of the layouts' table that a
# host makes or derives from (qvx/utils/host_layouts.def), and the task
# host of each layout, this one's included.
set(QVX_HOST_LAYOUT_SOURCE ${CMAKE_CURRENT_LIST_DIR})
set(QVX_HOST_LAYOUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/host_layout)
set(table ${PROJECT_SOURCE_DIR}/qvx/utils/host_layouts.def)
set(tag_header ${PROJECT_SOURCE_DIR}/qvx/include/qvx/utils/qvx_layout.h)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${table} ${tag_header})
# A host's own code is built as a host builds it, without the tree's
# sanitizers: their instrumentation keeps every row's code in each row's
# program (the library it runs against is the tree's).
set(host_options -fno-sanitize=all)

file(STRINGS ${table} rows REGEX "^LAYOUT_ROW\\(kHost(Derives|Makes), ")
set(QVX_HOST_LAYOUT_TYPES)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "^LAYOUT_ROW\\([A-Za-z]+, [A-Za-z_]+, ([A-Za-z_]+), .*" "\\1" type "${row}")
  list(APPEND QVX_HOST_LAYOUT_TYPES ${type})
endforeach()

# The tag header as the other layouts have it.
file(READ ${tag_header} tag)
set(layouts other untagged)
string(REGEX REPLACE "#define KX_QVX_LAYOUT_NUMBER [0-9]+" "#define KX_QVX_LAYOUT_NUMBER 999" other "${tag}")
string(REGEX REPLACE "#define KX_QVX_LAYOUT_BEGIN [^\n]*" "#define KX_QVX_LAYOUT_BEGIN" untagged "${tag}")
string(REGEX REPLACE "#define KX_QVX_LAYOUT_END [^\n]*" "#define KX_QVX_LAYOUT_END" untagged "${untagged}")
foreach(layout IN LISTS layouts)
  if("${${layout}}" STREQUAL "${tag}")
    message(FATAL_ERROR "${tag_header}: the ${layout} layout's tag cannot be made from it")
  endif()
  file(CONFIGURE OUTPUT ${QVX_HOST_LAYOUT_DIR}/${layout}/include/qvx/utils/qvx_layout.h CONTENT "${${layout}}")
endforeach()

# This layout's task host, which runs.
add_executable(qvx_host_layout_task ${QVX_HOST_LAYOUT_SOURCE}/task_host.cpp)
target_link_libraries(qvx_host_layout_task PRIVATE kxqvx)
target_compile_options(qvx_host_layout_task PRIVATE ${host_options})
set_target_properties(qvx_host_layout_task PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QVX_HOST_LAYOUT_DIR}/this
                      OUTPUT_NAME task_host)
set(QVX_HOST_LAYOUT_PROGRAMS qvx_host_layout_task)

foreach(layout IN LISTS layouts)
  set(dir ${QVX_HOST_LAYOUT_DIR}/${layout})
  # Each function and datum in a section of its own: a row's program keeps
  # what its row's use reaches, and no other row's.
  foreach(part uses task_host)
    add_library(qvx_host_layout_${part}_${layout} OBJECT ${QVX_HOST_LAYOUT_SOURCE}/${part}.cpp)
    target_include_directories(qvx_host_layout_${part}_${layout} BEFORE PRIVATE ${dir}/include)
    target_link_libraries(qvx_host_layout_${part}_${layout} PRIVATE kxqvx)
    target_compile_options(qvx_host_layout_${part}_${layout} PRIVATE ${host_options} -ffunction-sections
                           -fdata-sections)
  endforeach()
  add_custom_command(OUTPUT ${dir}/stub.c
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM}
            "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:qvx_host_layout_uses_${layout}>;$<TARGET_OBJECTS:qvx_host_layout_task_host_${layout}>,|>"
            -DLIBRARY=$<TARGET_FILE:kxqvx> -DOUT=${dir}/stub.c -P ${QVX_HOST_LAYOUT_SOURCE}/stub.cmake
    DEPENDS ${QVX_HOST_LAYOUT_SOURCE}/stub.cmake $<TARGET_OBJECTS:qvx_host_layout_uses_${layout}>
            $<TARGET_OBJECTS:qvx_host_layout_task_host_${layout}> kxqvx
    COMMENT "Stand-in of the ${layout} layout's libkxqvx"
    VERBATIM)
  # Named as this library's soname, in a file the loader does not look for
  # (libkxqvx.so): the host's run finds this library instead.
  add_library(qvx_host_layout_stub_${layout} SHARED ${dir}/stub.c)
  set_target_properties(qvx_host_layout_stub_${layout} PROPERTIES OUTPUT_NAME kxqvx NO_SONAME ON
                        LIBRARY_OUTPUT_DIRECTORY ${dir}/stub C_VISIBILITY_PRESET default)
  target_link_options(qvx_host_layout_stub_${layout} PRIVATE "LINKER:-soname,$<TARGET_SONAME_FILE_NAME:kxqvx>")
  set(programs qvx_host_layout_task_${layout})
  add_executable(qvx_host_layout_task_${layout} $<TARGET_OBJECTS:qvx_host_layout_task_host_${layout}>)
  set_target_properties(qvx_host_layout_task_${layout} PROPERTIES OUTPUT_NAME task_host)
  foreach(type IN LISTS QVX_HOST_LAYOUT_TYPES)
    add_executable(qvx_host_layout_${layout}_${type} ${QVX_HOST_LAYOUT_SOURCE}/row_main.cpp
                   $<TARGET_OBJECTS:qvx_host_layout_uses_${layout}>)
    target_compile_definitions(qvx_host_layout_${layout}_${type} PRIVATE KX_HOST_LAYOUT_USE=UseRow_${type})
    target_compile_options(qvx_host_layout_${layout}_${type} PRIVATE ${host_options})
    target_link_options(qvx_host_layout_${layout}_${type} PRIVATE LINKER:--gc-sections)
    set_target_properties(qvx_host_layout_${layout}_${type} PROPERTIES OUTPUT_NAME ${type})
    list(APPEND programs qvx_host_layout_${layout}_${type})
  endforeach()
  foreach(program IN LISTS programs)
    target_link_libraries(${program} PRIVATE qvx_host_layout_stub_${layout} kxmem Threads::Threads)
    set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir}
                          BUILD_RPATH $<TARGET_FILE_DIR:kxqvx>)
  endforeach()
  list(APPEND QVX_HOST_LAYOUT_PROGRAMS ${programs})
endforeach()
