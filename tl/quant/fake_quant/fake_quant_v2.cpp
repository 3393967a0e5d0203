#include "fake_quant_checks.h"
#include "fake_quant_v2_rows.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {

LogicalResult FakeQuantV2(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                          const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis, long axis,
                          bool narrowRange, const std::string &dtype) {
  FakeQuantPlan plan;
  if (LogicalResult checked = checkFakeQuantOperands(FakeQuantVersion::v2, fout, fin, scales, zeroPoints, isSigned,
                                                     bitWidth, perAxis, axis, dtype, plan);
      checked.failed() || plan.empty)
    return checked;
  FakeQuantV2Path path;
  path.quantize = chooseQuantizePath(scales, plan.grid, fin.type);
  path.f16Dequantize = fout.type == ElementType::f16 && scalesFitF16Dequant(scales, plan.grid);
  const FakeQuantV2Call call{fout, fin, scales, zeroPoints, plan.scope, plan.axis, narrowRange, path};
  dispatchType(QuantIntTypes{}, plan.grid, [&](auto quant) {
    dispatchType(QuantFloatTypes{}, fin.type, [&](auto in) {
      dispatchType(QuantFloatTypes{}, fout.type,
                   [&](auto out) { fakeQuantV2Driver<decltype(in), decltype(out), decltype(quant)>(call); });
    });
  });
  return LogicalResult::success();
}

} // namespace kxtl::quant
