#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/castable.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/half.h"
#include "kxtl/negative_extent.h"
#include "kxtl/tensor.h"
#include "record_checks.h"

namespace kxtl {

namespace {

// Truncation toward zero to a signed integer of Bits bits, saturating at its
// limits (infinities included); NaN gives 0. No out-of-range conversion is
// ever executed.
template <int Bits>
std::int64_t truncateSaturating(double value) {
  if (std::isnan(value))
    return 0;
  constexpr double limit = static_cast<double>(std::uint64_t{1} << (Bits - 1)); // 2^(Bits-1), exact
  constexpr std::int64_t largest = static_cast<std::int64_t>((std::uint64_t{1} << (Bits - 1)) - 1);
  constexpr std::int64_t smallest = -largest - 1;
  if (value >= limit)
    return largest;
  if constexpr (Bits == 64) {
    if (value < -limit)
      return smallest;
  } else {
    if (value <= -limit - 1.0)
      return smallest;
  }
  return static_cast<std::int64_t>(value);
}

template <typename T>
constexpr bool isHalf = std::is_same_v<T, half>;
template <typename T>
constexpr bool isFloating = std::is_same_v<T, float> || std::is_same_v<T, double>;

// One value, by the conversion table of the element types.
template <typename From, typename To>
To convertValue(From value) {
  if constexpr (isHalf<To>) {
    if constexpr (std::is_same_v<From, float> || std::is_same_v<From, signed char> ||
                  std::is_same_v<From, short>)
      return half(static_cast<double>(value)); // one rounding (exact for si8)
    else
      return half(static_cast<float>(value)); // rounded to f32 first, then to f16
  } else if constexpr (isFloating<To>) {
    if constexpr (isHalf<From>)
      return static_cast<To>(static_cast<double>(value));
    else
      return static_cast<To>(value);
  } else {
    // Integer targets: the saturating truncation of the source's row, then
    // the low bits of the target's width (modular conversion).
    std::int64_t integer;
    if constexpr (isHalf<From>) {
      const double wide = static_cast<double>(value);
      if constexpr (sizeof(To) <= 2)
        integer = truncateSaturating<16>(wide);
      else if constexpr (sizeof(To) == 4)
        integer = truncateSaturating<32>(wide);
      else
        integer = truncateSaturating<64>(wide);
    } else if constexpr (isFloating<From>) {
      const double wide = static_cast<double>(value);
      if constexpr (sizeof(To) <= 4)
        integer = truncateSaturating<32>(wide);
      else
        integer = truncateSaturating<64>(wide);
    } else {
      integer = static_cast<std::int64_t>(value);
    }
    return static_cast<To>(integer);
  }
}

// The source's elements read as bytes: a packed view may start at any byte
// of its Storage, off its type's alignment; the result is a new packed one.
template <typename From, typename To>
void convertElements(const Tensor &source, Tensor &result) {
  // As bytes of the element's width: a span of From must start on its
  // alignment.
  const auto in = source.getData<OpaqueType<sizeof(From)>>();
  const auto *bytes = reinterpret_cast<const unsigned char *>(in.data());
  const auto out = result.getMutableData<To>();
  const std::size_t count = std::min(in.size(), out.size());
  for (std::size_t i = 0; i < count; ++i) {
    From value;
    std::memcpy(&value, bytes + i * sizeof(From), sizeof(From));
    out[i] = convertValue<From, To>(value);
  }
}

template <typename To>
void convertFromSource(const Tensor &source, Tensor &result) {
  switch (source.type) {
  case ElementType::f16: return convertElements<half, To>(source, result);
  case ElementType::f32: return convertElements<float, To>(source, result);
  case ElementType::f64: return convertElements<double, To>(source, result);
  case ElementType::si8: return convertElements<signed char, To>(source, result);
  case ElementType::si16: return convertElements<short, To>(source, result);
  case ElementType::si32: return convertElements<int, To>(source, result);
  case ElementType::si64: return convertElements<long, To>(source, result);
  default: trapUnknownElementType(source.type);
  }
}

} // namespace

bool isCastable(ElementType type) {
  switch (type) {
  case ElementType::f16:
  case ElementType::f32:
  case ElementType::f64:
  case ElementType::si8:
  case ElementType::si16:
  case ElementType::si32:
  case ElementType::si64:
    return true;
  default:
    return false;
  }
}

Tensor Tensor::cast(ElementType target) const {
  requireRankOfATensor(*this, "casting tensor");
  if (target == type)
    return *this;
  // The target is named first when neither type converts.
  if (!isCastable(target))
    trapUnknownElementType(target);
  if (!isCastable(type))
    trapUnknownElementType(type);
  // Every castable type has a width the kernels move.
  requireViewFitsStorage(*this, "casting tensor");
  // An extent below 0 over bytes is a shape still unknown, which describes
  // no elements to convert: a result of it would carry no data.
  if (storageHasBytes(*this))
    if (const std::optional<std::string> negative = negativeExtentText(*this, "The tensor's"))
      trap(fmt::format("{} when casting tensor", *negative));
  // Elements over no bytes would come back as uninitialised ones.
  if (!storageHasBytes(*this) && checkedElementCount(*this).value_or(1) > 0)
    trap("casting a tensor without data");
  Tensor result = allocateContiguousTensor(getShape(), target);
  const Tensor source = toContiguous(*this);
  switch (target) {
  case ElementType::f16: convertFromSource<half>(source, result); break;
  case ElementType::f32: convertFromSource<float>(source, result); break;
  case ElementType::f64: convertFromSource<double>(source, result); break;
  case ElementType::si8: convertFromSource<signed char>(source, result); break;
  case ElementType::si16: convertFromSource<short>(source, result); break;
  case ElementType::si32: convertFromSource<int>(source, result); break;
  case ElementType::si64: convertFromSource<long>(source, result); break;
  default: trapUnknownElementType(target);
  }
  return result;
}

} // namespace kxtl
