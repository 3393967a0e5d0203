// AllClose and AllIdentical: the element comparison into a mismatch mask and
// the difference report of a failed one.
#include <cmath>
#include <cstring>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/strides.h"
#include "kxtl/tensor_compare.h"
#include "kxtl/trace.h"
#include "tensor_compare_detail.h"

namespace kxtl {

// Uses strides derived from the shape in units of one element, not the tensor's own, so the layout
// has no influence: k = 5 in [2, 3] gives strides [3, 1] and the coordinate [1, 2].
KXTL_EXPORT std::vector<long> getCoordOfOffset(const Tensor &tensor, std::int64_t k) {
  if (tensor.rank == 0 || k < 0)
    return {};
  // A count past 64 bits is beyond every k.
  const std::optional<std::int64_t> count = checkedElementCount(tensor);
  // A shape with a zero extent counts 0 elements, so every k is refused here.
  if (!count || k >= *count)
    return {};
  return getCoord(k, tensor.getShape(), getStrides(tensor.getShape(), 1));
}

namespace detail {

// The counts are those of the packed, typed values the caller will walk; when no message is
// returned, both sides can be indexed together up to calCount.
std::optional<std::string> checkComparedShapes(const Tensor &cal, const Tensor &ref, std::int64_t calCount,
                                               std::int64_t refCount) {
  // The shape check lets a rank-0 or untyped tensor stand for any shape:
  // the walk must still find as many elements on both sides.
  if (!getCommonShape(cal, ref) || calCount != refCount)
    return fmt::format("shape mismatch {} vs {}", cal, ref);
  return std::nullopt;
}

// The zeroes matter: compareElements writes a 1 only where a pair fails and leaves the other bytes
// alone.
Tensor makeMismatchMask(const Tensor &cal) {
  Tensor mask = allocateContiguousTensor(cal.getShape(), ElementType::si8);
  const auto bytes = mask.getMutableData<signed char>();
  // memset needs a valid pointer even for zero bytes, which an empty array may not have.
  if (!bytes.empty())
    std::memset(bytes.data(), 0, bytes.size());
  return mask;
}

} // namespace detail

namespace {

// A value as the report prints it: integers in decimal, f16 widened.
template <typename T>
auto printedValue(T value) {
  // Narrow integers widen to int or unsigned according to their sign, so a ui16 65535 prints as
  // 65535; 32-bit and 64-bit integers and f32 pass unchanged.
  if constexpr (std::is_same_v<T, half>)
    return static_cast<float>(value);
  else if constexpr (std::is_same_v<T, signed char> || std::is_same_v<T, short>)
    return static_cast<int>(value);
  else if constexpr (std::is_same_v<T, unsigned char> || std::is_same_v<T, unsigned short>)
    return static_cast<unsigned>(value);
  else
    return value;
}

template <typename T>
double asDouble(T value) {
  // f16 to f32 to double is exact; a 64-bit integer beyond 2^53 may be rounded, so the difference
  // printed for such values is approximate.
  if constexpr (std::is_same_v<T, half>)
    return static_cast<double>(static_cast<float>(value));
  else
    return static_cast<double>(value);
}

template <typename T>
std::string formatDiffReport(const Tensor &cal, const Tensor &ref, const Tensor &mask, bool showGrid) {
  // Needs at least one element, and cal, ref and mask packed with equal counts; compareElements
  // calls it only after its count check and after marking a failure, which ensures both.
  const auto calValues = cal.getData<T>();
  const auto refValues = ref.getData<T>();
  const auto failed = mask.getData<signed char>();
  const std::uint64_t total = calValues.size();
  std::int64_t count = 0;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::uint64_t largest = 0;
  // The maximum starts from element 0 whether or not that element failed, so element 0 is reported
  // when no failing element has a larger difference. A NaN difference there also stays, as no
  // later value compares greater than NaN.
  double largestDifference = std::fabs(asDouble(calValues[0]) - asDouble(refValues[0]));
  for (std::uint64_t i = 0; i < total; ++i) {
    if (failed[i] <= 0)
      continue;
    if (count == 0)
      first = i;
    last = i;
    ++count;
    const double difference = std::fabs(asDouble(calValues[i]) - asDouble(refValues[i]));
    // Strictly greater: among equal differences the earliest element is kept.
    if (difference > largestDifference) {
      largestDifference = difference;
      largest = i;
    }
  }
  const auto line = [&](const char *name, std::uint64_t i) {
    // The index into the packed values becomes a coordinate of ref's shape; with a rank-0 ref it
    // is empty.
    return fmt::format("{} diff coord {}: cal {} vs ref {}\n", name,
                       formatDims(getCoordOfOffset(ref, static_cast<std::int64_t>(i))),
                       printedValue(calValues[i]), printedValue(refValues[i]));
  };
  std::string report = fmt::format("A total of {}/{} data are different.\n", count, total);
  report += fmt::format("Absolute max diff(in double): {}\n", largestDifference);
  report += line("top-left", first);
  report += line("bot-right", last);
  report += line("diff-max", largest);
  if (showGrid)
    report += formatMismatchGrid(mask);
  return report;
}

// The pair fails when the values differ: for floats by their ordered
// comparison, so a NaN fails and +0 equals -0.
template <typename T>
bool differ(T a, T b) {
  if constexpr (std::is_same_v<T, half>)
    return !(static_cast<float>(a) == static_cast<float>(b));
  else
    return !(a == b);
}

// Marks each pair that fails in a mask of cal's shape; the difference
// report when any does. cal and ref are packed, calIn and refIn the
// caller's tensors for the shape message.
template <typename T, typename Fails>
LogicalResult compareElements(const Tensor &cal, const Tensor &ref, const Tensor &calIn, const Tensor &refIn,
                              bool showGrid, Fails &&fails) {
  const auto calValues = cal.getData<T>();
  // The reference read at the computed tensor's width: it has that type or
  // none, and none holds no element.
  const auto refValues = ref.type == cal.type ? ref.getData<T>() : ude::ArrayRef<T>();
  if (auto refused = detail::checkComparedShapes(calIn, refIn, static_cast<std::int64_t>(calValues.size()),
                                                 static_cast<std::int64_t>(refValues.size())))
    return LogicalResult::failure(*refused);
  // Reached only with equal counts, so every index of calValues below is also valid for refValues.
  Tensor mask = detail::makeMismatchMask(cal);
  auto failed = mask.getMutableData<signed char>();
  bool anyFailed = false;
  for (std::uint64_t i = 0; i < calValues.size(); ++i) {
    if (fails(calValues[i], refValues[i])) {
      failed[i] = 1;
      anyFailed = true;
    }
  }
  // Two empty tensors end here as equal, since no pair could fail.
  if (!anyFailed)
    return LogicalResult::success();
  return LogicalResult::failure(formatDiffReport<T>(cal, ref, mask, showGrid));
}

template <typename T>
LogicalResult compareIdentical(const Tensor &cal, const Tensor &ref, bool showGrid, const Tensor &calIn,
                               const Tensor &refIn) {
  return compareElements<T>(cal, ref, calIn, refIn, showGrid, [](T a, T b) { return differ(a, b); });
}

} // namespace

LogicalResult AllClose(const Tensor &calIn, const Tensor &refIn, float relativeTolerance, float absoluteTolerance,
                       bool equalNan, bool showGrid) {
  // Ranks are checked before any extent is read, because a rank the arrays cannot hold would send
  // the shape check past their end.
  if (LogicalResult refused = refuseRanksNoTensorHas({}, {{0, calIn}, {1, refIn}}); refused.failed())
    return refused;
  if (!getCommonShape(calIn, refIn))
    return LogicalResult::failure(fmt::format("shape mismatch {} vs {}", calIn, refIn));
  // Both sides become packed f32, so tensors of different types and layouts pair up by row-major
  // position.
  const Tensor cal = toContiguous(calIn).cast(ElementType::f32);
  const Tensor ref = toContiguous(refIn).cast(ElementType::f32);
  return compareElements<float>(cal, ref, calIn, refIn, showGrid, [&](float c, float r) {
    if (equalNan && std::isnan(c) && std::isnan(r))
      return false;
    // The product is rounded before the sum: no fused multiply-add.
    const float scaled = std::fabs(r) * relativeTolerance;
    const float bound = scaled + absoluteTolerance;
    // Written as a negated >= so that a NaN in the bound or the difference fails. inf against inf
    // has a NaN difference and fails; 1 against inf with relative tolerance 0.1 has the bound inf
    // >= inf and passes, while relative tolerance 0 makes the bound NaN and fails.
    return !(bound >= std::fabs(c - r));
  });
}

LogicalResult AllIdentical(const Tensor &calIn, const Tensor &refIn, bool showGrid) {
  if (LogicalResult refused = refuseRanksNoTensorHas({}, {{0, calIn}, {1, refIn}}); refused.failed())
    return refused;
  // Types are compared before shapes, so a pair that differs in both reports the type. An untyped
  // operand passes here; an untyped ref is then stopped by the element count unless cal is empty.
  if (calIn.type != ElementType::invalid && refIn.type != ElementType::invalid && calIn.type != refIn.type)
    return LogicalResult::failure(fmt::format("type mismatch {} vs {}", calIn, refIn));
  if (!getCommonShape(calIn, refIn))
    return LogicalResult::failure(fmt::format("shape mismatch {} vs {}", calIn, refIn));
  const Tensor cal = toContiguous(calIn);
  const Tensor ref = toContiguous(refIn);
  // cal's type selects the element width for both sides. An untyped cal, like bool8 and f64, has
  // no case and reaches the trap.
  switch (cal.type) {
  case ElementType::si8: return compareIdentical<signed char>(cal, ref, showGrid, calIn, refIn);
  case ElementType::ui8: return compareIdentical<unsigned char>(cal, ref, showGrid, calIn, refIn);
  case ElementType::si16: return compareIdentical<short>(cal, ref, showGrid, calIn, refIn);
  case ElementType::ui16: return compareIdentical<unsigned short>(cal, ref, showGrid, calIn, refIn);
  case ElementType::si32: return compareIdentical<int>(cal, ref, showGrid, calIn, refIn);
  case ElementType::ui32: return compareIdentical<unsigned>(cal, ref, showGrid, calIn, refIn);
  case ElementType::si64: return compareIdentical<long>(cal, ref, showGrid, calIn, refIn);
  case ElementType::ui64: return compareIdentical<unsigned long>(cal, ref, showGrid, calIn, refIn);
  case ElementType::f16: return compareIdentical<half>(cal, ref, showGrid, calIn, refIn);
  case ElementType::f32: return compareIdentical<float>(cal, ref, showGrid, calIn, refIn);
  default: trapUnknownElementType(cal.type);
  }
}

} // namespace kxtl
