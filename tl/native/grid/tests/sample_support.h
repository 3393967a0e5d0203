/*
 * Lets the sampling tests loop over the four kernels and several element types with one body. A
 * test takes a kind from allKinds, builds its inputs with tensorOf, calls runSample and reads the
 * result with valuesOf, while kindName labels a failure with the kernel's function name. Tests
 * write and compare plain f32 values whatever type the tensors hold. runSample hands fout straight
 * to the kernel, so the caller has to set its shape and type first.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tests/descriptor.h"
#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "grid/sample2d.h"
#include "kxtl/contiguous.h"
#include "kxtl/logical_result.h"

namespace kxtl::native::test {

using ET = ElementType;
using Longs = std::vector<long>;
using kxtl::test::makeView;

inline const char *kindName(SampleKind kind) {
  switch (kind) {
  case SampleKind::GridBilinear:
    return "GridSample2dBilinearNHWC";
  case SampleKind::GridNearest:
    return "GridSample2dNearestNHWC";
  case SampleKind::WarpBilinear:
    return "Warp2dBilinear";
  case SampleKind::WarpNearest:
    return "Warp2dNearest";
  }
  return "?";
}

// The kernel of a kind; the warp kernels take no alignCorners.
inline LogicalResult runSample(SampleKind kind, Tensor &fout, const Tensor &fin, const Tensor &grid,
                               bool borderPadding, bool alignCorners, double padValue) {
  switch (kind) {
  case SampleKind::GridBilinear:
    return GridSample2dBilinearNHWC(fout, fin, grid, borderPadding, alignCorners, padValue);
  case SampleKind::GridNearest:
    return GridSample2dNearestNHWC(fout, fin, grid, borderPadding, alignCorners, padValue);
  case SampleKind::WarpBilinear:
    return Warp2dBilinear(fout, fin, grid, borderPadding, padValue);
  case SampleKind::WarpNearest:
    return Warp2dNearest(fout, fin, grid, borderPadding, padValue);
  }
  return LogicalResult::failure("no such kind");
}

// A new kind has to be added here and in the switches of kindName and runSample; left out here,
// the tests that loop over this list skip it without a failure.
inline const std::vector<SampleKind> &allKinds() {
  static const std::vector<SampleKind> kinds = {SampleKind::GridBilinear, SampleKind::GridNearest,
                                                SampleKind::WarpBilinear, SampleKind::WarpNearest};
  return kinds;
}

inline std::uint32_t bitsOf(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// f32 values held in a tensor of another element type (f16 rounded once,
// integers converted).
inline Tensor tensorOf(const Longs &shape, ET type, const std::vector<float> &values) {
  // The integer cases convert by truncation towards zero, so 0.9 becomes 0 and -1.5 becomes -1;
  // callers pass whole numbers or round first.
  switch (type) {
  case ET::f16: {
    std::vector<half> converted;
    for (float value : values)
      converted.push_back(half(value));
    return makeTensor<half>(shape, type, converted);
  }
  case ET::si16: {
    std::vector<short> converted(values.begin(), values.end());
    return makeTensor<short>(shape, type, converted);
  }
  case ET::si32: {
    std::vector<int> converted(values.begin(), values.end());
    return makeTensor<int>(shape, type, converted);
  }
  case ET::si64: {
    std::vector<long> converted(values.begin(), values.end());
    return makeTensor<long>(shape, type, converted);
  }
  // The values are stored as float here, so the type that arrives should be f32.
  default:
    return makeTensor<float>(shape, type, values);
  }
}

// fout's elements as f32 (f16 widened).
inline std::vector<float> valuesOf(const Tensor &tensor) {
  // Each f16 value is exact in f32, so widening hides no difference.
  if (tensor.type == ET::f16) {
    std::vector<float> values;
    for (half value : readElements<half>(tensor))
      values.push_back(static_cast<float>(value));
    return values;
  }
  return readElements<float>(tensor);
}

} // namespace kxtl::native::test
