// Max: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Max(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::MaxRule, arithmetic::AllTypes>(fout, lhs, rhs, "max");
}

} // namespace kxtl::native
