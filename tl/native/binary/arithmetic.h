#pragma once

#include <string_view>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "binary/arithmetic_rules.h"

namespace kxtl::native::arithmetic {

using AllTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32, ElementType::f64>;
// Pow has no f64 rows.
using PowTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                              ElementType::f16, ElementType::f32>;

// The checks of every arithmetic and bitwise kernel, in order; unchecked,
// those of the data are left out (a config makes the others on the fout it
// sized).
template <typename Types>
LogicalResult checkOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data) {
  const ElementType types[] = {fout.type, lhs.type, rhs.type};
  for (ElementType first : types)
    for (ElementType second : types)
      if (first != ElementType::invalid && second != ElementType::invalid && first != second)
        return LogicalResult::failure("type mismatch");
  if (LogicalResult checked = checkBroadcastOperands(fout, lhs, rhs, data); checked.failed())
    return checked;
  if (!isListedType(fout.type, Types{}))
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

// The body of every arithmetic and bitwise kernel: the checks in order, the
// broadcast of the two operand copies, then the rows of fout's element type
// and kind. Each kernel's unit instantiates it once, with its rule and its
// types.
template <typename Rule, typename Types>
LogicalResult run(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {
  if (LogicalResult checked = checkOperands<Types>(fout, lhs, rhs, OperandData::checked); checked.failed())
    return checked;
  BroadcastOperands views{lhs, rhs};
  views.kind = broadcastBinary(fout, views.lhs, views.rhs);
  selectElementType(fout.type, Types{}, [&](auto type) {
    using T = ElementOf<decltype(type)::value>;
    selectKind(views.kind, [&](auto k) { runRows<T, T, T, decltype(k)::value, Rule>(fout, views.lhs, views.rhs, name); });
  });
  return LogicalResult::success();
}

} // namespace kxtl::native::arithmetic
