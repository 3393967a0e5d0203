/*
 * Checks the operands of a call, gathers them with the chosen arithmetic path into one
 * QuantizeCall and hands that to the driver of its output and input element types. The exported
 * function enters through callBesideOutputs, so the body below works on operands already arranged
 * for it. A refused call and an empty one both return before the dispatch.
 */
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "quantize_v2_rows.h"

namespace kxtl::quant {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult quantizeV2Apart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                     bool, long, bool, std::string &);

LogicalResult QuantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                         const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                         std::string &dtype) {
  return callBesideOutputs<InputReading::elements>(&quantizeV2Apart, fout, fin, scales, zeroPoints, perAxis, axis,
                                                   narrowRange, dtype);
}

static LogicalResult quantizeV2Apart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeroPoints, bool perAxis, long axis, bool narrowRange,
                                     std::string &dtype) {
  QuantCallPlan plan;
  // When only plan.empty holds, checked is a success, so an empty call succeeds without reaching a
  // driver.
  if (LogicalResult checked = checkQuantizeV2Operands(fout, fin, scales, zeroPoints, perAxis, axis, dtype, plan,
                                                      StorageCheck::asked);
      checked.failed() || plan.empty)
    return checked;
  // The path is chosen once from the whole scale list, so one scale can decide the arithmetic of
  // every element.
  const QuantizeCall call{fout, fin, scales, zeroPoints, plan.scope, plan.axis, narrowRange,
                          chooseQuantizePath(scales, fout.type, fin.type)};
  dispatchType(QuantIntTypes{}, fout.type, [&](auto out) {
    dispatchType(QuantFloatTypes{}, fin.type, [&](auto in) { quantizeV2Driver<decltype(in), decltype(out)>(call); });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
