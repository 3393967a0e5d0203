#pragma once
// Counts and positions computed from host values (extents, steps, pads,
// kernel sizes): in 64 signed bits, every sum and product checked, so that a
// value near the type's ends is refused instead of wrapping into a loop
// bound or an address.

#include <cstdint>
#include <optional>
#include <string>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl {

// a + b, a - b and a * b, or no value when the result does not fit in 64
// signed bits.
inline std::optional<std::int64_t> checkedAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum))
    return std::nullopt;
  return sum;
}
inline std::optional<std::int64_t> checkedSubtract(std::int64_t a, std::int64_t b) {
  std::int64_t difference = 0;
  if (__builtin_sub_overflow(a, b, &difference))
    return std::nullopt;
  return difference;
}
inline std::optional<std::int64_t> checkedMultiply(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product))
    return std::nullopt;
  return product;
}

// The product of the values as given, negative ones included (1 for none),
// or no value when it does not fit.
inline std::optional<std::int64_t> checkedProduct(ude::ArrayRef<long> values) {
  std::int64_t product = 1;
  for (long value : values)
    if (__builtin_mul_overflow(product, value, &product))
      return std::nullopt;
  return product;
}

// The product of the extents' magnitudes, dynamic extents being marked
// negative (1 for none), or no value when a magnitude (INT64_MIN's) or the
// product does not fit.
inline std::optional<std::int64_t> checkedMagnitudeProduct(ude::ArrayRef<long> extents) {
  std::int64_t product = 1;
  for (long extent : extents) {
    std::int64_t magnitude = extent;
    if (extent < 0 && __builtin_sub_overflow(std::int64_t{0}, extent, &magnitude))
      return std::nullopt;
    if (__builtin_mul_overflow(product, magnitude, &product))
      return std::nullopt;
  }
  return product;
}

// The number of elements of a shape: 1 for rank 0, 0 when an extent is below
// 1 (whatever the others), no value when the product does not fit.
inline std::optional<std::int64_t> checkedElementCount(ude::ArrayRef<long> shape) {
  // An empty extent anywhere empties the tensor, even after extents whose
  // product alone would not fit.
  for (long extent : shape)
    if (extent < 1)
      return 0;
  std::int64_t count = 1;
  for (long extent : shape)
    if (__builtin_mul_overflow(count, extent, &count))
      return std::nullopt;
  return count;
}
inline std::optional<std::int64_t> checkedElementCount(const Tensor &tensor) {
  return checkedElementCount(tensor.getShape());
}

// The coordinates a walk over the first outerRank axes of a shape visits:
// none when the shape has no elements (each would hold nothing to write),
// else the product of those axes. The shapes walked are those of tensors
// that hold their elements, whose counts the casters bound; a count past 64
// bits, which no such tensor has, visits none either.
inline std::int64_t outerWalkCount(ude::ArrayRef<long> shape, std::size_t outerRank) {
  const std::optional<std::int64_t> count = checkedElementCount(shape);
  if (!count || *count == 0)
    return 0;
  return checkedElementCount(shape.take_front(outerRank)).value_or(0);
}

// The most elements one tensor may address: 2^40, more than any memory of
// this system holds even as bytes. A view broadcasting a few bytes over more
// (zero strides) is no tensor a host can mean: every kernel would loop over
// it for days or wrap its count.
constexpr std::int64_t maxElementCount = std::int64_t{1} << 40;

// Whether the shape's element count fits in 64 bits and is at most
// maxElementCount.
inline bool elementCountAdmissible(ude::ArrayRef<long> shape) {
  const std::optional<std::int64_t> count = checkedElementCount(shape);
  return count && *count <= maxElementCount;
}

// The refusal of a count that does not fit: "<what> has too many elements".
inline LogicalResult tooManyElements(const std::string &what) {
  return LogicalResult::failure(what + " has too many elements");
}

} // namespace kxtl
