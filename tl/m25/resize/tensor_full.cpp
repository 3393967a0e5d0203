#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/element_count.h"
#include "kxtl/storage.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"

namespace kxtl {

namespace {

template <typename T>
constexpr ElementType fullElementType() {
  if constexpr (sizeof(T) == 1)
    return std::is_signed_v<T> ? ElementType::si8 : ElementType::ui8;
  else
    return std::is_signed_v<T> ? ElementType::si16 : ElementType::ui16;
}

} // namespace

template <typename T>
Tensor Tensor::full(ude::ArrayRef<long> shape, T value) {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 2);
  constexpr long width = static_cast<long>(sizeof(T));
  // The packed byte count, 0 for an extent below 1; a count past 64 bits
  // would wrap to a Storage shorter than the view.
  const std::optional<std::int64_t> count = checkedElementCount(shape);
  std::int64_t byteSize = 0;
  if (!count || __builtin_mul_overflow(*count, width, &byteSize))
    trap("shape past 64 bits when making a full tensor");
  const std::vector<long> elementStrides = kxtl::getStrides(shape, width);
  // A buffer that cannot be had leaves the tensor without data, which its
  // callers refuse.
  std::shared_ptr<Storage> created = Storage::createUninit(static_cast<std::uint64_t>(byteSize), hostDevice, 0);
  Tensor tensor(shape, elementStrides, fullElementType<T>(), 0, std::move(created));
  for (T &element : tensor.getMutableData<T>())
    element = value;
  return tensor;
}

template Tensor Tensor::full<signed char>(ude::ArrayRef<long> shape, signed char value);
template Tensor Tensor::full<unsigned char>(ude::ArrayRef<long> shape, unsigned char value);
template Tensor Tensor::full<short>(ude::ArrayRef<long> shape, short value);
template Tensor Tensor::full<unsigned short>(ude::ArrayRef<long> shape, unsigned short value);

} // namespace kxtl
