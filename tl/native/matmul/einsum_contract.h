#pragma once
// The contraction of Einsum: one template over the output's and the inputs'
// element types, instanced for the 25 pairs over a few files.

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/element_types.h"

namespace kxtl::native {

// The element types Einsum computes in, for fout and for the inputs.
using EinsumTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::f16,
                                 ElementType::f32>;

// What the entry has worked out of the equation and the tensors.
struct EinsumPlan {
  struct Operand {
    // First element of a contiguous form over the label sizes.
    const void *data = nullptr;
    std::vector<unsigned char> labels;
    // Row-major element strides over the label sizes, one per label.
    std::vector<long> strides;
  };
  std::vector<Operand> operands;
  std::vector<unsigned char> outputLabels;
  std::vector<long> outputShape;
  std::vector<unsigned char> summedLabels;
  std::vector<long> summedSizes;
  // Output elements to compute, in row-major order of the output shape.
  long count = 0;
};

// Computes every output element into the dense out.
template <ElementType Out, ElementType In>
void einsumContract(const EinsumPlan &plan, void *out);

namespace einsum_detail {

// Truncation toward zero into [lowest, highest], NaN giving 0.
template <typename I>
I saturate(float value) {
  if (value != value)
    return 0;
  if (value >= static_cast<float>(std::numeric_limits<I>::max()))
    return std::numeric_limits<I>::max();
  if (value <= static_cast<float>(std::numeric_limits<I>::lowest()))
    return std::numeric_limits<I>::lowest();
  return static_cast<I>(value);
}

// The term type of an output type: the integer itself, or single precision.
template <typename O>
using Term = std::conditional_t<std::is_integral_v<O>, O, float>;

// One input element taken into the term type of output type O.
template <typename O, typename I>
Term<O> convert(I value) {
  if constexpr (!std::is_integral_v<O>) {
    return static_cast<float>(value);
  } else if constexpr (std::is_integral_v<I>) {
    return static_cast<O>(value); // low bits, or sign-extended
  } else if constexpr (std::is_same_v<I, half>) {
    // f16 through signed 16 bits, except into 32-bit outputs.
    if constexpr (std::is_same_v<O, int>)
      return saturate<int>(static_cast<float>(value));
    else
      return static_cast<O>(saturate<short>(static_cast<float>(value)));
  } else {
    return static_cast<O>(saturate<int>(value));
  }
}

template <typename T>
T multiply(T a, T b) {
  if constexpr (std::is_integral_v<T>) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(static_cast<std::uint64_t>(static_cast<U>(a)) * static_cast<U>(b)));
  } else {
    return a * b;
  }
}

template <typename O>
O add(O accumulator, Term<O> term) {
  if constexpr (std::is_same_v<O, half>) {
    // The sum of two halves is exact in double: one rounding to half.
    return half(static_cast<double>(accumulator) + static_cast<double>(half(term)));
  } else if constexpr (std::is_integral_v<O>) {
    using U = std::make_unsigned_t<O>;
    return static_cast<O>(static_cast<U>(static_cast<U>(accumulator) + static_cast<U>(term)));
  } else {
    return accumulator + term;
  }
}

} // namespace einsum_detail

template <ElementType Out, ElementType In>
void einsumContract(const EinsumPlan &plan, void *out) {
  using O = ElementOf<Out>;
  using I = ElementOf<In>;
  O *result = static_cast<O *>(out);
  std::array<long, 256> coordinate{};
  bool emptySum = false;
  for (long size : plan.summedSizes)
    emptySum = emptySum || size == 0;
  const std::size_t summed = plan.summedLabels.size();
  std::vector<long> outputCoordinate(plan.outputShape.size());
  for (long index = 0; index < plan.count; ++index) {
    long rest = index;
    for (std::size_t d = plan.outputShape.size(); d-- > 0;) {
      outputCoordinate[d] = rest % plan.outputShape[d];
      rest /= plan.outputShape[d];
    }
    // A label repeated in the output keeps its last occurrence's coordinate.
    for (std::size_t d = 0; d < plan.outputShape.size(); ++d)
      coordinate[plan.outputLabels[d]] = outputCoordinate[d];
    O accumulator = O();
    if (!emptySum) {
      for (std::size_t s = 0; s < summed; ++s)
        coordinate[plan.summedLabels[s]] = 0;
      bool done = false;
      while (!done) {
        einsum_detail::Term<O> term = 1;
        for (const EinsumPlan::Operand &operand : plan.operands) {
          long element = 0;
          for (std::size_t d = 0; d < operand.labels.size(); ++d)
            element += coordinate[operand.labels[d]] * operand.strides[d];
          term = einsum_detail::multiply(term, einsum_detail::convert<O>(static_cast<const I *>(operand.data)[element]));
        }
        accumulator = einsum_detail::add(accumulator, term);
        // Odometer over the summed labels, the last one fastest.
        done = true;
        for (std::size_t s = summed; s-- > 0;) {
          if (++coordinate[plan.summedLabels[s]] < plan.summedSizes[s]) {
            done = false;
            break;
          }
          coordinate[plan.summedLabels[s]] = 0;
        }
      }
    }
    result[index] = accumulator;
  }
}

#define KXTL_EINSUM_CONTRACTIONS_INTO(Out)                                                                             \
  template void einsumContract<Out, ElementType::si8>(const EinsumPlan &, void *);                                    \
  template void einsumContract<Out, ElementType::si16>(const EinsumPlan &, void *);                                   \
  template void einsumContract<Out, ElementType::si32>(const EinsumPlan &, void *);                                   \
  template void einsumContract<Out, ElementType::f16>(const EinsumPlan &, void *);                                    \
  template void einsumContract<Out, ElementType::f32>(const EinsumPlan &, void *);

} // namespace kxtl::native
