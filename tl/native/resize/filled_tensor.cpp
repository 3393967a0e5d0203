#include <fmt/format.h>

#include "kxtl/context.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "resize/resize.h"

namespace kxtl::native {

template <ElementType E>
Tensor filledTensor(ude::ArrayRef<long> shape, typename FilledElement<E>::type value) {
  using T = typename FilledElement<E>::type;
  const long width = static_cast<long>(sizeof(T));
  // A byte extent beyond 64 bits cannot be allocated (nor its strides
  // computed): tested on the positive extents, whatever an empty one makes.
  long size = width;
  bool fits = true;
  for (std::size_t i = 0; i < shape.size() && fits; ++i)
    fits = !__builtin_mul_overflow(size, shape[i] < 1 ? 1 : shape[i], &size);
  size = width;
  const std::vector<long> strides = fits ? getStrides(shape, width) : std::vector<long>(shape.size(), 0);
  // Negative extents pass the test above: their reach is checked here.
  for (std::size_t i = 0; i < shape.size() && fits; ++i) {
    long last = 0;
    long reach = 0;
    fits = !__builtin_sub_overflow(shape[i], 1, &last) && !__builtin_mul_overflow(strides[i], last, &reach) &&
           !__builtin_add_overflow(size, reach, &size);
  }
  std::shared_ptr<Storage> storage;
  if (fits)
    storage = Storage::createUninit(static_cast<std::uint64_t>(size), hostDevice, 0);
  if (!storage)
    Context::get().error(fmt::format("cannot allocate the storage of a filled {} tensor of shape {}",
                                     getElementTypeName(E), formatDims(shape))
                             .c_str());
  Tensor tensor(shape, strides, E, 0, std::move(storage));
  for (T &element : tensor.getMutableData<T>())
    element = value;
  return tensor;
}

template Tensor filledTensor<ElementType::f32>(ude::ArrayRef<long> shape, float value);
template Tensor filledTensor<ElementType::f16>(ude::ArrayRef<long> shape, half value);

} // namespace kxtl::native
