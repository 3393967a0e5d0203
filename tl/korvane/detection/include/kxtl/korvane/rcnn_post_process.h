#pragma once

// The last stage of a two-stage detector: class choice by softmax, box
// decoding, class-wise suppression, written in fixed point and in float.

#include <cstdint>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::korvane {

// bbox: si16 [1, box_num, 6] in quarter pixels; score: f32 [box_num, 1, 1,
// num_class + 1], class 0 the background; delta: f32 [box_num, 1, 1,
// 4 * (num_class + 1)]. Both outputs get [1, top_n, 6], or [1, -box_num, 6]
// for top_n -1, which the kernel trims to the boxes kept.
KXTL_EXPORT LogicalResult RcnnPostProcessConfig(Tensor &fout_fixed, Tensor &fout_float, const Tensor &bbox, const Tensor &score,
                                    const Tensor &delta, long image_h, long image_w, float nms_threshold,
                                    float score_threshold, long num_class, long top_n,
                                    const std::vector<float> &bbox_delta_mean,
                                    const std::vector<float> &bbox_delta_std, bool image_size_fixed);
KXTL_EXPORT LogicalResult RcnnPostProcess(Tensor &fout_fixed, Tensor &fout_float, const Tensor &bbox, const Tensor &score,
                              const Tensor &delta, long image_h, long image_w, float nms_threshold,
                              float score_threshold, long num_class, long top_n,
                              const std::vector<float> &bbox_delta_mean, const std::vector<float> &bbox_delta_std,
                              bool image_size_fixed);

} // namespace kxtl::korvane
