/*
 * Compares and merges operand shapes, and converts between dynamic and static extents. A negative
 * extent marks a dynamic dimension, and its magnitude serves as the size when strides are
 * computed. In the merging functions an operand that is invalid or has rank 0 places no constraint
 * on the shape.
 */
#include "kxtl/shape_helpers.h"

#include <climits>

#include "kxtl/rank_check.h"
#include "kxtl/strides.h"

namespace kxtl {

namespace {
// Step 3 of the common-shape rule for one operand.
bool mergeOperandShape(std::vector<long> &shape, const Tensor &tensor) {
  // A rank outside the shape array has no shape to merge.
  if (!hasRankOfATensor(tensor))
    return false;
  if (tensor.type == ElementType::invalid || tensor.rank == 0)
    return true;
  // An empty shape means no operand has set one yet, so this operand's shape is adopted and later
  // ones must equal it exactly, signs included.
  if (shape.empty()) {
    shape = tensor.getShape().vec();
    return true;
  }
  return ude::ArrayRef<long>(shape) == tensor.getShape();
}
} // namespace

// No value means a rank out of range or two differing shapes. An empty vector is a success in
// which neither operand had a shape.
std::optional<std::vector<long>> getCommonShape(const Tensor &a, const Tensor &b) {
  std::vector<long> shape;
  if (!hasRankOfATensor(a))
    return std::nullopt;
  if (a.type != ElementType::invalid && a.rank > 0)
    shape = a.getShape().vec();
  if (!mergeOperandShape(shape, b))
    return std::nullopt;
  return shape;
}

// Gives the same verdict as getCommonShape without building a vector.
bool haveCommonShape(const Tensor &a, const Tensor &b) {
  if (!hasRankOfATensor(a) || !hasRankOfATensor(b))
    return false;
  const auto shaped = [](const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 0; };
  return !shaped(a) || !shaped(b) || a.getShape() == b.getShape();
}

std::optional<std::vector<long>> mergeCommonShape(std::vector<long> shape, const Tensor &a, const Tensor &b) {
  if (!mergeOperandShape(shape, a) || !mergeOperandShape(shape, b))
    return std::nullopt;
  return shape;
}

bool allStaticShapes(ude::ArrayRef<Tensor> tensors) {
  for (const Tensor &tensor : tensors)
    for (long size : tensor.getShape())
      if (size < 0)
        return false;
  return true;
}

long extentMagnitude(long extent) {
  if (extent >= 0)
    return extent;
  // Negating LONG_MIN would overflow a long, so it becomes LONG_MAX.
  return extent == LONG_MIN ? LONG_MAX : -extent;
}

std::vector<long> getDynamicDims(const Tensor &tensor) {
  std::vector<long> dims;
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    if (tensor.shape[i] < 0)
      dims.push_back(i);
  return dims;
}

namespace {
std::vector<long> absoluteShape(const Tensor &tensor) {
  std::vector<long> shape = tensor.getShape().vec();
  for (long &size : shape)
    size = extentMagnitude(size);
  return shape;
}
} // namespace

// The result carries only type and layout: its storage is null and its offset 0.
Tensor getStaticTensorType(const Tensor &tensor) {
  const std::vector<long> shape = absoluteShape(tensor);
  return Tensor(shape, getStrides(shape, tensor.getElementByteWidth()), tensor.type, 0, nullptr);
}

void markDynamicDims(Tensor &tensor, std::vector<long> axes) {
  std::vector<long> shape = tensor.getShape().vec();
  for (long axis : axes) {
    // The sign is dropped, so -1 names axis 1 and does not count from the end.
    axis = extentMagnitude(axis);
    // An axis outside the shape names no dimension.
    if (axis < static_cast<long>(shape.size()))
      shape[axis] = shape[axis] == LONG_MIN ? LONG_MAX : -shape[axis];
  }
  // Strides need sizes without signs, while the tensor keeps the signed shape: {4, 8} with axis 1
  // marked becomes {4, -8}, with strides taken from {4, 8}. The rebuilt tensor no longer refers to
  // its storage.
  std::vector<long> sizes = shape;
  for (long &size : sizes)
    size = extentMagnitude(size);
  tensor = Tensor(shape, getStrides(sizes, tensor.getElementByteWidth()), tensor.type, 0, nullptr);
}

// Changes the extents in place and, unlike getStaticTensorType, leaves strides, offset and storage
// as they were.
void makeShapeStatic(Tensor &tensor) {
  for (std::int64_t i = 0; i < tensor.rank; ++i)
    tensor.shape[i] = extentMagnitude(tensor.shape[i]);
}

} // namespace kxtl
