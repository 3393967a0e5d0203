/*
 * Turns si8, si16 or si32 tensors into f16 or f32 by (q - zero point) * scale. Dcast hands its
 * operands through callBesideOutputs to dcastApart, which checks them, copies the trace point and
 * picks the loop instance for the two element types. Dequantize ends in Dcast, so both give the
 * same values. The log functions are called from the loops in the header, for traced elements.
 */
#include <spdlog/spdlog.h>

#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "qcast_rows.h"

namespace kxtl::quant {

void logDequantizeCastElement(const std::string &coord, float stored, long q, double scale, long zero) {
  spdlog::info("fout{} {} = dequantize(fin[{}] {},  scale {}, zero {})", coord, stored, coord, q, scale, zero);
}

void logDequantizeCastRank0(float stored, long q, double scale, long zero) {
  spdlog::info("fout(0-rank) {} = dequantize(fin(0-rank) {},  scale {}, zero {})", stored, q, scale, zero);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dcastApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool,
                                long);

LogicalResult Dcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales, const std::vector<long> &zeros,
                    bool perAxis, long axis) {
  return callBesideOutputs<InputReading::elements>(&dcastApart, fout, fin, scales, zeros, perAxis, axis);
}

static LogicalResult dcastApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeros, bool perAxis, long axis) {
  QuantCallPlan plan;
  // The checks come first because the loops index scales and zeros without testing their sizes. An
  // empty tensor leaves here too, with the success the checks returned.
  if (LogicalResult checked =
          checkDcastOperands(fout, fin, scales, zeros, perAxis, axis, plan, StorageCheck::asked);
      checked.failed() || plan.empty)
    return checked;
  // CastCall keeps references, so this copy has to live until the dispatch has returned.
  const std::vector<long> tracePoint = readTracePoint();
  const CastCall call{fout, fin, scales, zeros, plan.scope, plan.axis, tracePoint};
  // The lambda arguments serve only for their types. The header declares the instances extern, so
  // each pair listed there needs its explicit instantiation in a source file.
  dispatchType(QuantIntTypes{}, fin.type, [&](auto in) {
    dispatchType(QuantFloatTypes{}, fout.type, [&](auto out) { dcastDispatch<decltype(in), decltype(out)>(call); });
  });
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult dequantizeApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                     bool, long);

LogicalResult Dequantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                         const std::vector<long> &zeros, bool perAxis, long axis) {
  return callBesideOutputs<InputReading::elements>(&dequantizeApart, fout, fin, scales, zeros, perAxis, axis);
}

static LogicalResult dequantizeApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                     const std::vector<long> &zeros, bool perAxis, long axis) {
  // This passes through callBesideOutputs a second time, now with operands already apart.
  return Dcast(fout, fin, scales, zeros, perAxis, axis);
}

} // namespace kxtl::quant
