#pragma once

#include <optional>
#include <vector>

#include "kxtl/tensor.h"

namespace kxtl {

// The shape shared by the typed, non-scalar operands; no value when two differ.
std::optional<std::vector<long>> getCommonShape(const Tensor &a, const Tensor &b);
std::optional<std::vector<long>> mergeCommonShape(std::vector<long> shape, const Tensor &a, const Tensor &b);
// Whether getCommonShape(a, b) has a value, without building the shape: a
// tensor of no type or of rank 0 takes the other's shape.
bool haveCommonShape(const Tensor &a, const Tensor &b);

// The size of an extent, dynamic ones being marked negative. INT64_MIN has
// no positive twin: it is held at the largest value, so that any count over
// it is refused rather than negated past 64 bits.
long extentMagnitude(long extent);

// No tensor has a negative (dynamic) dimension.
bool allStaticShapes(ude::ArrayRef<Tensor> tensors);
// Indices of the negative dimensions, ascending.
std::vector<long> getDynamicDims(const Tensor &tensor);
// A tensor without data: absolute shape, packed strides.
Tensor getStaticTensorType(const Tensor &tensor);
// Negates the listed dimensions and drops the storage.
void markDynamicDims(Tensor &tensor, std::vector<long> axes);
void makeShapeStatic(Tensor &tensor);

} // namespace kxtl
