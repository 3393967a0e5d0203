#include "kxtl/contiguous.h"

#include <type_traits>

#include <fmt/format.h>

#include "kxtl/Support/ErrorHandling.h"
#include "kxtl/make_view.h"
#include "kxtl/strides.h"

namespace kxtl {

std::int64_t getContiguousByteExtent(ude::ArrayRef<long> shape, std::int64_t width) {
  const std::vector<long> strides = getStrides(shape, width);
  std::int64_t extent = width;
  for (std::size_t i = 0; i < shape.size(); ++i)
    extent += strides[i] * (shape[i] - 1);
  return extent;
}

Tensor allocateContiguousTensor(ude::ArrayRef<long> shape, ElementType type) {
  const std::int64_t width = getElementByteWidth(type);
  const std::vector<long> strides = getStrides(shape, width);
  std::int64_t extent = width;
  for (std::size_t i = 0; i < shape.size(); ++i)
    extent += strides[i] * (shape[i] - 1);
  if (extent < 0)
    extent = 0;
  auto storage = Storage::createUninit(static_cast<std::uint64_t>(extent), hostDevice, 0);
  // Writing the elements next would have nowhere to go.
  if (!storage)
    trap(fmt::format("cannot allocate {} bytes of tensor storage", extent));
  return Tensor(shape, strides, type, 0, std::move(storage));
}

Tensor makeContiguousCopy(const Tensor &tensor) {
  if (!tensor.hasData())
    return tensor;
  Tensor copy = allocateContiguousTensor(tensor.getShape(), tensor.type);
  copy.fill(tensor, {}, {});
  return copy;
}

Tensor toInnerContiguous(const Tensor &tensor) {
  if (!tensor.hasData() || tensor.isContiguous(tensor.rank - 1))
    return tensor;
  return makeContiguousCopy(tensor);
}

Tensor toContiguous(const Tensor &tensor) { return toContiguous(tensor, 0); }

Tensor toContiguous(const Tensor &tensor, std::int64_t fromDim) {
  if (fromDim < 0)
    fromDim += tensor.rank;
  if (tensor.hasData() && !tensor.isContiguous(fromDim))
    return makeContiguousCopy(tensor);
  return tensor;
}

void fillIfNotSameView(Tensor &dst, const Tensor &src) {
  if (dst.rank == src.rank && dst.getShape() == src.getShape() && dst.getStrides() == src.getStrides() &&
      dst.offset == src.offset && dst.storage == src.storage)
    return;
  dst.fill(src, {}, {});
}

Tensor flattenDims(const Tensor &tensor, std::int64_t from, std::int64_t to) {
  if (from < 0)
    from += tensor.rank;
  if (to < 0)
    to += tensor.rank;
  if (from == to)
    return tensor;
  std::vector<long> shape;
  for (std::int64_t i = 0; i < tensor.rank; ++i) {
    if (from < i && i <= to && !shape.empty())
      shape.back() *= tensor.shape[i];
    else
      shape.push_back(tensor.shape[i]);
  }
  const Tensor base = toContiguous(tensor);
  return makeView(base, base.type, shape);
}

Tensor reshape(const Tensor &tensor, ude::ArrayRef<long> shape) {
  const Tensor base = toContiguous(tensor);
  return makeView(base, base.type, shape);
}

Tensor createF32Tensor(ude::ArrayRef<long> shape) { return allocateContiguousTensor(shape, ElementType::f32); }

namespace {
template <typename T>
constexpr ElementType filledElementType() {
  if constexpr (std::is_same_v<T, signed char>)
    return ElementType::si8;
  else if constexpr (std::is_same_v<T, unsigned char>)
    return ElementType::ui8;
  else if constexpr (std::is_same_v<T, short>)
    return ElementType::si16;
  else
    return ElementType::ui16;
}
} // namespace

template <typename T>
Tensor createFilled(ude::ArrayRef<long> shape, std::int32_t value) {
  Tensor tensor = allocateContiguousTensor(shape, filledElementType<T>());
  // The low 8 or 16 bits of the value.
  const T element = static_cast<T>(value);
  for (T &slot : tensor.getMutableData<T>())
    slot = element;
  return tensor;
}

template Tensor createFilled<signed char>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<unsigned char>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<short>(ude::ArrayRef<long>, std::int32_t);
template Tensor createFilled<unsigned short>(ude::ArrayRef<long>, std::int32_t);

} // namespace kxtl
