# The relay between client processes and the service.
set(QVX_RELAY_DIR ${CMAKE_CURRENT_LIST_DIR})
target_sources(kxqvx PRIVATE
  ${QVX_RELAY_DIR}/fixed_name.cpp
  ${QVX_RELAY_DIR}/relay_message_queue.cpp
  ${QVX_RELAY_DIR}/fair_request_queue.cpp
  ${QVX_RELAY_DIR}/pidfd_proc_manager.cpp
  ${QVX_RELAY_DIR}/submission_table.cpp
  ${QVX_RELAY_DIR}/client_session.cpp
  ${QVX_RELAY_DIR}/service_session.cpp
  ${QVX_RELAY_DIR}/relay_identity.cpp
  ${QVX_RELAY_DIR}/pending_arrivals.cpp
  ${QVX_RELAY_DIR}/relay_service_identity.cpp)

if(NOT (KX_BUILD_TESTS AND TARGET qvx_test_util))
  return()
endif()

set(QVX_RELAY_TEST_LIBS kxqvx kxmem vnlog_wrapper qvx_test_util fmt::fmt rt)
get_filename_component(QVX_RELAY_PRIVATE_INCLUDE ${QVX_RELAY_DIR}/.. ABSOLUTE)

# qvx_relay_<what>_test is built from tests/relay_<what>_test.cpp.
function(qvx_relay_test name)
  string(REGEX REPLACE "^qvx_" "" source ${name})
  kx_add_test(${name} SOURCES ${QVX_RELAY_DIR}/../tests/${source}.cpp LIBS ${QVX_RELAY_TEST_LIBS} ${ARGN})
  if(TARGET ${name})
    target_include_directories(${name} PRIVATE ${QVX_RELAY_PRIVATE_INCLUDE} ${QVX_RELAY_DIR}/../tests)
  endif()
endfunction()

# Tests that take the service's fixed names also take the task-id counter,
# which a service creates; the counter's lock is named first.
qvx_relay_test(qvx_relay_session_test RESOURCE_LOCK qvx_task_id_shm qvx_relay_fixed_names)
qvx_relay_test(qvx_relay_queue_test RESOURCE_LOCK qvx_task_id_shm qvx_relay_fixed_names)
qvx_relay_test(qvx_relay_liveness_test)
# Its cases run in namespaces of their own, with fixed names of their own.
qvx_relay_test(qvx_relay_release_test)
qvx_relay_test(qvx_relay_reused_pid_test)
qvx_relay_test(qvx_relay_queue_hint_test)
qvx_relay_test(qvx_relay_fair_queue_test)
# The table is the library's own (not exported): built in with its test.
kx_add_test(qvx_relay_pending_arrivals_test SOURCES ${QVX_RELAY_DIR}/../tests/relay_pending_arrivals_test.cpp
            ${QVX_RELAY_DIR}/pending_arrivals.cpp)
if(TARGET qvx_relay_pending_arrivals_test)
  # The library's layout tag, which its namespace carries.
  target_include_directories(qvx_relay_pending_arrivals_test PRIVATE ${QVX_RELAY_PRIVATE_INCLUDE}
                             ${QVX_RELAY_DIR}/../include)
endif()
qvx_relay_test(qvx_relay_submission_table_test)
qvx_relay_test(qvx_relay_log_limiter_test)
# The table of fixed names against the sources, each kind's open, and the
# walk of the names the service and a client make or open; its walks run
# in namespaces of their own.
qvx_relay_test(qvx_relay_fixed_names_test TIMEOUT 300)
if(TARGET qvx_relay_fixed_names_test)
  kx_compiled_paths(qvx_relay_fixed_names_test KX_PROJECT_SOURCE_DIR ${PROJECT_SOURCE_DIR})
endif()
# A service that lost its lock for a while takes it back. Names of its own
# (the tests' prefix), so it runs beside the others.
qvx_relay_test(qvx_relay_lock_retake_test)
# A stopped service whose client's task outlives the stop's bound.
qvx_relay_test(qvx_relay_stop_bound_test)
# A service started while another stops waits for it; beside one that runs
# on, it is refused. Names of the tests' prefix.
qvx_relay_test(qvx_relay_restart_test)
# The lock and names against plain holders and other services, the ids of
# a client across them, and forms swapped under a fast monitor; and stops in
# lanes of names of their own. Names of the tests' prefix.
qvx_relay_test(qvx_relay_lock_holders_test)
qvx_relay_test(qvx_relay_stop_lanes_test)
# A service and its clients through their states, each case with its own
# prefixed names; the reused pid's case in namespaces of its own.
qvx_relay_test(qvx_relay_session_lifecycle_test)
# A client that forks, and clients in pid namespaces of their own.
qvx_relay_test(qvx_relay_identity_test)
qvx_relay_test(qvx_relay_forked_child_task_test TIMEOUT 300)
# A forked client's own task against the window between the take of its
# answer and its delivery, which a test build widens.
qvx_relay_test(qvx_relay_fork_owner_test)
# Each lock of the table a forked child can reach, held by a parent's thread
# at the fork; and children forked beside busy threads on every backend.
qvx_relay_test(qvx_relay_fork_locks_test TIMEOUT 300)
qvx_relay_test(qvx_relay_fork_storm_test TIMEOUT 600)
# Clients of a pid namespace of their own leave no queue names; in
# namespaces of its own.
qvx_relay_test(qvx_relay_namespaced_names_test TIMEOUT 300)
# Pid 1 of pid namespaces of their own, a hundred at once; in namespaces of
# its own.
qvx_relay_test(qvx_relay_pid_one_clients_test TIMEOUT 600)
# A client of another user, and the sessions one user may hold.
qvx_relay_test(qvx_relay_session_limits_test)
# Peers of the socket that keep to no client's ways, each row printing what it saw.
qvx_relay_test(qvx_relay_hostile_peer_test TIMEOUT 300)
# Each relay thread's locks, allocations and clock reads a task, counted by
# the benchmarks' own counting functions, which the program defines.
qvx_relay_test(qvx_relay_step_counts_test)
if(TARGET qvx_relay_step_counts_test)
  target_sources(qvx_relay_step_counts_test PRIVATE ${PROJECT_SOURCE_DIR}/bench/step_counters.cpp)
  # It defines the C library's lock, allocation and clock functions: a unit of its own.
  set_source_files_properties(${PROJECT_SOURCE_DIR}/bench/step_counters.cpp TARGET_DIRECTORY qvx_relay_step_counts_test
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_include_directories(qvx_relay_step_counts_test PRIVATE ${PROJECT_SOURCE_DIR}/bench)
  target_link_libraries(qvx_relay_step_counts_test PRIVATE ${CMAKE_DL_LIBS})
endif()
