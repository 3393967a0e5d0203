#pragma once

// The steps that quant-info generation shares between the older unit and
// the current tensor engine: the operand checks their channel loops rely
// on, the input zero-point sums, the zero-point folding into the bias, the
// bias source and the split of a rescale factor into a 15-bit mantissa and
// an exponent. The units differ in their shift ranges and sumin rules.

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "kxtl/logical_result.h"
#include "kxtl/tensor.h"
#include "ude/array_ref.h"

namespace kxtl::m25::generation {

// Nearest, ties away from zero.
inline double roundAway(double x) { return std::round(x); }

inline bool inInt32(double x) { return x >= -2147483648.0 && x <= 2147483647.0; }

// The checks that close both units' list, in their order: suminBits 8 or
// 32, foutBits 8, 16 or 32, and a weight of known type for a non-zero
// input zero point.
LogicalResult checkWidthsAndZeroPoint(long foutBits, long suminBits, long finZeroPoint, const Tensor &weight);

// What a channel loop reads, refused instead of read past: quantInfo of the
// given type, rank 2, [C, width] with C >= 0 and its elements stored
// (layoutMessage otherwise); every scale list holding C values, a non-empty
// suminScales too; a bias with data f32 of C values; a weight of no extent
// below 0, which would pass for one without data and skip the input
// zero-point correction.
LogicalResult checkChannelOperands(const Tensor &quantInfo, ElementType type, long width, const char *layoutMessage,
                                   const Tensor &bias, const Tensor &weight, ude::ArrayRef<double> finScales,
                                   ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                   ude::ArrayRef<double> suminScales);

// The 32-bit wrapping sum of zero point x weight over each channel's whole
// kernel, from the older unit's multiply-accumulate run on an input that
// holds the zero point's low byte everywhere. Generation writes no trace.
// Fails with "cannot generate input zero point conv2d".
LogicalResult inputZeroPointSums(const Tensor &weight, long finZeroPoint, long channels,
                                 std::vector<std::int32_t> &sums);

// correction[c] plus the output zero point, minus the sumin zero point
// (with sumin scales), both in accumulator units finScale x weightScale.
void foldZeroPoints(std::vector<double> &correction, ude::ArrayRef<double> finScales,
                    ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales, long foutZeroPoint,
                    ude::ArrayRef<double> suminScales, long suminZeroPoint);

// Each channel's bias correction in accumulator units: minus the input
// zero-point sums (when the weight has data), then the folded output and
// sumin zero points. correction holds one value per channel.
LogicalResult accumulatorCorrections(std::vector<double> &correction, const Tensor &weight, long finZeroPoint,
                                     ude::ArrayRef<double> finScales, ude::ArrayRef<double> weightScales,
                                     ude::ArrayRef<double> foutScales, long foutZeroPoint,
                                     ude::ArrayRef<double> suminScales, long suminZeroPoint);

// The f32 bias of each channel, 0 without data.
class BiasValues {
public:
  BiasValues() = default;
  explicit BiasValues(const Tensor &bias);
  double at(long channel) const { return data == nullptr ? 0.0 : static_cast<double>(data[channel]); }

private:
  Tensor contiguous;
  const float *data = nullptr;
};

// What the integer generations of both units compute before their channel
// loop: the checks of checkChannelOperands for an si64 [C, 6] quantInfo,
// then each channel's bias correction and the bias values.
struct IntegerChannels {
  long count = 0;
  std::vector<double> correction;
  BiasValues bias;
};
LogicalResult prepareIntegerChannels(IntegerChannels &channels, const Tensor &quantInfo, const Tensor &bias,
                                     const Tensor &weight, ude::ArrayRef<double> finScales, long finZeroPoint,
                                     ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                     long foutZeroPoint, ude::ArrayRef<double> suminScales, long suminZeroPoint);

// A rescale factor as mantissa x 2^-15 x 2^exponent: the frexp mantissa
// rounded to 15 bits, a mantissa rounding up to 32768 folded into 16384 with
// the exponent raised by one. No value for a factor that is not finite.
struct ScaleSplit {
  std::int64_t mantissa = 0;
  int exponent = 0;
};
std::optional<ScaleSplit> splitScale(double ratio);

} // namespace kxtl::m25::generation
