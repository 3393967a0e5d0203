// Equal: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"

namespace kxtl::native {

LogicalResult Equal(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::EqualRule>(fout, lhs, rhs, "equal");
}

} // namespace kxtl::native
