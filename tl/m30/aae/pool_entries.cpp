// The current unit's pooling entries: the average pooling is the older
// unit's; max pooling goes to the older unit for integers and to the f16
// model for half-precision data.
#include <cstdint>

#include "kxtl/element_type.h"
#include "kxtl/m25/dsu.h"
#include "kxtl/m30/aae.h"
#include "kxtl/operand_separation.h"
#include "max_pool_half.h"

namespace kxtl::m30::intrinsic {

LogicalResult AaeVaeAvgPoolAcc(Tensor &psum, const Tensor &fin, ude::ArrayRef<long> kernel, ude::ArrayRef<long> stride,
                               ude::ArrayRef<long> pad, long padValue, bool borderClamp) {
  return m25::intrinsic::DsuEltAvgPoolAcc(psum, fin, kernel, stride, pad, padValue, borderClamp);
}

LogicalResult AaeVaeAvgPoolPP(Tensor &fout, const Tensor &psum, long preRShift, long scale, long postRShift,
                              RoundMode roundMode, bool saturate) {
  return m25::intrinsic::DsuEltAvgPoolPP(fout, psum, preRShift, scale, postRShift, roundMode, saturate);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeVaeAvgPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                        const std::vector<long> &, long, bool, long, long, long, const std::string &,
                                        bool);

LogicalResult AaeVaeAvgPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                            const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                            bool borderClamp, long preRShift, long scale, long postRShift, const std::string &roundMode,
                            bool saturate) {
  return callBesideOutputs<InputReading::elements>(&aaeVaeAvgPoolApart, fout, fin, kernel, stride, pad, padValue,
                                                   borderClamp, preRShift, scale, postRShift, roundMode, saturate);
}

static LogicalResult aaeVaeAvgPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool borderClamp, long preRShift, long scale, long postRShift,
                                        const std::string &roundMode, bool saturate) {
  return m25::intrinsic::DsuEltAvgPool(fout, fin, kernel, stride, pad, padValue, borderClamp, preRShift, scale,
                                       postRShift, roundMode, saturate);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult aaeVaeMaxPoolApart(Tensor &, const Tensor &, const std::vector<long> &, const std::vector<long> &,
                                        const std::vector<long> &, long, bool);

LogicalResult AaeVaeMaxPool(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                            const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                            bool borderClamp) {
  return callBesideOutputs<InputReading::elements>(&aaeVaeMaxPoolApart, fout, fin, kernel, stride, pad, padValue,
                                                   borderClamp);
}

static LogicalResult aaeVaeMaxPoolApart(Tensor &fout, const Tensor &fin, const std::vector<long> &kernel,
                                        const std::vector<long> &stride, const std::vector<long> &pad, long padValue,
                                        bool borderClamp) {
  if (isIntegerType(fout.type)) {
    if (isIntegerType(fin.type))
      return m25::intrinsic::DsuEltMaxPool(fout, fin, kernel, stride, pad, padValue, borderClamp);
    return LogicalResult::failure("Both fin and fout should be f16");
  }
  if (fout.type == ElementType::f16 && fin.type == ElementType::f16)
    return aae::aaeMaxPoolHalf(fout, fin, kernel, stride, pad, static_cast<std::uint16_t>(padValue), borderClamp);
  return LogicalResult::failure("Both fin and fout should be f16");
}

} // namespace kxtl::m30::intrinsic
