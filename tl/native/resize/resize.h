#pragma once

#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/half.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

// Resize kernels: channel-last images resized by an offset and a step per
// spatial axis, and fixed-point crop-and-resize of regions of NV12 and Y
// images. A refused call writes nothing to fout.
namespace kxtl::native {

// fout[.., h, w, c] samples fin at (h * step[0] + offset[0], w * step[1] +
// offset[1]); outside the image the border is clamped (clampToBorder) or
// padValue. f32 and f16; fin of fout's element type and batch extents.
KXTL_EXPORT LogicalResult Resize2dNearestNHWC(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                              const std::vector<double> &step, bool clampToBorder, double padValue,
                                              const std::vector<double> &ratio, const std::vector<long> &size);
KXTL_EXPORT LogicalResult Resize2dBilinearNHWC(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                               const std::vector<double> &step, bool clampToBorder, double padValue,
                                               const std::vector<double> &ratio, const std::vector<long> &size);
// Cubic convolution weights with coefficient cubicCoeff.
KXTL_EXPORT LogicalResult Resize2dBicubicNHWC(Tensor &fout, const Tensor &fin, const std::vector<double> &offset,
                                              const std::vector<double> &step, bool clampToBorder, double padValue,
                                              double cubicCoeff, const std::vector<double> &ratio,
                                              const std::vector<long> &size);

// One region of roi ([outer, 4]: left, top, right, bottom, inclusive) per
// outer coordinate of fout ([outer, outH, outW, 3]), cropped out of the NV12
// image (y [outer, H, W, 1], uv [outer, rows, columns, 2]) and resized with
// 16.16 fixed-point positions. mode "bilinear" or "nearest"; padMode
// "constant" pads with padValue {y, uv}, anything else clamps to the region.
KXTL_EXPORT LogicalResult RoiResizeNV12(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                        const std::vector<long> &padValue, const std::string &mode,
                                        const std::string &padMode, const std::vector<long> &size);
// The same for a ui16 luma plane brought to fout's precision (si16, ui16,
// si8, ui8) by the shift and offset that yBitWidth gives.
KXTL_EXPORT LogicalResult RoiResizeNV12MixedPrecision(Tensor &fout, const Tensor &y, const Tensor &uv,
                                                      const Tensor &roi, long yBitWidth,
                                                      const std::vector<long> &padValue, const std::string &mode,
                                                      const std::string &padMode, const std::vector<long> &size);
// The same for a single 8-bit luma plane into one output channel.
KXTL_EXPORT LogicalResult RoiResizeY(Tensor &fout, const Tensor &y, const Tensor &roi,
                                     const std::vector<long> &padValue, const std::string &mode,
                                     const std::string &padMode, const std::vector<long> &size);

// A new dense tensor of the shape, every element the value; f32 or f16. When
// its storage cannot be allocated the failure is logged and the tensor comes
// back without storage (hasData() false).
template <ElementType E>
struct FilledElement;
template <>
struct FilledElement<ElementType::f32> {
  using type = float;
};
template <>
struct FilledElement<ElementType::f16> {
  using type = half;
};
template <ElementType E>
KXTL_EXPORT Tensor filledTensor(ude::ArrayRef<long> shape, typename FilledElement<E>::type value);

extern template KXTL_EXPORT Tensor filledTensor<ElementType::f32>(ude::ArrayRef<long> shape, float value);
extern template KXTL_EXPORT Tensor filledTensor<ElementType::f16>(ude::ArrayRef<long> shape, half value);

} // namespace kxtl::native
