#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/strides.h"
#include "resize/resize.h"

namespace kxtl::native {

template <ElementType E>
Tensor filledTensor(ude::ArrayRef<long> shape, typename FilledElement<E>::type value) {
  using T = typename FilledElement<E>::type;
  const long width = static_cast<long>(sizeof(T));
  const std::vector<long> strides = getStrides(shape, width);
  long size = width;
  for (std::size_t i = 0; i < shape.size(); ++i)
    size += strides[i] * (shape[i] - 1);
  std::shared_ptr<Storage> storage = Storage::createUninit(static_cast<std::uint64_t>(size), hostDevice, 0);
  if (!storage)
    Context::get().error(
        fmt::format("cannot allocate {} bytes for a filled {} tensor", size, getElementTypeName(E)).c_str());
  Tensor tensor(shape, strides, E, 0, std::move(storage));
  for (T &element : tensor.getMutableData<T>())
    element = value;
  return tensor;
}

template Tensor filledTensor<ElementType::f32>(ude::ArrayRef<long> shape, float value);
template Tensor filledTensor<ElementType::f16>(ude::ArrayRef<long> shape, half value);

} // namespace kxtl::native
