// Clamp: signed integers limited to [min, max], the bounds first narrowed
// to the element width by two's-complement truncation; the upper bound is
// applied last, so crossed bounds give max everywhere.
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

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

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult clampApart(Tensor &, const Tensor &, long, long);

LogicalResult Clamp(Tensor &fout, const Tensor &fin, long min, long max) {
  return callBesideOutputs<InputReading::elementsInPlace>(&clampApart, fout, fin, min, max);
}

static LogicalResult clampApart(Tensor &fout, const Tensor &fin, long min, long max) {
  return unary::runUnary(fout, fin, unary::ClampTypes{}, "clamp", [=](auto tag) {
    using T = ElementOf<decltype(tag)::value>;
    return ClampElement<T>{static_cast<T>(min), static_cast<T>(max)};
  });
}

} // namespace kxtl::native
