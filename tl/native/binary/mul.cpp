// Mul: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/sub_mul_rules.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult mulApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Mul(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&mulApart, fout, lhs, rhs);
}

static LogicalResult mulApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::MulRule, arithmetic::MulTypes>(fout, lhs, rhs, "mul");
}

} // namespace kxtl::native
