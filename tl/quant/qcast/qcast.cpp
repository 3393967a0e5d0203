/*
 * Turns f16 or f32 tensors into si8, si16 or si32 by scaling, adding the zero point, rounding and
 * clamping. Qcast goes through callBesideOutputs to qcastApart, which checks the operands, gathers
 * them in a CastCall and dispatches on both element types. Quantize is Qcast with the reciprocal
 * path fixed. The log functions print the intermediate values that the loops in the header kept in
 * QuantizedSteps, so a trace shows what was computed and recomputes none of those steps.
 */
#include <spdlog/spdlog.h>

#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"
#include "qcast_rows.h"

namespace kxtl::quant {

void logQuantizeCastElement(RoundingKind kind, const std::string &coord, float xf, double scale, long zero,
                            const QuantizedSteps &steps, long upper, long lower) {
  if (kind == RoundingKind::Floor) {
    spdlog::info("res[{}] {} = fin[{}] {} / scale {} + zero {})", coord, steps.res, coord, xf, scale, zero);
    spdlog::info("res[{}] {} = floor)", coord, steps.rounded);
  } else {
    // The reciprocal is printed in double precision, while the element was multiplied by its float
    // value, so for scale 3 the trace shows more digits than the arithmetic used.
    spdlog::info("res[{}] {} = fin[{}] {} * scaleDivFactor {} + zero {})", coord, steps.res, coord, xf, 1.0 / scale,
                 zero);
    spdlog::info("res[{}] {} = nearbyintf", coord, steps.rounded);
  }
  // wide is the rounded value as a 64-bit integer before the clamp: with an upper bound of 127, a
  // wide of 300 is stored as 127.
  spdlog::info("fout{} {} = clamp(res[{}] {}, maxThresh {}, minThresh {})", coord, steps.stored, coord, steps.wide,
               upper, lower);
}

void logQuantizeCastRank0(RoundingKind kind, float xf, double scale, long zero, const QuantizedSteps &steps,
                          long upper, long lower) {
  if (kind == RoundingKind::Floor)
    spdlog::info("fout(0-rank) {} = quantize(fin(0-rank) {},  scale {}, zero {})", steps.res, xf,
                 static_cast<float>(scale), zero);
  else
    spdlog::info("res(0-rank) {} = quantize(fin(0-rank) {},  scaleDivFactor {}, zero {})", steps.res, xf,
                 static_cast<float>(1.0 / scale), zero);
  // The lower bound is printed first here, the reverse of the element line above, so the argument
  // order differs as well.
  spdlog::info("fout {} = clamp-(fin(0-rank) res{}, minThresh {}, maxThresh {})", steps.stored, steps.rounded, lower,
               upper);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult qcastApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &, bool,
                                long, bool, bool);

LogicalResult Qcast(Tensor &fout, const Tensor &fin, const std::vector<double> &scales, const std::vector<long> &zeros,
                    bool perAxis, long axis, bool narrowRange, bool useScaleDivFactor) {
  return callBesideOutputs<InputReading::elements>(&qcastApart, fout, fin, scales, zeros, perAxis, axis, narrowRange,
                                                   useScaleDivFactor);
}

static LogicalResult qcastApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeros, bool perAxis, long axis, bool narrowRange,
                                bool useScaleDivFactor) {
  QuantCallPlan plan;
  // A failed check returns before fout is written, and an empty tensor returns the checks'
  // success. The rank-0 path relies on this, as it reads scales[0] and zeros[0] directly.
  if (LogicalResult checked =
          checkQcastOperands(fout, fin, scales, zeros, perAxis, axis, plan, StorageCheck::asked);
      checked.failed() || plan.empty)
    return checked;
  const std::vector<long> tracePoint = readTracePoint();
  const CastCall call{fout, fin, scales, zeros, plan.scope, plan.axis, tracePoint};
  dispatchType(QuantIntTypes{}, fout.type, [&](auto out) {
    dispatchType(QuantFloatTypes{}, fin.type, [&](auto in) {
      // The two flags become template parameters. useScaleDivFactor picks Nearest over Floor: x =
      // 1.25, scale 0.5 and zero 2 give 4.5, which Nearest rounds to 4 and Floor to 5. narrowRange
      // changes only the lower bound.
      qcastDispatch<decltype(in), decltype(out)>(call, narrowRange, useScaleDivFactor);
    });
  });
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult quantizeApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                   bool, long, bool);

LogicalResult Quantize(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                       const std::vector<long> &zeros, bool perAxis, long axis, bool narrowRange) {
  return callBesideOutputs<InputReading::elements>(&quantizeApart, fout, fin, scales, zeros, perAxis, axis,
                                                   narrowRange);
}

static LogicalResult quantizeApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                   const std::vector<long> &zeros, bool perAxis, long axis, bool narrowRange) {
  // The final true selects multiplication by the float reciprocal as well as ties to even, so
  // results can differ from the dividing path in more than the ties.
  return Qcast(fout, fin, scales, zeros, perAxis, axis, narrowRange, true);
}

} // namespace kxtl::quant
