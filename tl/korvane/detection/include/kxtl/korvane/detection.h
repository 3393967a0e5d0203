#pragma once

#include <cstdint>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::korvane {

// Anchor-based detection over int8 branch tensors [..., H, W, n * (4 + K)]:
// rows of x1, y1, x2, y2, score, class in quarter pixels (si16).
KXTL_EXPORT LogicalResult DetectionPostProcessQuantizedConfig(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum);
KXTL_EXPORT LogicalResult DetectionPostProcessQuantized(
    Tensor &fout, const std::vector<Tensor> &inputs, const std::vector<std::int64_t> &anchors,
    const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, std::int64_t nmsThreshold,
    std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset, std::int64_t seed,
    const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides,
    const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum);

#define KXTL_KORVANE_DPP_ATTRIBUTES                                                                          \
  const std::vector<std::int64_t> &anchors, const std::vector<std::int64_t> &anchorNums, std::int64_t scoreThreshold, \
      std::int64_t nmsThreshold, std::int64_t nmsMargin, const std::vector<std::int64_t> &classIdxOffset,          \
      std::int64_t seed, const std::vector<std::int64_t> &clipToImage, const std::vector<std::int64_t> &imageStrides, \
      const std::vector<std::int64_t> &imageSize, std::int64_t deltaShift, std::int64_t maxBoxNum

// The same kernel with its branch tensors one by one.
KXTL_EXPORT LogicalResult DppQuantized1Config(Tensor &fout, const Tensor &b0, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized1(Tensor &fout, const Tensor &b0, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized2Config(Tensor &fout, const Tensor &b0, const Tensor &b1, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized2(Tensor &fout, const Tensor &b0, const Tensor &b1, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized3Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized3(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized4Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized4(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized5Config(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, const Tensor &b4, KXTL_KORVANE_DPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult DppQuantized5(Tensor &fout, const Tensor &b0, const Tensor &b1, const Tensor &b2, const Tensor &b3, const Tensor &b4, KXTL_KORVANE_DPP_ATTRIBUTES);

} // namespace kxtl::korvane

#include "kxtl/korvane/fixed_arity_forms.h"

namespace kxtl::korvane {

// Anchor-based detection behind the hardware filter stage: each branch is
// the packed filter output of one feature level (si8, byte offset 0).
// filterParams: scoreThreshold, nmsThreshold, nmsMargin, seed, deltaShift,
// dataOffset (0 selects 16-byte alignment, else 64), maxBoxNum, inputRank.
#define KXTL_KORVANE_FPP_ATTRIBUTES                                                                               \
  const std::vector<std::int64_t> &anchors, const std::vector<std::int64_t> &anchorNums,                         \
      const std::vector<std::int64_t> &classIdxOffset, const std::vector<std::int64_t> &clipToImage,            \
      const std::vector<std::int64_t> &imageStrides, const std::vector<std::int64_t> &imageSize,                \
      const std::vector<std::int64_t> &channelNums, const std::vector<std::int64_t> &filterParams

KXTL_EXPORT LogicalResult FilterPostProcessConfig(Tensor &fout, const std::vector<Tensor> &inputs, KXTL_KORVANE_FPP_ATTRIBUTES);
KXTL_EXPORT LogicalResult FilterPostProcess(Tensor &fout, const std::vector<Tensor> &inputs, KXTL_KORVANE_FPP_ATTRIBUTES);

// The same kernel with its branch tensors one by one: FPP1 to FPP5.
KXTL_KORVANE_FIXED_ARITY_DECLARATIONS(FPP, FPP)

// Unpacks the packed filter output (si8 or si16) into per-item max values,
// max indices, (h, w) coordinates and channel data; the config declares
// every output with a dynamic first dimension of at most maxItemNum, the
// kernel sets it to the item count.
KXTL_EXPORT LogicalResult FilterCopyConfig(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data,
                               const Tensor &filterOutput, const std::int64_t &channelNum,
                               const std::int64_t &dataOffset, std::int64_t alignment, std::int64_t maxItemNum);
KXTL_EXPORT LogicalResult FilterCopy(Tensor &maxValue, Tensor &maxIndex, Tensor &coord, Tensor &data, const Tensor &filterOutput,
                         const std::int64_t &channelNum, const std::int64_t &dataOffset, std::int64_t alignment,
                         std::int64_t maxItemNum);

} // namespace kxtl::korvane
