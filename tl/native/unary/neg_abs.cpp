// Neg and Abs in the tensors' own element type: integers wrap in two's
// complement, floats change their sign bit alone (a NaN keeps its payload).
#include <bit>
#include <cstdint>
#include <type_traits>

#include "kxtl/element_copy.h"
#include "kxtl/native/unary.h"
#include "kxtl/operand_separation.h"
#include "unary/unary_frame.h"
#include "unary/unary_kernel_types.h"

namespace kxtl::native {

namespace {

using unary::elementOf;
using unary::runUnary;

template <typename T>
struct SignBit;
template <>
struct SignBit<half> {
  using Bits = std::uint16_t;
};
template <>
struct SignBit<float> {
  using Bits = std::uint32_t;
};
template <>
struct SignBit<double> {
  using Bits = std::uint64_t;
};

// The float with its sign bit flipped (flip) or cleared.
template <typename T>
T withSign(T x, bool flip) {
  using Bits = typename SignBit<T>::Bits;
  constexpr Bits sign = Bits{1} << (8 * sizeof(T) - 1);
  const Bits bits = std::bit_cast<Bits>(x);
  return std::bit_cast<T>(static_cast<Bits>(flip ? bits ^ sign : bits & ~sign));
}

template <typename T>
T wrappingNegation(T x) {
  using Unsigned = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<Unsigned>(Unsigned{0} - static_cast<Unsigned>(x)));
}

template <typename T>
struct NegElement {
  T operator()(T x) const {
    if constexpr (std::is_integral_v<T>)
      return wrappingNegation(x);
    else
      return withSign(x, true);
  }
};

template <typename T>
struct AbsElement {
  T operator()(T x) const {
    if constexpr (std::is_integral_v<T>)
      return x < 0 ? wrappingNegation(x) : x;
    else
      return withSign(x, false);
  }
};

// Unsigned and bool8 tensors are their own absolute value: fin is copied.
LogicalResult copyUnsigned(Tensor &fout, const Tensor &fin) {
  if (auto failure = unary::checkSameType(fout, fin))
    return *failure;
  // The copy has no rank-0 path: it copies whole views of one shape.
  if (fout.rank != fin.rank)
    return LogicalResult::failure("shape mismatch");
  if (auto failure = unary::checkData(fout, fin))
    return *failure;
  // fin is read from a copy wherever its bytes' range meets fout's without
  // being its view, by address: the fill refuses views of one buffer whose
  // ranges meet, unless their strides keep them apart.
  const Tensor source = fin.mayShareBytes(fout) && !isSameView(fin, fout) ? copyViewElements(fin) : fin;
  fillIfNotSameView(fout, source);
  return LogicalResult::success();
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult negApart(Tensor &, const Tensor &);

LogicalResult Neg(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&negApart, fout, fin);
}

static LogicalResult negApart(Tensor &fout, const Tensor &fin) {
  return runUnary(fout, fin, unary::NegTypes{}, "neg", elementOf<NegElement>());
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult absApart(Tensor &, const Tensor &);

LogicalResult Abs(Tensor &fout, const Tensor &fin) {
  return callBesideOutputs<InputReading::elementsInPlace>(&absApart, fout, fin);
}

static LogicalResult absApart(Tensor &fout, const Tensor &fin) {
  if (fout.type != ElementType::invalid && getElementKind(fout.type) == ElementKind::unsignedInteger)
    return copyUnsigned(fout, fin);
  return runUnary(fout, fin, unary::AbsTypes{}, "abs", elementOf<AbsElement>());
}

} // namespace kxtl::native
