// LessEqual: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {

LogicalResult LessEqual(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::LessEqualRule>(fout, lhs, rhs, "less_equal");
}

} // namespace kxtl::native
