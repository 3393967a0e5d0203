#pragma once

// The floating-point quantization of one convolution, handed to a quant-info
// generation of either unit, and the records it writes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "m25_test_support.h"

namespace m25test {

using Row = std::vector<std::int64_t>; // bias, suminScale, suminRShift, preRShift, scale, postRShift

struct Quantization {
  std::vector<double> fin{1.0}, weight{1.0}, fout{1.0}, sumin{};
  long finZeroPoint = 0, foutZeroPoint = 0, foutBits = 8, suminZeroPoint = 0, suminBits = 8;
  Tensor bias = absent();
  Tensor weightTensor = absent();
};

// GenQuantInfo's signature, the same in both units.
using QuantGenerator = kxtl::LogicalResult (*)(Tensor &, const Tensor &, const Tensor &, ude::ArrayRef<double>, long,
                                               ude::ArrayRef<double>, ude::ArrayRef<double>, long, long,
                                               ude::ArrayRef<double>, long, long);

inline kxtl::LogicalResult generateWith(QuantGenerator generator, const Quantization &q, Tensor &quantInfo) {
  return generator(quantInfo, q.bias, q.weightTensor, q.fin, q.finZeroPoint, q.weight, q.fout, q.foutZeroPoint,
                   q.foutBits, q.sumin, q.suminZeroPoint, q.suminBits);
}

// Channel rows of a successful generation into [C, 6] records that start
// at -1.
inline std::vector<Row> rowsWith(QuantGenerator generator, const Quantization &q) {
  const long channels = static_cast<long>(q.fin.size());
  Tensor quantInfo = filled<std::int64_t>({channels, 6}, ElementType::si64, -1);
  const kxtl::LogicalResult result = generateWith(generator, q, quantInfo);
  EXPECT_TRUE(result.succeeded) << result.message;
  const auto values = valuesOf<std::int64_t>(quantInfo);
  std::vector<Row> rows;
  for (long c = 0; c < channels; ++c)
    rows.emplace_back(values.begin() + c * 6, values.begin() + c * 6 + 6);
  return rows;
}

// One channel of input scale m, output scale fout, output width foutBits.
inline Quantization withScales(double m, double fout, long foutBits) {
  Quantization q;
  q.fin = {m};
  q.fout = {fout};
  q.foutBits = foutBits;
  return q;
}

// A generation refused by a check: the operands it looks at and its message.
struct GenerationRefusal {
  const char *name;
  Tensor quantInfo, bias;
  long foutBits, suminBits, finZeroPoint;
  std::vector<double> scales; // fin, weight and fout alike
  const char *message;
};

template <std::size_t N>
void expectRefusals(QuantGenerator generator, const GenerationRefusal (&cases)[N]) {
  for (const GenerationRefusal &c : cases) {
    Quantization q;
    q.fin = q.weight = q.fout = c.scales;
    q.bias = c.bias;
    q.foutBits = c.foutBits;
    q.suminBits = c.suminBits;
    q.finZeroPoint = c.finZeroPoint;
    Tensor quantInfo = c.quantInfo;
    const kxtl::LogicalResult result = generateWith(generator, q, quantInfo);
    EXPECT_FALSE(result.succeeded) << c.name;
    EXPECT_EQ(result.message, c.message) << c.name;
  }
}

// A weight with an extent below 0, at any axis, holds no kernel to run the
// input zero point through: refused, not taken for a weight without data.
inline void expectNegativeWeightExtentsRefused(QuantGenerator generator, const Tensor &quantInfo) {
  for (std::int64_t axis = 0; axis < 4; ++axis) {
    Quantization q;
    q.weightTensor = si8({1, 1, 1, 2}, {3, 4});
    q.weightTensor.shape[axis] = -1;
    q.finZeroPoint = 2;
    Tensor target = kxtl::makeContiguousCopy(quantInfo);
    EXPECT_EQ(generateWith(generator, q, target).message,
              "(Impl invoke) The input params: The 1-th parameter fails to convert. The tensor's extent -1 at axis " +
                  std::to_string(axis) + " is below 0");
  }
}

} // namespace m25test
