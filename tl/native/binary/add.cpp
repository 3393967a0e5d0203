// Add: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult Add(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<arithmetic::AddRule, arithmetic::AllTypes>(fout, lhs, rhs, "add");
}

} // namespace kxtl::native
