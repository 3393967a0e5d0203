# kx_fork_hold: how every library's fork handlers take and let go of its
# locks (kx_fork/fork_hold.h), a header alone that each library compiles
# its own copy of. Included by each library that uses it, whichever the
# build has first.
if(NOT TARGET kx_fork_hold)
  add_library(kx_fork_hold INTERFACE)
  target_include_directories(kx_fork_hold INTERFACE ${CMAKE_CURRENT_LIST_DIR})
endif()
