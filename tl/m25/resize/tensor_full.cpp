#include <cstdint>
#include <type_traits>
#include <vector>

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
  const std::vector<long> elementStrides = kxtl::getStrides(shape, width);
  long byteSize = width;
  for (std::size_t i = 0; i < shape.size(); ++i)
    byteSize += elementStrides[i] * (shape[i] - 1);
  // A dimension of 0 gives a byte size of 0; nothing negative reaches the
  // allocator.
  std::shared_ptr<Storage> created =
      Storage::createUninit(static_cast<std::uint64_t>(byteSize < 0 ? 0 : byteSize), hostDevice, 0);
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
