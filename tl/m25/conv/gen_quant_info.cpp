// Quant-info generation: the unit's integer post-processing parameters from
// the floating-point scales, zero points and bias of a convolution.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "conv_mac.h"
#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "unit_common.h"

namespace kxtl::m25::intrinsic {

namespace {

// Nearest, ties away from zero.
double roundAway(double x) { return std::round(x); }

bool inInt32(double x) { return x >= -2147483648.0 && x <= 2147483647.0; }

// The 32-bit wrapping sum of zero point x weight over each channel's whole
// kernel, from the unit's own multiply-accumulate.
LogicalResult inputZeroPointSums(const Tensor &weight, long finZeroPoint, long channels,
                                 std::vector<std::int32_t> &sums) {
  const char *failed = "cannot generate input zero point conv2d";
  if (weight.rank < 3)
    return LogicalResult::failure(failed);
  const long kh = weight.shape[weight.rank - 3], kw = weight.shape[weight.rank - 2], cg = weight.shape[weight.rank - 1];
  Tensor input = allocateContiguousTensor({kh, kw, cg}, ElementType::si8);
  for (std::int8_t &value : input.getMutableData<std::int8_t>())
    value = static_cast<std::int8_t>(detail::padByte(finZeroPoint));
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

} // namespace

LogicalResult GenQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                           ude::ArrayRef<double> finScales, long finZeroPoint, ude::ArrayRef<double> weightScales,
                           ude::ArrayRef<double> foutScales, long foutZeroPoint, long foutBits,
                           ude::ArrayRef<double> suminScales, long suminZeroPoint, long suminBits) {
  const bool quantInfoKnown = quantInfo.type != ElementType::invalid;
  if (quantInfoKnown && quantInfo.type != ElementType::si64)
    return LogicalResult::failure("quantInfo must be si64");
  if (quantInfoKnown && quantInfo.rank >= 1 && quantInfo.rank != 2)
    return LogicalResult::failure("quantInfo must be rank of 2");
  if (bias.type != ElementType::invalid && bias.rank > 1)
    return LogicalResult::failure("bias must be rank of 1");
  if (quantInfoKnown && quantInfo.rank >= 1 && bias.type != ElementType::invalid && bias.rank == 1 &&
      quantInfo.shape[0] != -1 && quantInfo.shape[0] != bias.shape[0])
    return LogicalResult::failure("quantInfo and bias axis 0 size must be identical");
  if (quantInfo.rank < 2 || quantInfo.shape[1] != 6)
    return LogicalResult::failure("quantInfo axis 1 size must be 6");
  if (suminBits != 8 && suminBits != 32)
    return LogicalResult::failure("sumin must be 8bit or 32bit");
  if (foutBits != 8 && foutBits != 16 && foutBits != 32)
    return LogicalResult::failure("fout must be 8bit or 32bit");
  if (finZeroPoint != 0 && weight.type == ElementType::invalid)
    return LogicalResult::failure("when fin zero point not zero, weight must be valid");

  // What the channel loop assumes, refused instead of read past.
  if (quantInfo.type != ElementType::si64 || quantInfo.rank != 2 || !detail::isAddressable(quantInfo) ||
      quantInfo.shape[0] < 0)
    return LogicalResult::failure("quantInfo must be an si64 [C, 6] tensor with data");
  const long channels = quantInfo.shape[0];
  const auto covers = [&](ude::ArrayRef<double> scales) { return scales.size() >= static_cast<std::size_t>(channels); };
  if (!covers(finScales) || !covers(weightScales) || !covers(foutScales) ||
      (!suminScales.empty() && !covers(suminScales)))
    return LogicalResult::failure("scales must hold one value per output channel");
  const bool hasBias = bias.hasData();
  if (hasBias && (bias.type != ElementType::f32 || checkedElementCount(bias).value_or(0) < channels))
    return LogicalResult::failure("bias must be f32 with one value per output channel");

  std::vector<double> correction(static_cast<std::size_t>(channels), 0.0);
  if (weight.hasData()) {
    std::vector<std::int32_t> sums;
    if (LogicalResult run = inputZeroPointSums(weight, finZeroPoint, channels, sums); run.failed())
      return run;
    for (long c = 0; c < channels; ++c)
      correction[c] = correction[c] - sums[c];
  }
  for (long c = 0; c < channels; ++c) {
    const double m = finScales[c] * weightScales[c];
    const double t1 = (static_cast<double>(foutZeroPoint) * foutScales[c]) / m;
    if (!suminScales.empty()) {
      const double t2 = (static_cast<double>(suminZeroPoint) * suminScales[c]) / m;
      correction[c] = correction[c] + (t1 - t2);
    } else {
      correction[c] = correction[c] + t1;
    }
  }
  const Tensor biasValues = hasBias ? toContiguous(bias) : Tensor();
  const float *biasData = hasBias ? biasValues.getData<float>().data() : nullptr;
  Tensor target = toContiguous(quantInfo);
  auto *rows = target.getMutableData<std::int64_t>().data();

  for (long c = 0; c < channels; ++c) {
    std::int64_t *row = rows + c * 6;
    const double m = finScales[c] * weightScales[c];
    const double M = m / foutScales[c];
    // A scale of no finite value has no integer parameters.
    if (!std::isfinite(M))
      return LogicalResult::failure(fmt::format("rescale of channel {} is not a finite number", c));
    int e = 0;
    const double f = std::frexp(M, &e);
    double q = roundAway(f * 32768);
    if (q == 32768) {
      q = 16384;
      e = e + 1;
    }
    std::int64_t scale = 0, preRShift = 0, postRShift = 0;
    if (foutBits == 32) {
      if (q != 16384)
        return LogicalResult::failure("si32 conv does not support rescale, check fout scale");
      scale = 1;
      preRShift = 0;
      postRShift = 1 - e;
    } else {
      // The smallest pre-shift after which the partial sum that maps to the
      // largest output still fits the 16-bit clamp.
      const double target = std::ldexp(1.0, static_cast<int>(foutBits - 1)) * foutScales[c];
      preRShift = 17;
      for (int n = 0; n <= 16; ++n) {
        const double v = (std::ldexp(1.0, n) * m) * 32768;
        if (std::fabs(v - target) < std::ldexp(1.0, -52) || target < v) {
          preRShift = n;
          break;
        }
      }
      scale = static_cast<std::int64_t>(q);
      postRShift = 15 - e - preRShift;
    }
    if (postRShift < 0)
      return LogicalResult::failure("conv post process does not support left shift");
    if (postRShift > 31)
      postRShift = 31;
    const double biasValue = hasBias ? static_cast<double>(biasData[c]) : 0.0;
    const double rounded = roundAway(biasValue / m + correction[c]);
    if (!inInt32(rounded))
      return LogicalResult::failure(fmt::format("can not get bias in range of int32 on channel {}", c));
    std::int64_t B = static_cast<std::int64_t>(rounded);
    if (preRShift > 0) {
      const std::int64_t raised = B + (std::int64_t{1} << (preRShift - 1));
      if (raised <= 2147483647)
        B = raised;
    }
    row[0] = B;
    row[3] = preRShift;
    row[4] = scale;
    row[5] = postRShift;

    if (suminScales.empty())
      continue;
    const double Ms = suminScales[c] / m;
    if (!std::isfinite(Ms))
      return LogicalResult::failure(fmt::format("sumin rescale of channel {} is not a finite number", c));
    int es = 0;
    const double fs = std::frexp(Ms, &es);
    const double qs = roundAway(fs * 32768);
    std::int64_t rs = 15 - es;
    std::int64_t suminScale = 0, suminRShift = 0;
    if (qs == 32768 && rs >= -8) {
      if (suminBits == 32) {
        suminScale = 1;
        suminRShift = 1 - (es + 1);
      } else {
        suminScale = 16384;
        suminRShift = std::min<std::int64_t>(rs - 1, 22);
      }
    } else if (qs == 32768) {
      if (suminBits == 32)
        return LogicalResult::failure("si32 sumin does not support rescale, check sumin scale");
      if (rs != -9)
        return LogicalResult::failure("suminRShift cannot less than -9");
      suminScale = 32767;
      suminRShift = -9;
    } else if (suminBits == 32) {
      if (qs != 16384)
        return LogicalResult::failure("si32 sumin does not support rescale, check sumin scale");
      suminScale = 1;
      suminRShift = 1 - es;
    } else {
      if (rs > 22)
        rs = 22;
      if (rs < -9)
        return LogicalResult::failure("suminRShift cannot less than -9");
      suminScale = static_cast<std::int64_t>(qs);
      suminRShift = rs;
    }
    row[1] = suminScale;
    row[2] = suminRShift;
  }
  fillIfNotSameView(quantInfo, target);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
