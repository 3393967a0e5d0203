// Rem: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult remApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Rem(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&remApart, fout, lhs, rhs);
}

static LogicalResult remApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::RemRule, arithmetic::AllTypes>(fout, lhs, rhs, "rem");
}

} // namespace kxtl::native
