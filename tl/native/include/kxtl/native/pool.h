#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::native {

// Window poolings over channel-last tensors [batch..., spatial..., channels]
// with one to three spatial axes (the length of kernel). stride and
// dilation hold one entry per spatial axis; pad the front pads, optionally
// followed by the back pads, which only the configs in stencil_config.h
// read (as they do ceilMode) to shape fout. Taps outside fin are skipped.
// With a trace point set, every step of the named output element is logged.
//
// MaxPool: f32, f16, si16 or si8; each element starts at the type's lowest
// finite value and a tap replaces it unless it is strictly larger (so a NaN
// tap replaces it, and of equal values the later wins).
KXTL_EXPORT LogicalResult MaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                  const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, bool ceilMode);
// f32 or f16: the single-precision sum of the in-range taps divided by the
// whole window's size, whatever number of taps lies in range.
KXTL_EXPORT LogicalResult AvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                  const std::vector<long> &stride, const std::vector<long> &pad,
                                  const std::vector<long> &dilation, bool ceilMode);
// f32 or f16: powf(sum of powf(|v|, p), 1 / p) in single precision.
KXTL_EXPORT LogicalResult LpPoolChannelLast(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                            const std::vector<long> &stride, const std::vector<long> &pad,
                                            const std::vector<long> &dilation, float p, bool ceilMode);
// Max pooling that also stores, into the si64 indices of fout's shape, the
// row-major position of each maximum within fin's spatial extents (-1 where
// no tap is larger than the starting value). pad holds 2 x dim entries. Of
// equal values the first wins; a NaN never does.
KXTL_EXPORT LogicalResult MaxPoolWithIndicesChannelLast(Tensor &fout, Tensor &indices, const Tensor &fin,
                                                        const std::vector<long> &kernel,
                                                        const std::vector<long> &stride,
                                                        const std::vector<long> &pad,
                                                        const std::vector<long> &dilation, bool ceilMode);

// Undoes a channel-last max pooling: fout ([N, O..., C], si8, si16, f16 or
// f32) is zero but where an element of fin ([N, I..., C]) whose window
// (kernel, stride, pad: one entry per spatial axis) covers the position has
// an si64 index naming it, the flat row-major position in fout's spatial
// plane; of several, the last candidate in row-major order wins. Indices
// outside fout or outside their own window have no effect. outputShape is
// read only by the config; with a trace point set, every candidate of the
// named output element is logged.
KXTL_EXPORT LogicalResult MaxUnpoolChannelLast(Tensor &fout, const Tensor &fin, const Tensor &indices,
                                               const std::vector<long> &outputShape, const std::vector<long> &kernel,
                                               const std::vector<long> &stride, const std::vector<long> &pad);

// Bird-eye-view pooling: for each interval i, the cell ranks_bev[start] of
// fout ([..., C]) receives, per channel, the single-precision sum over the
// interval's points p of feat[ranks_feat[p] * C + k] * depth[ranks_depth[p]];
// every other element of fout becomes zero. depth, feat and fout share one of
// si8, si16, si32, si64, f16, f32 and f64; the five index tensors one of
// si8, si16, si32 and si64. Every index is checked before anything is
// written. bevFeatShape is read only by the config.
KXTL_EXPORT LogicalResult BevPoolV2(Tensor &fout, const Tensor &depth, const Tensor &feat, const Tensor &ranksDepth,
                                    const Tensor &ranksFeat, const Tensor &ranksBev, const Tensor &intervalStarts,
                                    const Tensor &intervalLengths, const std::vector<long> &bevFeatShape);

// Greedy per-class non-maximum suppression of boxes [B, N, 4] with scores
// [B, C, N] of the boxes' element type (si8, si16, si32, si64, f16 or f32).
// boxType is "xyxy", "yxyx" or "xywh". indices (si64, [R, 3]) receives one
// row [batch, class, box] per selected box and its dimension 0 becomes the
// number of rows; a selection that needs more than R rows fails.
KXTL_EXPORT LogicalResult NonMaxSuppression(Tensor &indices, const Tensor &boxes, const Tensor &scores,
                                            const std::string &boxType, float iouThreshold, float scoreThreshold,
                                            long maxOutputBoxesPerClass);

} // namespace kxtl::native
