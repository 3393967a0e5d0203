#pragma once

#include <cstdint>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl::korvane {

// Anchor-based detection over int8 branch tensors [..., H, W, n * (4 + K)]:
// rows of x1, y1, x2, y2, score, class in quarter pixels (si16).
LogicalResult DetectionPostProcessQuantizedConfig(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum);
LogicalResult DetectionPostProcessQuantized(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum);

} // namespace kxtl::korvane
