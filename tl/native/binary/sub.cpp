// Sub: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/sub_mul_rules.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult subApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Sub(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&subApart, fout, lhs, rhs);
}

static LogicalResult subApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::SubRule, arithmetic::AllTypes>(fout, lhs, rhs, "sub");
}

} // namespace kxtl::native
