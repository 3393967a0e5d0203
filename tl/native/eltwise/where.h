#pragma once

#include "common/binary_checks.h"
#include "common/binary_row.h"
#include "eltwise/elements.h"

// Where's rows: fout's element i from lhs where the selector byte i is not
// zero, else from rhs, one innermost line at a time.
namespace kxtl::native::where {

// What every row of one call reads: fout, lhs, rhs and the selector, all
// views of fout's shape (the selector dense along the innermost axis), the
// trace record and the operation's name.
struct Operands {
  const Tensor &fout;
  const Tensor &lhs;
  const Tensor &rhs;
  const Tensor &sls;
  TraceRecord &trace;
  std::string_view name;
};

// Where's checks of its operands, in order; unchecked, those of the data
// are left out (its config makes the others on the fout it sized).
LogicalResult checkOperands(const Tensor &fout, const Tensor &sls, const Tensor &lhs, const Tensor &rhs,
                            OperandData data);

// Runs the rows of fout's element type E and the broadcast kind.
template <ElementType E>
void runRows(const Operands &args, BroadcastKind kind);

void writeTraceLine(std::string_view name, const std::string &foutText, const std::string &lhsText,
                    const std::string &rhsText, const std::string &slsText, const std::string &a, const std::string &b,
                    bool s, const std::string &result);

// Values as a trace line prints them: integers of up to 32 bits widened to 32
// (keeping their sign), f16 as its exact single value, bool8 as a truth value.
template <ElementType E>
std::string valueText(eltwise::ElementOf<E> value) {
  if constexpr (E == ElementType::bool8)
    return traceText(value != 0);
  else if constexpr (E == ElementType::ui8 || E == ElementType::ui16 || E == ElementType::ui32)
    return std::to_string(static_cast<unsigned int>(value));
  else if constexpr (E == ElementType::ui64)
    return std::to_string(value);
  else
    return traceText(value);
}

} // namespace kxtl::native::where
