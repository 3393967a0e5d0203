#pragma once

// The definition behind bitwise.h, included only by the bitwise_<op>.cpp
// units, one operation's rows per unit.
#include "binary/bitwise.h"
#include "common/binary_checks.h"
#include "common/binary_row.h"

namespace kxtl::native::bitwise {

template <typename Rule>
LogicalResult runRows(const Tensor &fout, const Tensor &lhs, const Tensor &rhs, BroadcastKind kind) {
  if (lhs.type != fout.type || rhs.type != fout.type)
    return LogicalResult::failure("type mismatch");
  const bool known = selectElementType(fout.type, BitwiseTypes{}, [&](auto type) {
    using T = ElementOf<decltype(type)::value>;
    selectKind(kind, [&](auto k) { native::runRows<T, T, T, decltype(k)::value, Rule>(fout, lhs, rhs, Rule::name); });
  });
  if (!known)
    return unknownElementType(fout.type);
  return LogicalResult::success();
}

} // namespace kxtl::native::bitwise
