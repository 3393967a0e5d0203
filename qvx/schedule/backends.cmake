# The asynchronous backend schedules (NMU, DSP, codec) and the asynchronous
# op bases they run.
target_sources(kxqvx PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/../op_manager/qvx_async_op.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmu_backend_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nmu_simple_backend_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dsp_backend_schedule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codec_backend_schedule.cpp)

if(KX_BUILD_TESTS)
  set(QVX_BACKEND_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../tests)
  foreach(name nmu nmu_simple dsp codec async_op_layout)
    kx_add_test(qvx_backend_${name}_test
      SOURCES ${QVX_BACKEND_TEST_DIR}/backend_${name}_test.cpp
      LIBS kxqvx kxmem vnlog_wrapper fmt::fmt)
    if(TARGET qvx_backend_${name}_test)
      target_include_directories(qvx_backend_${name}_test PRIVATE ${QVX_BACKEND_TEST_DIR} ${CMAKE_CURRENT_LIST_DIR}/..)
    endif()
  endforeach()
endif()
