// BitwiseOr: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/bitwise.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult BitwiseOr(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<bitwise::OrRule, bitwise::BitwiseTypes>(fout, lhs, rhs, "bitwise_or");
}

} // namespace kxtl::native
