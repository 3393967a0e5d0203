// The region resizes' entries: the mode string picks the closure.
#include "resize/roi_closures.h"

namespace kxtl::native {

using roi::roiResizeNV12Impl;
using roi::roiResizeNV12MixedPrecisionImpl;
using roi::roiResizeYImpl;

LogicalResult RoiResizeNV12(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                            const std::vector<long> &padValue, const std::string &mode, const std::string &padMode,
                            const std::vector<long> &) {
  const std::vector<Tensor> tensors = {y, uv, roi};
  if (mode == "bilinear")
    return roiResizeNV12Impl<false>(fout, tensors, padValue, padMode);
  if (mode == "nearest")
    return roiResizeNV12Impl<true>(fout, tensors, padValue, padMode);
  return roi::unknownMode();
}

LogicalResult RoiResizeNV12MixedPrecision(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                          long yBitWidth, const std::vector<long> &padValue, const std::string &mode,
                                          const std::string &padMode, const std::vector<long> &) {
  const std::vector<Tensor> tensors = {y, uv, roi};
  if (mode == "bilinear")
    return roiResizeNV12MixedPrecisionImpl<false>(fout, tensors, yBitWidth, padValue, padMode);
  if (mode == "nearest")
    return roiResizeNV12MixedPrecisionImpl<true>(fout, tensors, yBitWidth, padValue, padMode);
  return roi::unknownMode();
}

LogicalResult RoiResizeY(Tensor &fout, const Tensor &y, const Tensor &roi, const std::vector<long> &padValue,
                         const std::string &mode, const std::string &padMode, const std::vector<long> &) {
  if (mode == "bilinear")
    return roiResizeYImpl<false>(fout, y, roi, padValue, padMode);
  if (mode == "nearest")
    return roiResizeYImpl<true>(fout, y, roi, padValue, padMode);
  return roi::unknownMode();
}

} // namespace kxtl::native
