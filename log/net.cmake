# The network transport, the net sink and the UDP command channel, built
# into the log core.
target_sources(vnlog_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/src/cmd_control.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/cmd_handler.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/net_sink.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/com_raw_socket.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/log_sender.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/net_sink_message.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/net_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/reliable_timer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/connection/group_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/connection/single_connection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/connection/io_watcher/io_watcher.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/connection/udp_connection/udp_client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/connection/udp_connection/udp_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/data_cache/data_recver_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/data_cache/data_sender_cache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/protocol/data_spiliter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sink/raw_socket/protocol/raw_socket_protocol.cpp)
# A test build's command channel takes a test program's own port when told
# one (CmdControl::GroupPort).
if(KX_BUILD_TESTS)
  target_compile_definitions(vnlog_core PRIVATE KX_VNLOG_TEST_SEAMS)
endif()

# Tests of the transport: each program gets its own ports, below the
# kernel's ephemeral range (32768 up), where no socket that another test
# binds to port 0 can take them; the command channel's are the program's
# own block (tests/support/test_names.h), and the one test that uses the
# channel's system port takes the machine's lock of it (and this run's).
foreach(name net_units net_socket net_sink net_sink_cost net_reports cmd_control)
  set(test log_${name}_test)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/${name}_test.cpp)
    kx_add_test(${test}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/${name}_test.cpp
      LIBS vnlog_core kx_test_process)
    if(TARGET ${test})
      target_include_directories(${test} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                                 ${CMAKE_CURRENT_LIST_DIR}/tests)
    endif()
  endif()
endforeach()

# The channel switched on through the core listens on the program's own
# port, and, told none, on its system port.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/cmd_channel_test.cpp)
  kx_add_test(log_cmd_channel_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cmd_channel_test.cpp
    LIBS vnlog_core kx_test_process
    RESOURCE_LOCK vnlog_cmd_port_8888)
  if(TARGET log_cmd_channel_test)
    target_include_directories(log_cmd_channel_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                               ${CMAKE_CURRENT_LIST_DIR}/tests)
  endif()
endif()

# A forked child of a process that logs over UDP, through the shared library
# as an application uses it. Its children start threads after a fork of a
# threaded process, which the thread sanitizer refuses by default; and they
# end with exit, where a leak check would count as leaked what only the
# parent's threads (absent in the child) hold.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/net_sink_fork_test.cpp)
  kx_add_test(log_net_sink_fork_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/net_sink_fork_test.cpp
    LIBS vnlog_wrapper kx_test_process
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
endif()

# A forked child of a process with the command channel on, through the log
# core: the channel listens on the program's own port. As above, its
# children start threads after a fork and end with exit.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/net_cmd_fork_test.cpp)
  kx_add_test(log_net_cmd_fork_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/net_cmd_fork_test.cpp
    LIBS vnlog_core kx_test_process
    ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0"
                "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0")
  if(TARGET log_net_cmd_fork_test)
    target_include_directories(log_net_cmd_fork_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src
                               ${CMAKE_CURRENT_LIST_DIR}/tests)
  endif()
endif()
