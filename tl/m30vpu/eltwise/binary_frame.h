#pragma once
// The frame of the unit's binary kernels: the reference binary body (type
// and rank checks, operands that must cover fout and hold data, broadcast
// views, the rows of each type and kind with their traced twins and
// write-back) around the unit's element rules.

#include <string_view>

#include "binary/arithmetic.h"
#include "binary_rules.h"
#include "eltwise_common.h"
#include "kxtl/operand_separation.h"

namespace kxtl::m30vpu {

using native::ElementTypes;

// configureEltwise, then the kernel's checks that need no data on the
// output so sized (extents not known yet as 1, as they broadcast); a
// refusal names the kernel.
inline LogicalResult configureBinaryEltwise(std::string_view kernel, Tensor &fout, const Tensor (&fins)[2],
                                            LogicalResult (*kernelChecks)(const Tensor &, const Tensor &,
                                                                          const Tensor &, native::OperandData)) {
  Tensor sized = fout;
  if (LogicalResult refused = configureEltwise(kernel, sized, ude::ArrayRef<Tensor>(fins, 2)); refused.failed())
    return refused;
  if (LogicalResult refused = kernelChecks(native::dynamicExtentsAsOne(sized), native::dynamicExtentsAsOne(fins[0]),
                                           native::dynamicExtentsAsOne(fins[1]), native::OperandData::unchecked);
      refused.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", kernel, refused.message));
  native::setOutput(fout, sized.getShape().vec(), sized.type);
  return LogicalResult::success();
}

// Defines BinaryEltwise<op>, its body and its config for a rule of
// rules:: and the list of element types it computes. The body is exported
// too, and a direct caller of it meets the same rule as the kernel's: views
// a record's conversion refuses are refused with its texts, and an input
// that meets fout is read from a copy.
#define KXTL_M30VPU_DEFINE_BINARY(op, literal, ...)                                                                    \
  LogicalResult BinaryEltwise##op##Impl(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {   \
    return callBesideOutputs<InputReading::elements>(&native::arithmetic::run<rules::op, ElementTypes<__VA_ARGS__>>,   \
                                                     fout, lhs, rhs, name);                                            \
  }                                                                                                                    \
  LogicalResult BinaryEltwise##op(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                                \
    return callBesideOutputs<InputReading::elements>(                                                                  \
        +[](Tensor &out, const Tensor &left, const Tensor &right) {                                                    \
          return native::arithmetic::run<rules::op, ElementTypes<__VA_ARGS__>>(out, left, right, literal);             \
        },                                                                                                             \
        fout, lhs, rhs);                                                                                               \
  }                                                                                                                    \
  LogicalResult BinaryEltwise##op##Config(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {                        \
    const Tensor fins[] = {lhs, rhs};                                                                                  \
    return configureBinaryEltwise("BinaryEltwise" #op, fout, fins, &native::arithmetic::checkOperands<ElementTypes<__VA_ARGS__>>); \
  }

} // namespace kxtl::m30vpu
