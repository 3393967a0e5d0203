/*
 * Turns quantized integers into floating-point values, one scale and zero point per tensor or per
 * slice of an axis. The exported function forwards to a static kernel, which checks its operands,
 * fills a plan and picks the arithmetic path once for the whole call. Two nested type dispatches
 * then choose the loop instance for the input and output types.
 */
#include "dequantize_v2_rows.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "quant_kernel.h"

namespace kxtl::quant {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dequantizeV2Apart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                       bool, long, const std::string &);

LogicalResult DequantizeV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                           const std::vector<long> &zeroPoints, bool perAxis, long axis, const std::string &dtype) {
  return callBesideOutputs<InputReading::elements>(&dequantizeV2Apart, fout, fin, scales, zeroPoints, perAxis, axis,
                                                   dtype);
}

static LogicalResult dequantizeV2Apart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                       const std::vector<long> &zeroPoints, bool perAxis, long axis,
                                       const std::string &dtype) {
  QuantCallPlan plan;
  // An empty plan returns the successful check result, so zero-size tensors never reach the loops.
  if (LogicalResult checked = checkDequantizeV2Operands(fout, fin, scales, zeroPoints, perAxis, axis, dtype, plan,
                                                        StorageCheck::asked);
      checked.failed() || plan.empty)
    return checked;
  // Both conditions must hold: a four-byte output takes the single path even when its scales would
  // fit.
  const bool useF16 = fout.getElementByteWidth() == 2 && scalesFitF16Dequant(scales, fin.type);
  const DequantizeCall call{fout, fin, scales, zeroPoints, plan.scope, plan.axis, useF16};
  dispatchType(QuantIntTypes{}, fin.type, [&](auto in) {
    dispatchType(QuantFloatTypes{}, fout.type, [&](auto out) { dequantizeV2Loop<decltype(in), decltype(out)>(call); });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
