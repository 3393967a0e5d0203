# kx_process_static: the storage of every library's objects of static or
# thread storage that its calls read (kx_static/process_static.h), which
# the process's exit never destroys. A header alone, which each library
# compiles its own copy of and none links; the platform core's installed
# headers include it, so it is installed beside them. Included by each
# library that uses it, whichever the build has first.
if(NOT TARGET kx_process_static)
  add_library(kx_process_static INTERFACE)
  target_include_directories(kx_process_static INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}/include>)
  set(KX_PROCESS_STATIC_HEADERS ${CMAKE_CURRENT_LIST_DIR}/include CACHE INTERNAL "The directory of kx_static/process_static.h")
endif()
