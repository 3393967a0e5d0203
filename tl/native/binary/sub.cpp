// Sub: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/sub_mul_rules.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Sub(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::SubRule, arithmetic::AllTypes>(fout, lhs, rhs, "sub");
}

} // namespace kxtl::native
