#pragma once
// Building and reading the convolution tests' tensors, and calling the
// entry of a spatial rank.

#include <cstdint>
#include <cstring>
#include <limits>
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
