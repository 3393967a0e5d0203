/*
 * Fake-quantizes a float tensor through an integer grid, where input and output may differ in
 * float type. The exported entry hands its arguments to a local function, which runs the shared
 * checks, picks the arithmetic paths once for the whole call, and turns three runtime types into
 * one driver instance. The checks must come first, since the plan they fill supplies the grid,
 * scope and axis used after them.
 */
#include "fake_quant_checks.h"
#include "fake_quant_v2_rows.h"
#include "kxtl/operand_separation.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult fakeQuantV2Apart(Tensor &, const Tensor &, const std::vector<double> &, const std::vector<long> &,
                                      bool, long, bool, long, bool, const std::string &);

LogicalResult FakeQuantV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis, long axis,
                          bool narrowRange, const std::string &dtype) {
  return callBesideOutputs<InputReading::elements>(&fakeQuantV2Apart, fout, fin, scales, zeroPoints, isSigned, bitWidth,
                                                   perAxis, axis, narrowRange, dtype);
}

static LogicalResult fakeQuantV2Apart(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                      const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis,
                                      long axis, bool narrowRange, const std::string &dtype) {
  FakeQuantPlan plan;
  // For an empty plan checked holds success, so one return serves both a refusal and a call with
  // nothing to compute.
  if (LogicalResult checked = checkFakeQuantOperands(FakeQuantVersion::v2, fout, fin, scales, zeroPoints, isSigned,
                                                     bitWidth, perAxis, axis, dtype, plan);
      checked.failed() || plan.empty)
    return checked;
  FakeQuantV2Path path;
  path.quantize = chooseQuantizePath(scales, plan.grid, fin.type);
  // All scales are judged together, so one flag holds for every channel of a per-axis call.
  path.f16Dequantize = fout.type == ElementType::f16 && scalesFitF16Dequant(scales, plan.grid);
  // The call keeps references to the tensors and vectors, so it must not outlive this function's
  // arguments.
  const FakeQuantV2Call call{fout, fin, scales, zeroPoints, plan.scope, plan.axis, narrowRange, path};
  // The lambdas use only the types of their arguments, not the values. An f16 input with f32
  // output on the si8 grid reaches fakeQuantV2Driver<half, float, signed char>.
  dispatchType(QuantIntTypes{}, plan.grid, [&](auto quant) {
    dispatchType(QuantFloatTypes{}, fin.type, [&](auto in) {
      dispatchType(QuantFloatTypes{}, fout.type,
                   [&](auto out) { fakeQuantV2Driver<decltype(in), decltype(out), decltype(quant)>(call); });
    });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
