// NotEqual: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {

LogicalResult NotEqual(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::NotEqualRule>(fout, lhs, rhs, "not_equal");
}

} // namespace kxtl::native
