#pragma once

#include <string_view>

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "common/element_types.h"
#include "compare/compare_rules.h"

namespace kxtl::native::compare {

using InputTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::si64,
                                ElementType::f16, ElementType::f32, ElementType::bool8>;
using OutputTypes = ElementTypes<ElementType::bool8, ElementType::si8>;

// The checks of every comparison and logical kernel, in order; unchecked,
// those of the data are left out (a config makes the others on the fout it
// sized).
inline LogicalResult checkOperands(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, OperandData data) {
  if (lhs.type != ElementType::invalid && rhs.type != ElementType::invalid && lhs.type != rhs.type)
    return LogicalResult::failure("input type miss");
  if (LogicalResult checked = checkBroadcastOperands(fout, lhs, rhs, data); checked.failed())
    return checked;
  if (!isListedType(fout.type, OutputTypes{}))
    return unknownElementType(fout.type);
  if (!isListedType(lhs.type, InputTypes{}))
    return unknownElementType(lhs.type);
  return LogicalResult::success();
}

// The body of every comparison and logical kernel: the checks in order, the
// broadcast of the operand copies, then the rows of fout's type, the input
// type and the kind. Each kernel's unit instantiates it with its rule.
template <typename Rule>
LogicalResult run(Tensor &fout, const Tensor &lhs, const Tensor &rhs, std::string_view name) {
  if (LogicalResult checked = checkOperands(fout, lhs, rhs, OperandData::checked); checked.failed())
    return checked;
  BroadcastOperands views{lhs, rhs};
  views.kind = broadcastBinary(fout, views.lhs, views.rhs);
  selectElementType(fout.type, OutputTypes{}, [&](auto outTag) {
    using Out = ElementOf<decltype(outTag)::value>;
    selectElementType(lhs.type, InputTypes{}, [&](auto inTag) {
      using T = ElementOf<decltype(inTag)::value>;
      selectKind(views.kind, [&](auto k) { runRows<Out, T, T, decltype(k)::value, Rule>(fout, views.lhs, views.rhs, name); });
    });
  });
  return LogicalResult::success();
}

} // namespace kxtl::native::compare
