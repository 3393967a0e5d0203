// Rem: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Rem(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::RemRule, arithmetic::AllTypes>(fout, lhs, rhs, "rem");
}

} // namespace kxtl::native
