// LogicalXor: its rows for every input type, output type and kind, in a unit of its own.
#include "compare/compare.h"
#include "kxtl/native/compare.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult logicalXorApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult LogicalXor(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&logicalXorApart, fout, lhs, rhs);
}

static LogicalResult logicalXorApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return compare::run<compare::LogicalXorRule>(fout, lhs, rhs, "logical_xor");
}

} // namespace kxtl::native
