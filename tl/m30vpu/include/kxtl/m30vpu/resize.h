#pragma once
// The vector unit's resize of channel-last images, and the helpers its warp
// shares with it: source coordinates, normalised-coordinate mappings, the
// constant tensors that stand for neighbours outside the image, and the
// four-corner blend. Unit f32 values travel as their 32-bit patterns and are
// computed through the software floating point only.

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

// Called directly, every function here that a library registers answers an
// output that meets an input's bytes as its record does: with the result of
// separate buffers, or with the record's refusal and its message.
namespace kxtl::m30vpu {

// fout [N..., Hout, Wout, C] samples fin [N..., H, W, C] (si16, ui16 or f16,
// any pair) at (offset[0] + h * step[0], offset[1] + w * step[1]). mode is
// "bilinear" or "nearest"; neighbours outside fin are clamped to its border
// (clampToEdge) or take padValue. flushSubnormalOutput is the flag of the
// final narrowing to f16. A refused call writes nothing.
KXTL_EXPORT LogicalResult Resize2d(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                   const std::vector<double> &step, const std::string &mode, bool clampToEdge,
                                   std::int64_t padValue, const std::vector<long> &size, bool flushSubnormalOutput);
// fout gets fin's rank and element type and fin's shape with Hout, Wout from
// size.
KXTL_EXPORT LogicalResult Resize2dConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                         const std::vector<double> &step, const std::string &mode, bool clampToEdge,
                                         std::int64_t padValue, const std::vector<long> &size,
                                         bool flushSubnormalOutput);

// The trace state of one call: the call's own copy of the trace point and
// whether the element being computed is that point.
struct TracePointMatch {
  ude::ArrayRef<long> point;
  bool matched = false;
};

// start + float(index) * step.
KXTL_EXPORT std::uint32_t resizeSourceCoord(std::uint32_t start, std::uint32_t step, std::int32_t index);
// ((g + 1) * 0.5) * n - 0.5: -1 maps to -0.5, +1 to n - 0.5.
KXTL_EXPORT std::uint32_t unnormalizeCoord(std::uint32_t g, std::int32_t n);
// ((g + 1) * 0.5) * (n - 1): -1 maps to 0, +1 to n - 1.
KXTL_EXPORT std::uint32_t unnormalizeCoordAlignCorners(std::uint32_t g, std::int32_t n);

// A new packed tensor of the shape on storage of its own, every element the
// low 16 bits of value (for half, the f16 pattern). Instances: half,
// std::int16_t, std::uint16_t. An empty shape holds one element; a shape
// with a size below 1 comes back unfilled.
template <typename T>
KXTL_EXPORT Tensor createFilledTensor(ude::ArrayRef<long> shape, std::int32_t value);
extern template KXTL_EXPORT Tensor createFilledTensor<half>(ude::ArrayRef<long> shape, std::int32_t value);
extern template KXTL_EXPORT Tensor createFilledTensor<std::int16_t>(ude::ArrayRef<long> shape, std::int32_t value);
extern template KXTL_EXPORT Tensor createFilledTensor<std::uint16_t>(ude::ArrayRef<long> shape, std::int32_t value);

// ((tl * coefTL + tr * coefTR) + bl * coefBL) + br * coefBR, rounded after
// every operation; while trace.matched, the products and the sum go to the
// default logger.
KXTL_EXPORT std::uint32_t bilinearInterpolate(std::uint32_t tl, std::uint32_t tr, std::uint32_t bl, std::uint32_t br,
                                              std::uint32_t coefTL, std::uint32_t coefTR, std::uint32_t coefBL,
                                              std::uint32_t coefBR, const TracePointMatch &trace);

} // namespace kxtl::m30vpu
