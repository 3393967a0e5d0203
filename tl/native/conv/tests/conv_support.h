#pragma once
// Building and reading the convolution tests' tensors, and calling the
// entry of a spatial rank.

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "common/tests/kernel_support.h"
#include "default_logger_capture.h"
#include "kxtl/native/conv.h"

namespace kxtl::native::test {

using ET = ElementType;

// A dense f32 or f16 tensor of the values (rounded to half for f16).
inline Tensor floats(std::vector<long> shape, ET type, const std::vector<float> &values) {
  if (type == ET::f16) {
    std::vector<half> halves;
    for (float value : values)
      halves.push_back(half(value));
    return makeTensor<half>(shape, type, halves);
  }
  return makeTensor<float>(shape, type, values);
}

inline long elementCount(const std::vector<long> &shape) {
  long count = 1;
  for (long extent : shape)
    count *= extent;
  return count;
}

// An output full of NaN, so that an element the kernel leaves alone shows.
inline Tensor output(std::vector<long> shape, ET type) {
  return floats(shape, type,
                std::vector<float>(static_cast<std::size_t>(elementCount(shape)),
                                   std::numeric_limits<float>::quiet_NaN()));
}

// A tensor of ones.
inline Tensor ones(std::vector<long> shape, ET type) {
  return floats(shape, type, std::vector<float>(static_cast<std::size_t>(elementCount(shape)), 1.0f));
}

// [lead, spatial (S times), channels].
inline std::vector<long> spatialShape(int S, long lead, long spatial, long channels) {
  std::vector<long> shape{lead};
  shape.insert(shape.end(), static_cast<std::size_t>(S), spatial);
  shape.push_back(channels);
  return shape;
}

inline std::vector<float> randomFloats(std::mt19937 &random, long count) {
  std::uniform_real_distribution<float> value(-2, 2);
  std::vector<float> values;
  for (long i = 0; i < count; ++i)
    values.push_back(value(random));
  return values;
}

// The same values in every other channel of a tensor twice as wide (the
// channels between them hold NaN), so that the channel axis is not dense.
inline Tensor everyOtherChannel(const Tensor &dense) {
  std::vector<long> wideShape = dense.getShape().vec();
  wideShape.back() *= 2;
  Tensor view = output(wideShape, dense.type);
  view.shape[view.rank - 1] = dense.shape[dense.rank - 1];
  view.strides[view.rank - 1] *= 2;
  view.fill(dense, {}, {});
  return view;
}

// A case of a numpy fixture: shapes, parameters and f32 (or, for a half
// output, f16) bit patterns.
struct NumpyCase {
  int S;
  std::vector<long> finShape, weightShape, foutShape, stride, pad, dilation;
  long groups;
  bool halfOut;
  std::vector<std::uint32_t> fin, weight, bias, expected;
};

inline Tensor fromBits(const std::vector<long> &shape, const std::vector<std::uint32_t> &patterns) {
  std::vector<float> values;
  for (std::uint32_t pattern : patterns)
    values.push_back(std::bit_cast<float>(pattern));
  return floats(shape, ET::f32, values);
}

// The elements in row-major order as floats (halves widened).
inline std::vector<float> values(const Tensor &tensor) {
  std::vector<float> result;
  if (tensor.type == ET::f16) {
    for (half value : readElements<half>(tensor))
      result.push_back(static_cast<float>(value));
  } else {
    result = readElements<float>(tensor);
  }
  return result;
}

// Whether every channel between the viewed ones of an everyOtherChannel
// view still holds its NaN.
inline bool gapsUntouched(const Tensor &view) {
  Tensor whole = view;
  whole.shape[whole.rank - 1] *= 2;
  whole.strides[whole.rank - 1] /= 2;
  const std::vector<float> all = values(whole);
  for (std::size_t i = 1; i < all.size(); i += 2)
    if (!std::isnan(all[i]))
      return false;
  return true;
}

// The elements' bit patterns, for bit-for-bit comparisons.
inline std::vector<std::uint32_t> bits(const Tensor &tensor) {
  std::vector<std::uint32_t> result;
  if (tensor.type == ET::f16) {
    for (half value : readElements<half>(tensor))
      result.push_back(value.bits);
  } else {
    for (float value : readElements<float>(tensor)) {
      std::uint32_t pattern = 0;
      std::memcpy(&pattern, &value, sizeof pattern);
      result.push_back(pattern);
    }
  }
  return result;
}

// The entry of spatial rank S (1, 2 or 3).
inline LogicalResult convolve(int S, Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                              const std::vector<long> &stride, const std::vector<long> &pad,
                              const std::vector<long> &dilation, long groupNum) {
  if (S == 1)
    return Conv1dNLC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
  if (S == 2)
    return Conv2dNHWC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
  return Conv3dNDHWC(fout, fin, weight, bias, stride, pad, dilation, groupNum);
}

// The transposed entry of spatial rank S (1, 2 or 3).
inline LogicalResult convolveTransposed(int S, Tensor &fout, const Tensor &fin, const Tensor &weight,
                                        const Tensor &bias, const std::vector<long> &stride,
                                        const std::vector<long> &pad, const std::vector<long> &dilation, long group,
                                        bool illegalWeight) {
  if (S == 1)
    return Conv1dTransposeNWC(fout, fin, weight, bias, stride, pad, dilation, group, illegalWeight);
  if (S == 2)
    return Conv2dTransposeNHWC(fout, fin, weight, bias, stride, pad, dilation, group, illegalWeight);
  return Conv3dTransposeNDHWC(fout, fin, weight, bias, stride, pad, dilation, group, illegalWeight);
}

// The messages of the captured lines, "info|" removed.
inline std::vector<std::string> loggedLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.rfind("info|", 0) == 0)
      line = line.substr(5);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

} // namespace kxtl::native::test
