# Sources that the unity build compiles on their own: each defines a
# file-local name (a helper, constant or test fixture in an anonymous
# namespace) that another source of the same target defines as well.
# Folding such helpers into one shared place takes a file off this list.
function(kx_unity_apart target)
  if(NOT TARGET ${target})
    return()
  endif()
  list(TRANSFORM ARGN PREPEND ${PROJECT_SOURCE_DIR}/)
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
    PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# Sources compiled into two targets stay objects of their own in both, so
# that a program taking one from an archive does not get the other's batch
# with it, and its duplicate definitions.
foreach(target kxrt4_objects kxrt4_model kxrt4_model_testing kxrt4_loader_testing)
  kx_unity_apart(${target} rt4/src/foundation/checksum.cpp rt4/model/src/elf_reader.cpp
                 rt4/model/testing/elf_writer.cpp)
endforeach()

kx_unity_apart(kx_arm_rpc_objects
  dsp/src/engine.cpp)
kx_unity_apart(kx_dsp_op_framework
  dspop/src/op_init/threshold_init.cpp)
kx_unity_apart(kxqvx
  qvx/schedule/sync_process_backend_schedule.cpp
  qvx/schedule/task_schedule.cpp
  qvx/task/qvx_release_task.cpp)
kx_unity_apart(kxrt4_commands
  rt4/commands/src/command.cpp
  rt4/commands/src/nmu_task.cpp
  rt4/commands/src/nmu_task_builder.cpp)
kx_unity_apart(kxtl_internal
  tl/korvane/image/nv12.cpp
  tl/korvane/image/pyramid.cpp
  tl/m25/dsu/avg_pool.cpp
  tl/m25/dsu/warp.cpp
  tl/native/config/detection_config.cpp
  tl/native/config/gather_scatter_config.cpp
  tl/native/config/pooling_config.cpp
  tl/native/config/reduction_config.cpp
  tl/native/config/sampling_config.cpp
  tl/native/config/sequence_config.cpp
  tl/native/config/stencil_config.cpp
  tl/native/conv/deform_entry.cpp
  tl/native/gather/index_select.cpp
  tl/native/linear/linear.cpp
  tl/native/move/concat.cpp
  tl/native/move/flip_roll.cpp
  tl/native/move/kv_cache_update.cpp
  tl/native/move/mask_select.cpp
  tl/native/move/pad.cpp
  tl/native/move/slice.cpp
  tl/native/move/tile.cpp
  tl/native/move/views.cpp
  tl/native/pool/max_unpool.cpp
  tl/native/reduce/reduce_exponent.cpp
  tl/native/reduce/reduce_frame.cpp
  tl/native/reduce/reduce_sum.cpp
  tl/native/scatter/nd_scatter_instances_narrow.cpp
  tl/native/scatter/nd_scatter_instances_wide.cpp
  tl/native/scatter/point_pillar_pre_process.cpp
  tl/native/scatter/point_pillar_scatter.cpp
  tl/native/scatter/scatter_element_instances_narrow.cpp
  tl/native/scatter/scatter_element_instances_wide.cpp
  tl/native/scatter/scatter_element_v2_instances_si16.cpp
  tl/native/scatter/scatter_element_v2_instances_si32.cpp
  tl/native/scatter/scatter_element_v2_instances_si64.cpp
  tl/native/scatter/scatter_element_v2_instances_si8.cpp
  tl/native/scatter/scatter_mean_v2_instances_si16.cpp
  tl/native/scatter/scatter_mean_v2_instances_si32.cpp
  tl/native/scatter/scatter_mean_v2_instances_si64.cpp
  tl/native/scatter/scatter_mean_v2_instances_si8.cpp
  tl/native/sort/sort.cpp
  tl/native/sort/top_k.cpp
  tl/native/sort/top_k_rows.cpp
  tl/native/tarsk/src/tarsk_flt_f16.cpp
  tl/quant/block_quantize/fuse_dynamic_dequantize.cpp)
kx_unity_apart(kxvp
  vp/src/api/kx_vp_corner_harris.cpp
  vp/src/api/kx_vp_cvt_color.cpp
  vp/src/api/kx_vp_dilate.cpp
  vp/src/api/kx_vp_integral.cpp
  vp/src/api/kx_vp_map_wrap.cpp
  vp/src/api/kx_vp_pyramid.cpp
  vp/src/api/kx_vp_remap.cpp
  vp/src/api/kx_vp_sep_filter2d.cpp
  vp/src/api/kx_vp_sobel.cpp
  vp/src/api/kx_vp_stitch_lut.cpp
  vp/src/codec/codec_context.cpp
  vp/src/codec/codec_param.cpp
  vp/src/isp/isp_special_task.cpp
  vp/src/remap/gdc_backend.cpp
  vp/src/stitch/stitch_handler.cpp
  vp/src/stitch/stitch_op.cpp)
kx_unity_apart(rt4_jit_test
  rt4/jit/tests/roi_resize_test.cpp)
kx_unity_apart(rt4_model_test
  rt4/model/tests/node_test.cpp)
kx_unity_apart(tl_core
  tl/core/tests/element_type_test.cpp
  tl/core/tests/softfloat_test.cpp)
kx_unity_apart(tl_native_binary
  tl/native/binary/tests/sub_mul_test.cpp)
kx_unity_apart(tl_native_config
  tl/native/config/tests/gather_scatter_config_test.cpp
  tl/native/config/tests/reduction_config_test.cpp
  tl/native/config/tests/sequence_sampling_config_test.cpp
  tl/native/config/tests/stencil_config_test.cpp
  tl/native/config/tests/unary_config_test.cpp)
kx_unity_apart(tl_native_conv
  tl/native/conv/tests/transpose_messages_test.cpp)
kx_unity_apart(tl_native_matmul
  tl/native/matmul/tests/einsum_test.cpp
  tl/native/matmul/tests/matmul_test.cpp
  tl/native/matmul/tests/rope_test.cpp)
kx_unity_apart(tl_native_pool
  tl/native/pool/tests/max_pool_indices_test.cpp
  tl/native/pool/tests/max_pool_test.cpp)
kx_unity_apart(tl_native_reduce
  tl/native/reduce/tests/reduce_sum_test.cpp)
kx_unity_apart(tl_native_tarsk
  tl/native/tarsk/tests/tarsk_f16_element_test.cpp
  tl/native/tarsk/tests/tarsk_flt_f16_test.cpp)
kx_unity_apart(tl_native_unary
  tl/native/unary/tests/clamp_round_test.cpp
  tl/native/unary/tests/integer_test.cpp
  tl/native/unary/tests/logical_not_test.cpp
  tl/native/unary/tests/maths_test.cpp)
kx_unity_apart(tl_quant_block_quantize
  tl/quant/block_quantize/tests/fuse_dynamic_dequantize_test.cpp)
kx_unity_apart(tl_quant_fake_quant
  tl/quant/fake_quant/tests/fake_quant_v2_test.cpp
  tl/quant/fake_quant/tests/max_calibrate_test.cpp)
kx_unity_apart(tl_quant_qcast
  tl/quant/qcast/tests/qcast_test.cpp)
kx_unity_apart(vnlog_core
  log/src/sink/tmg_policy.cpp)
