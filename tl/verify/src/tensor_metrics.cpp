// The error metrics of two tensors: one pass over the paired elements in
// single precision, in element order.
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/rank_check.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/tensor_compare.h"

namespace kxtl {

namespace {

MetricResult metricFailure(std::string message) {
  MetricResult result;
  result.message = std::move(message);
  return result;
}

MetricResult metricValue(float value, std::string text = {}) {
  MetricResult result;
  result.value = value;
  result.valueText = std::move(text);
  result.succeeded = true;
  return result;
}

// A bool8 element is its byte: any non-zero byte counts as 1.
struct Bool8 {
  unsigned char byte;
};

template <typename T>
float asSingle(T value) {
  if constexpr (std::is_same_v<T, Bool8>)
    return value.byte != 0 ? 1.0f : 0.0f;
  else
    return static_cast<float>(value);
}

// Calls visit(i, a_i, b_i) for every pair in element order; a failed result
// when the operands cannot be paired.
template <typename Visit>
std::optional<MetricResult> pairElements(const Tensor &aIn, const Tensor &bIn, Visit &&visit) {
  // Checked before a shape is read, as the other exported functions check.
  if (LogicalResult refused = refuseRanksNoTensorHas({}, {{0, aIn}, {1, bIn}}); refused.failed())
    return metricFailure(refused.message);
  if (!getCommonShape(aIn, bIn))
    return metricFailure("shape mismatch");
  if (aIn.type == ElementType::invalid)
    trapUnknownElementType(aIn.type);
  if (bIn.type != ElementType::invalid && bIn.type != aIn.type)
    return metricFailure("type mismatch");
  const Tensor a = toContiguous(aIn);
  const Tensor b = toContiguous(bIn);
  const auto walk = [&](auto element) -> std::optional<MetricResult> {
    using T = decltype(element);
    const auto aValues = a.getData<T>();
    // An untyped b holds no element of a's type.
    const auto bValues = b.type == a.type ? b.getData<T>() : ude::ArrayRef<T>();
    // A rank-0 or untyped operand passes the shape check against any shape:
    // the pairs must still cover both.
    if (aValues.size() != bValues.size())
      return metricFailure("shape mismatch");
    for (std::size_t i = 0; i < aValues.size(); ++i)
      visit(static_cast<std::int64_t>(i), asSingle(aValues[i]), asSingle(bValues[i]));
    return std::nullopt;
  };
  switch (a.type) {
  case ElementType::f32: return walk(float{});
  case ElementType::f16: return walk(half{});
  case ElementType::si8: return walk(static_cast<signed char>(0));
  case ElementType::si16: return walk(short{});
  case ElementType::si32: return walk(int{});
  case ElementType::bool8: return walk(Bool8{});
  default: trapUnknownElementType(a.type);
  }
}

// The element count of a's shape, 1 for rank 0; it fits once pairElements
// has walked a's elements.
float elementCount(const Tensor &a) { return static_cast<float>(checkedElementCount(a).value_or(0)); }

} // namespace

MetricResult MaximumQuantizationNoise(const Tensor &a, const Tensor &b) {
  float largest = std::numeric_limits<float>::lowest();
  std::int64_t at = -1;
  if (auto refused = pairElements(a, b, [&](std::int64_t i, float x, float y) {
        const float difference = std::fabs(x - y);
        if (difference > largest) {
          largest = difference;
          at = i;
        }
      }))
    return *refused;
  const std::vector<long> coord = at < 0 ? std::vector<long>{} : getCoordOfOffset(a, at);
  return metricValue(largest, fmt::format("[{}]", fmt::join(coord, ",")));
}

MetricResult RootMeanSquareDeviation(const Tensor &a, const Tensor &b) {
  float sum = 0.0f;
  if (auto refused = pairElements(a, b, [&](std::int64_t, float x, float y) {
        const float difference = x - y;
        const float square = difference * difference;
        sum = sum + square;
      }))
    return *refused;
  return metricValue(a.rank == 0 ? std::sqrt(sum) : std::sqrt(sum / elementCount(a)));
}

MetricResult CosineDistance(const Tensor &a, const Tensor &b) {
  float products = 0.0f, aSquares = 0.0f, bSquares = 0.0f;
  if (auto refused = pairElements(a, b, [&](std::int64_t, float x, float y) {
        const float product = x * y;
        const float xx = x * x;
        const float yy = y * y;
        products = products + product;
        aSquares = aSquares + xx;
        bSquares = bSquares + yy;
      }))
    return *refused;
  const float norms = std::sqrt(bSquares) * std::sqrt(aSquares);
  return metricValue(products / norms);
}

MetricResult SignalQuantizationNoiseRatio(const Tensor &a, const Tensor &b) {
  float noise = 0.0f, signal = 0.0f;
  if (auto refused = pairElements(a, b, [&](std::int64_t, float x, float y) {
        const float difference = x - y;
        const float square = difference * difference;
        const float xx = x * x;
        noise = noise + square;
        signal = signal + xx;
      }))
    return *refused;
  const float ratio = std::sqrt(noise) / std::sqrt(signal);
  return metricValue(ratio / (a.rank == 0 ? 1.0f : elementCount(a)));
}

} // namespace kxtl
