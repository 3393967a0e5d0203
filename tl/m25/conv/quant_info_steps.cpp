// The steps quant-info generation shares between the two units.
#include "quant_info_steps.h"

#include "conv_mac.h"
#include "kxtl/contiguous.h"
#include "kxtl/element_count.h"
#include "kxtl/negative_extent.h"
#include "kxtl/view_span.h"
#include "unit_common.h"

namespace kxtl::m25::generation {

// Prepares what quant-info generation needs before its channel loop: operand checks, a bias
// correction per channel, readable bias values and the split of a rescale factor.
// prepareIntegerChannels ties most of it together: it checks the operands, lets
// accumulatorCorrections subtract the input zero-point sums and fold in the other zero points,
// then loads the bias. The order matters, since the later steps index scale lists and bias by
// channel without testing their length. Width checks and splitScale are separate calls.
LogicalResult checkWidthsAndZeroPoint(long foutBits, long suminBits, long finZeroPoint, const Tensor &weight) {
  if (suminBits != 8 && suminBits != 32)
    return LogicalResult::failure("sumin must be 8bit or 32bit");
  if (foutBits != 8 && foutBits != 16 && foutBits != 32)
    return LogicalResult::failure("fout must be 8bit or 32bit");
  if (finZeroPoint != 0 && weight.type == ElementType::invalid)
    return LogicalResult::failure("when fin zero point not zero, weight must be valid");
  return LogicalResult::success();
}

// The layout test comes first because the channel count is read from quantInfo: only after a rank
// of 2 and a non-negative extent are established can that count be compared with the list sizes as
// an unsigned number. Scale lists may be longer than needed.
LogicalResult checkChannelOperands(const Tensor &quantInfo, ElementType type, long width, const char *layoutMessage,
                                   const Tensor &bias, const Tensor &weight, ude::ArrayRef<double> finScales,
                                   ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                   ude::ArrayRef<double> suminScales) {
  if (quantInfo.type != type || quantInfo.rank != 2 || quantInfo.shape[0] < 0 || quantInfo.shape[1] != width ||
      !detail::isAddressable(quantInfo))
    return LogicalResult::failure(layoutMessage);
  const long channels = quantInfo.shape[0];
  const auto covers = [&](ude::ArrayRef<double> scales) { return scales.size() >= static_cast<std::size_t>(channels); };
  if (!covers(finScales) || !covers(weightScales) || !covers(foutScales) ||
      (!suminScales.empty() && !covers(suminScales)))
    return LogicalResult::failure("scales must hold one value per output channel");
  // A bias without data passes whatever its type. An element count that does not fit counts as 0
  // and so fails for one or more channels.
  if (bias.hasData() && (bias.type != ElementType::f32 || checkedElementCount(bias).value_or(0) < channels))
    return LogicalResult::failure("bias must be f32 with one value per output channel");
  if (std::optional<std::string> negative = negativeExtentText(weight, "weight"))
    return LogicalResult::failure(*negative);
  return LogicalResult::success();
}

// Uses an input exactly as large as the kernel, with no padding and unit steps, so the convolution
// has a single output position and each channel's result is its whole-kernel sum. A 2x2x1 kernel
// of 1, 2, 3, 4 with zero point 3 gives 30.
LogicalResult inputZeroPointSums(const Tensor &weight, long finZeroPoint, long channels,
                                 std::vector<std::int32_t> &sums) {
  const char *failed = "cannot generate input zero point conv2d";
  if (weight.rank < 3)
    return LogicalResult::failure(failed);
  const long kh = weight.shape[weight.rank - 3], kw = weight.shape[weight.rank - 2], cg = weight.shape[weight.rank - 1];
  // The zero-point input is as large as one channel of the weight: only a
  // weight that its storage holds bounds it.
  if (!viewFitsStorage(weight))
    return LogicalResult::failure(failed);
  Tensor input = allocateContiguousTensor({kh, kw, cg}, ElementType::si8);
  for (std::int8_t &value : input.getMutableData<std::int8_t>())
    value = static_cast<std::int8_t>(detail::padByte(finZeroPoint));
  // The run adds onto psum, so it has to start from zeros.
  Tensor psum = allocateContiguousTensor({1, 1, channels}, ElementType::si32);
  for (std::int32_t &value : psum.getMutableData<std::int32_t>())
    value = 0;
  // Generation writes no trace: the run ignores the library's trace point.
  if (convMacTraced(psum, input, weight, {0, 0, 0, 0}, 0, {1, 1}, {1, 1}, 1, {}).failed())
    return LogicalResult::failure(failed);
  const auto values = psum.getData<std::int32_t>();
  sums.assign(values.begin(), values.end());
  return LogicalResult::success();
}

void foldZeroPoints(std::vector<double> &correction, ude::ArrayRef<double> finScales,
                    ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales, long foutZeroPoint,
                    ude::ArrayRef<double> suminScales, long suminZeroPoint) {
  for (std::size_t c = 0; c < correction.size(); ++c) {
    const double m = finScales[c] * weightScales[c];
    const double t1 = (static_cast<double>(foutZeroPoint) * foutScales[c]) / m;
    if (!suminScales.empty()) {
      const double t2 = (static_cast<double>(suminZeroPoint) * suminScales[c]) / m;
      correction[c] = correction[c] + (t1 - t2);
    } else {
      correction[c] = correction[c] + t1;
    }
  }
}

// Adds to what correction already holds, so the caller sets the starting values. The convolution
// runs for a weight with data even when finZeroPoint is 0, so a weight it refuses fails the call
// then too.
LogicalResult accumulatorCorrections(std::vector<double> &correction, const Tensor &weight, long finZeroPoint,
                                     ude::ArrayRef<double> finScales, ude::ArrayRef<double> weightScales,
                                     ude::ArrayRef<double> foutScales, long foutZeroPoint,
                                     ude::ArrayRef<double> suminScales, long suminZeroPoint) {
  if (weight.hasData()) {
    std::vector<std::int32_t> sums;
    if (LogicalResult run = inputZeroPointSums(weight, finZeroPoint, static_cast<long>(correction.size()), sums);
        run.failed())
      return run;
    for (std::size_t c = 0; c < correction.size(); ++c)
      correction[c] = correction[c] - sums[c];
  }
  foldZeroPoints(correction, finScales, weightScales, foutScales, foutZeroPoint, suminScales, suminZeroPoint);
  return LogicalResult::success();
}

// data points into contiguous, which is why the tensor is kept as a member beside it. Without data
// the pointer stays null and at() returns 0 for each channel.
BiasValues::BiasValues(const Tensor &bias) {
  if (!bias.hasData())
    return;
  contiguous = toContiguous(bias);
  data = contiguous.getData<float>().data();
}

LogicalResult prepareIntegerChannels(IntegerChannels &channels, const Tensor &quantInfo, const Tensor &bias,
                                     const Tensor &weight, ude::ArrayRef<double> finScales, long finZeroPoint,
                                     ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                     long foutZeroPoint, ude::ArrayRef<double> suminScales, long suminZeroPoint) {
  if (LogicalResult operands =
          checkChannelOperands(quantInfo, ElementType::si64, 6, "quantInfo must be an si64 [C, 6] tensor with data",
                               bias, weight, finScales, weightScales, foutScales, suminScales);
      operands.failed())
    return operands;
  channels.count = quantInfo.shape[0];
  // The corrections are accumulated, so every channel starts from 0 even if the struct was used
  // before.
  channels.correction.assign(static_cast<std::size_t>(channels.count), 0.0);
  if (LogicalResult corrected = accumulatorCorrections(channels.correction, weight, finZeroPoint, finScales,
                                                       weightScales, foutScales, foutZeroPoint, suminScales,
                                                       suminZeroPoint);
      corrected.failed())
    return corrected;
  channels.bias = BiasValues(bias);
  return LogicalResult::success();
}

// For a ratio of 0.3, frexp gives 0.6 and exponent -1; 0.6 x 32768 = 19660.8 rounds to 19661. A
// ratio of 0 gives mantissa 0 and exponent 0.
std::optional<ScaleSplit> splitScale(double ratio) {
  // frexp gives no usable exponent for infinity or NaN, so these leave before the split.
  if (!std::isfinite(ratio))
    return std::nullopt;
  ScaleSplit split;
  const double fraction = std::frexp(ratio, &split.exponent);
  double mantissa = roundAway(fraction * 32768);
  // A fraction just below 1 can round up to 32768, which needs a sixteenth bit. For 0.99999,
  // 32767.67 becomes 32768, then 16384 with exponent 1, which is the same value.
  if (mantissa == 32768) {
    mantissa = 16384;
    split.exponent = split.exponent + 1;
  }
  split.mantissa = static_cast<std::int64_t>(mantissa);
  return split;
}

} // namespace kxtl::m25::generation
