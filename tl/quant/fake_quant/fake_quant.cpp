/*
 * Fake-quantizes a float tensor over an integer grid, with the operand checks and the element
 * loops kept in headers. The exported function forwards to a static kernel, which fills a plan,
 * gathers the call's settings in one record and starts the driver for the input and grid types.
 * The log functions ahead of it fix the wording of the trace lines.
 */
#include <spdlog/spdlog.h>

#include "fake_quant_checks.h"
#include "fake_quant_rows.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {

// The one coordinate string fills both brackets, since result and input sit at the same position.
void logFakeQuantScaled(const std::string &coord, float res, float x, double scaleDivFactor, long zero) {
  spdlog::info("res[{}] {} = fin[{}] {} // scaleDivFactor {} + zero {})", coord, res, coord, x, scaleDivFactor, zero);
}
// Differs from the line above in printing the scale itself instead of scaleDivFactor.
void logFakeQuantFloored(const std::string &coord, float res, float x, double scale, long zero) {
  spdlog::info("res[{}] {} = fin[{}] {} // scale {} + zero {})", coord, res, coord, x, scale, zero);
}
void logFakeQuantStored(float stored, float clamped, double scale, long zero) {
  spdlog::info("fout {} = fake_quantize(res {},  scale {}, zero {})", stored, clamped, scale, zero);
}
// The rank 0 forms take no coordinate, as a scalar has none to print.
void logFakeQuantRank0Rounded(float q, float x, float factor, long zero) {
  spdlog::info("fout(0-rank) {} = quantize(fin(0-rank) {},  scaleDivFactor {}, zero {})", q, x, factor, zero);
}
void logFakeQuantRank0Stored(float stored, float clamped, double scale, long zero) {
  spdlog::info("fout(0-rank) {} = fake_quantize(fin(0-rank) res {},  scale {}, zero {})", stored, clamped, scale,
               zero);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult fakeQuantApart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                    bool, long, bool, long, bool, bool);

LogicalResult FakeQuant(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                        const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis, long axis,
                        bool narrowRange, bool useScaleDivFactor) {
  return callBesideOutputs<InputReading::elements>(&fakeQuantApart, fout, fin, scales, zeros, isSigned, bitWidth,
                                                   perAxis, axis, narrowRange, useScaleDivFactor);
}

static LogicalResult fakeQuantApart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                    const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis,
                                    long axis, bool narrowRange, bool useScaleDivFactor) {
  FakeQuantPlan plan;
  // The plan must be filled before its scope, axis and grid are read below. An empty plan returns
  // the successful check, so no loop runs.
  if (LogicalResult checked = checkFakeQuantOperands(FakeQuantVersion::v1, fout, fin, scales, zeros, isSigned,
                                                     bitWidth, perAxis, axis, {}, plan);
      checked.failed() || plan.empty)
    return checked;
  // Read once per call, so one trace point holds for all its elements.
  const std::vector<long> tracePoint = readTracePoint();
  // The two flags become enum values here: useScaleDivFactor chooses rounding to nearest over
  // floor, and narrowRange the narrow clamp.
  const FakeQuantCall call{fout,
                           fin,
                           scales,
                           zeros,
                           plan.scope,
                           plan.axis,
                           narrowRange ? ClampRange::Narrow : ClampRange::Full,
                           useScaleDivFactor ? RoundingKind::Nearest : RoundingKind::Floor,
                           tracePoint};
  // The generic lambdas use their arguments only for their types, which turns the runtime grid and
  // input types into template arguments of the driver.
  dispatchType(QuantIntTypes{}, plan.grid, [&](auto grid) {
    dispatchType(QuantFloatTypes{}, fin.type, [&](auto in) { fakeQuantDriver<decltype(in), decltype(grid)>(call); });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
