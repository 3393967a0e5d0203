// BitwiseXor: its rows for every admitted element type and kind, in a unit of its own.
#include "binary/arithmetic.h"
#include "binary/bitwise.h"
#include "kxtl/native/binary.h"

namespace kxtl::native {

LogicalResult BitwiseXor(Tensor &fout, const Tensor &lhs, const Tensor &rhs) {
  return arithmetic::run<bitwise::XorRule, bitwise::BitwiseTypes>(fout, lhs, rhs, "bitwise_xor");
}

} // namespace kxtl::native
