// Clamp: signed integers limited to [min, max], the bounds first narrowed
// to the element width by two's-complement truncation; the upper bound is
// applied last, so crossed bounds give max everywhere.
#include "kxtl/native/unary.h"
#include "unary/unary_frame.h"

namespace kxtl::native {

namespace {

template <typename T>
struct ClampElement {
  T lo;
  T hi;
  T operator()(T x) const {
    const T y = x < lo ? lo : x;
    return y > hi ? hi : y;
  }
};

} // namespace

LogicalResult Clamp(Tensor &fout, const Tensor &fin, long min, long max) {
  return unary::runUnary(fout, fin, unary::SignedTypes{}, "clamp", [=](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    return ClampElement<T>{static_cast<T>(min), static_cast<T>(max)};
  });
}

} // namespace kxtl::native
