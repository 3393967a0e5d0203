#pragma once

// Float anchor-based detection post-processing, for direct callers.

#include <array>
#include <cstdint>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::korvane {

// fins: per branch f32 [N, CH, H, W], channels 0-3 the box deltas and 4 on
// the class scores; anchors: per branch f32 [N, 4, H, W], one (x1, y1, x2,
// y2) box per position. Per batch item it appends a [K, 4] box tensor and K
// scores and class ids, best first, after class-agnostic suppression. A topK
// beyond the position count takes every position.
KXTL_EXPORT LogicalResult DetectionPostProcessFloat(std::vector<Tensor> &outBoxes,
                                                    std::vector<std::vector<float>> &outScores,
                                                    std::vector<std::vector<std::int64_t>> &outClasses,
                                                    const std::vector<Tensor> &fins, const std::vector<Tensor> &anchors,
                                                    const std::vector<std::int64_t> &clsOffsets, float scoreThreshold,
                                                    float iouThreshold, std::uint64_t topK, std::uint64_t keepTopK);

} // namespace kxtl::korvane
