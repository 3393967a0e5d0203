// Sign: -1, 0 or +1 in the element type; float zeros give +0, NaN gives -1.
#include <type_traits>

#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

template <typename T>
struct SignElement {
  T operator()(T x) const {
    if constexpr (std::is_same_v<T, half>) {
      const float value = static_cast<float>(x);
      return half::fromBits(value == 0.0f ? 0x0000 : value > 0.0f ? 0x3C00 : 0xBC00);
    } else if constexpr (std::is_floating_point_v<T>) {
      // Equality first, then > 0; what is left, NaN too, is -1.
      return x == 0 ? T(0) : x > 0 ? T(1) : T(-1);
    } else {
      return x > 0 ? T(1) : x < 0 ? T(-1) : T(0);
    }
  }
};

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult signApart(Tensor &, const Tensor &);

LogicalResult Sign(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&signApart, fout, fin);
}

static LogicalResult signApart(Tensor &fout, const Tensor &fin) {
  return unary::runUnary(fout, fin, unary::SignTypes{}, "sign", unary::elementOf<SignElement>());
}

} // namespace kxtl::native
