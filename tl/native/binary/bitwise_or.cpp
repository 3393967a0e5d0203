// BitwiseOr: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/bitwise.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult bitwiseOrApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult BitwiseOr(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&bitwiseOrApart, fout, lhs, rhs);
}

static LogicalResult bitwiseOrApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<bitwise::OrRule, bitwise::BitwiseTypes>(fout, lhs, rhs, "bitwise_or");
}

} // namespace kxtl::native
