// Mod: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"
#include "kxtl/operand_separation.h"

namespace kxtl::native {

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult modApart(Tensor &, const Tensor &, const Tensor &);

LogicalResult Mod(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return callBesideOutputs<InputReading::elementsInPlace>(&modApart, fout, lhs, rhs);
}

static LogicalResult modApart(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::ModRule, arithmetic::AllTypes>(fout, lhs, rhs, "mod");
}

} // namespace kxtl::native
