// LogicalAnd: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {

LogicalResult LogicalAnd(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::LogicalAndRule>(fout, lhs, rhs, "logical_and");
}

} // namespace kxtl::native
