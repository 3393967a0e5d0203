#pragma once

#include <string_view>

#include "kxtl/broadcast.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "binary/shift_rules.h"
#include "common/binary_checks.h"
#include "common/element_types.h"

namespace kxtl::native::shift {

using ShiftTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64>;

// The checks of both shift kernels, in order (those of the single-amount
// path when rhs is one amount); unchecked, those of the data are left out.
LogicalResult checkOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data);

// The rows of one fout type F, selected by lhs's and rhs's types and the
// kind; the rows of each rule and F compile in a unit of their own
// (bit_shift_<F>.cpp, arith_shift_<F>.cpp).
template <typename Rule, ElementType F>
LogicalResult runRowsOfOutput(const Tensor &fout, const Tensor &lhsView, const Tensor &rhsView, ElementType rhsType,
                              BroadcastKind kind, std::string_view name);

// The single-amount path of one fout type F: every element of fout from the
// lhs element at the same coordinate and the amount.
template <typename Rule, ElementType F>
LogicalResult runScalarOfOutput(const Tensor &fout, const Tensor &lhs, std::int64_t amount, std::string_view name);

#define KXTL_NATIVE_SHIFT_OUTPUT_UNIT(F)                                                                              \
  extern template LogicalResult runRowsOfOutput<BitShiftRule, ElementType::F>(                                        \
      const Tensor &, const Tensor &, const Tensor &, ElementType, BroadcastKind, std::string_view);                  \
  extern template LogicalResult runRowsOfOutput<ArithShiftRule, ElementType::F>(                                      \
      const Tensor &, const Tensor &, const Tensor &, ElementType, BroadcastKind, std::string_view);                  \
  extern template LogicalResult runScalarOfOutput<BitShiftRule, ElementType::F>(const Tensor &, const Tensor &,       \
                                                                                std::int64_t, std::string_view);      \
  extern template LogicalResult runScalarOfOutput<ArithShiftRule, ElementType::F>(const Tensor &, const Tensor &,     \
                                                                                  std::int64_t, std::string_view);
KXTL_NATIVE_SHIFT_OUTPUT_UNIT(si8)
KXTL_NATIVE_SHIFT_OUTPUT_UNIT(si16)
KXTL_NATIVE_SHIFT_OUTPUT_UNIT(si32)
KXTL_NATIVE_SHIFT_OUTPUT_UNIT(si64)
#undef KXTL_NATIVE_SHIFT_OUTPUT_UNIT

} // namespace kxtl::native::shift
