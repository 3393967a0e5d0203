// Mul: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/sub_mul_rules.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Mul(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::MulRule, arithmetic::MulTypes>(fout, lhs, rhs, "mul");
}

} // namespace kxtl::native
