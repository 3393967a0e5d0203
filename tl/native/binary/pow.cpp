// Pow: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult powApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Pow(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&powApart, fout, lhs, rhs);
}

static LogicalResult powApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::PowRule, arithmetic::PowTypes>(fout, lhs, rhs, "pow");
}

} // namespace kxtl::native
