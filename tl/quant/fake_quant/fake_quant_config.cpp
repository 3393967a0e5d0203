// The fake-quantize configs: fin's shape, fin's type (version 1) or the one
// dtype names (version 2), taken where the kernel's checks pass on it.
#include "fake_quant_checks.h"
#include "kxtl/quant/kernels.h"

namespace kxtl::quant {

// The two unnamed flags affect neither the output's shape and type nor a check, so they are not
// passed on.
LogicalResult FakeQuantConfig(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                              const std::vector<long> &zeros, bool isSigned, long bitWidth, bool perAxis, long axis,
                              bool, bool) {
  return configureChecked<FakeQuantPlan>(fout, fin, fin.type, [&](const Tensor &sized, FakeQuantPlan &plan) {
    // Version 1 takes fin's type for fout, so its same-type check compares fin.type with the type
    // handed over here.
    return checkFakeQuantOperands(FakeQuantVersion::v1, sized, fin, scales, zeros, isSigned, bitWidth, perAxis, axis,
                                  {}, plan, StorageCheck::left);
  });
}

LogicalResult FakeQuantV2Config(Tensor &fout, const Tensor &fin, const std::vector<double> &scales,
                                const std::vector<long> &zeroPoints, bool isSigned, long bitWidth, bool perAxis,
                                long axis, bool, const std::string &dtype) {
  const ElementType named = parseElementType(dtype);
  // A type that dtype names wins over fin's: f16 input with a dtype naming f32 gives f32 output. A
  // name that parses to no type falls back to fin's type, and the checks parse dtype the same way,
  // so both agree on which names count.
  const ElementType type = named != ElementType::invalid ? named : fin.type;
  return configureChecked<FakeQuantPlan>(fout, fin, type, [&](const Tensor &sized, FakeQuantPlan &plan) {
    return checkFakeQuantOperands(FakeQuantVersion::v2, sized, fin, scales, zeroPoints, isSigned, bitWidth, perAxis,
                                  axis, dtype, plan, StorageCheck::left);
  });
}

} // namespace kxtl::quant
