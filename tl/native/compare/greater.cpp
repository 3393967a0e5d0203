// Greater: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult greaterApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Greater(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elements>(&greaterApart, fout, lhs, rhs);
}

static LogicalResult greaterApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::GreaterRule>(fout, lhs, rhs, "greater");
}

} // namespace kxtl::native
