#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kxtl/export.h"
#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"

namespace kxtl {

// Element-by-element checks of a computed tensor (cal) against a reference
// (ref), of any layouts. A failure's message explains it: the shapes or
// types, or the difference report (count, largest difference, first, last
// and largest differing coordinates), followed by the mismatch grid when
// showGrid is set. Nothing is printed.
//
// Close when |cal - ref| <= absoluteTolerance + relativeTolerance * |ref|,
// in single precision after both are cast to f32; with equalNan a NaN in
// both at one position counts as close.
KXTL_EXPORT LogicalResult AllClose(const Tensor &cal, const Tensor &ref, float relativeTolerance,
                                   float absoluteTolerance, bool equalNan, bool showGrid);
// Equal values of one element type (integers, f16 or f32; +0 equals -0, a
// NaN equals nothing). Another element type of cal stops the process.
KXTL_EXPORT LogicalResult AllIdentical(const Tensor &cal, const Tensor &ref, bool showGrid);

// A metric's value, or why there is none.
struct MetricResult {
  float value = 0.0f;
  // The coordinate of the maximum for MaximumQuantizationNoise.
  std::string valueText;
  bool succeeded = false;
  std::string message;
};

// Metrics of two tensors of one shape and one element type (f32, f16, si8,
// si16, si32 or bool8; another type of a stops the process), summed in
// single precision in element order.
// The largest |a - b| and its coordinate, "[i,j,...]".
KXTL_EXPORT MetricResult MaximumQuantizationNoise(const Tensor &a, const Tensor &b);
// sqrt(sum of (a - b)^2 / element count).
KXTL_EXPORT MetricResult RootMeanSquareDeviation(const Tensor &a, const Tensor &b);
// sum(a * b) / (sqrt(sum b^2) * sqrt(sum a^2)): the cosine similarity.
KXTL_EXPORT MetricResult CosineDistance(const Tensor &a, const Tensor &b);
// (sqrt(sum (a - b)^2) / sqrt(sum a^2)) / element count; a is the signal.
KXTL_EXPORT MetricResult SignalQuantizationNoiseRatio(const Tensor &a, const Tensor &b);

// The picture of an si8 mismatch mask (an element differs when above 0):
// a header with the dimensions, then for each pair of adjacent dimensions a
// map of "x" (some element with those two coordinates differs) and ".",
// shrunk by max pooling to at most 75 x 75 cells.
KXTL_EXPORT std::string formatMismatchGrid(const Tensor &mask);

// The row-major coordinate of element k of the tensor's shape; empty for
// rank 0 or a k beyond the element count.
std::vector<long> getCoordOfOffset(const Tensor &tensor, std::int64_t k);

} // namespace kxtl
