// The region resizes' entries: the mode string picks the closure.
#include "kxtl/operand_separation.h"
#include "resize/roi_closures.h"

namespace kxtl::native {

using roi::roiResizeNV12Impl;
using roi::roiResizeNV12MixedPrecisionImpl;
using roi::roiResizeYImpl;

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiResizeNV12Apart(Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                        const std::vector<long> &, const std::string &, const std::string &,
                                        const std::vector<long> &);

// p1 to p3 are y, uv and roi, p4 the pad values, p5 the mode and p6 the pad mode.
LogicalResult RoiResizeNV12(Tensor &p0, const Tensor &p1, const Tensor &p2, const Tensor &p3,
                            const std::vector<long> &p4, const std::string &p5, const std::string &p6,
                            const std::vector<long> &p7) {
  // Arguments go on by position, and the two strings share a type, so the compiler would not
  // notice a swap: a valid mode would then be refused as unknown.
  return callBesideOutputs<InputReading::elements>(&roiResizeNV12Apart, p0, p1, p2, p3, p4, p5, p6, p7);
}

// The last vector is unnamed because the result does not depend on it.
static LogicalResult roiResizeNV12Apart(Tensor &fout, const Tensor &y, const Tensor &uv, const Tensor &roi,
                                        const std::vector<long> &padValue, const std::string &mode,
                                        const std::string &padMode, const std::vector<long> &) {
  // The closure picks its operands out of this list by index, so the order is fixed.
  const std::vector<Tensor> tensors = {y, uv, roi};
  // The match is exact, so "Bilinear" is refused. The mode becomes a template flag here and is not
  // tested again for each pixel.
  if (mode == "bilinear")
    return roiResizeNV12Impl<false>(fout, tensors, padValue, padMode);
  if (mode == "nearest")
    return roiResizeNV12Impl<true>(fout, tensors, padValue, padMode);
  // Reached before the operand checks run, so a wrong mode is reported ahead of a wrong rank or
  // type.
  return roi::unknownMode();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiResizeNV12MixedPrecisionApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, long,
                                                      const std::vector<long> &, const std::string &,
                                                      const std::string &, const std::vector<long> &);

// p4 is the luma bit width, which puts the pad values and both strings one place later than in
// RoiResizeNV12.
LogicalResult RoiResizeNV12MixedPrecision(Tensor &p0, const Tensor &p1, const Tensor &p2, const Tensor &p3, long p4,
                                          const std::vector<long> &p5, const std::string &p6, const std::string &p7,
                                          const std::vector<long> &p8) {
  return callBesideOutputs<InputReading::elements>(&roiResizeNV12MixedPrecisionApart, p0, p1, p2, p3, p4, p5, p6, p7,
                                                   p8);
}

// The sign of yBitWidth says where the luma bits sit in the 16-bit sample: -10 means the top ten,
// 10 the low ten.
static LogicalResult roiResizeNV12MixedPrecisionApart(Tensor &fout, const Tensor &y, const Tensor &uv,
                                                      const Tensor &roi, long yBitWidth,
                                                      const std::vector<long> &padValue, const std::string &mode,
                                                      const std::string &padMode, const std::vector<long> &) {
  const std::vector<Tensor> tensors = {y, uv, roi};
  if (mode == "bilinear")
    return roiResizeNV12MixedPrecisionImpl<false>(fout, tensors, yBitWidth, padValue, padMode);
  // Nearest runs through the same blend, with weights snapped to 0 or 65536.
  if (mode == "nearest")
    return roiResizeNV12MixedPrecisionImpl<true>(fout, tensors, yBitWidth, padValue, padMode);
  return roi::unknownMode();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult roiResizeYApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                     const std::string &, const std::string &, const std::vector<long> &);

// There is no uv here, so p2 is the roi and the pad values follow as p3.
LogicalResult RoiResizeY(Tensor &p0, const Tensor &p1, const Tensor &p2, const std::vector<long> &p3,
                         const std::string &p4, const std::string &p5, const std::vector<long> &p6) {
  return callBesideOutputs<InputReading::elements>(&roiResizeYApart, p0, p1, p2, p3, p4, p5, p6);
}

// y and roi are passed on directly, as roiResizeYImpl takes no tensor list; padValue needs just
// one entry.
static LogicalResult roiResizeYApart(Tensor &fout, const Tensor &y, const Tensor &roi,
                                     const std::vector<long> &padValue, const std::string &mode,
                                     const std::string &padMode, const std::vector<long> &) {
  if (mode == "bilinear")
    return roiResizeYImpl<false>(fout, y, roi, padValue, padMode);
  if (mode == "nearest")
    return roiResizeYImpl<true>(fout, y, roi, padValue, padMode);
  return roi::unknownMode();
}

} // namespace kxtl::native
