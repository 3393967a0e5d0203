// Pow: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Pow(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::PowRule, arithmetic::PowTypes>(fout, lhs, rhs, "pow");
}

} // namespace kxtl::native
