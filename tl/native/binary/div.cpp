// Div: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Div(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::DivRule, arithmetic::AllTypes>(fout, lhs, rhs, "div");
}

} // namespace kxtl::native
