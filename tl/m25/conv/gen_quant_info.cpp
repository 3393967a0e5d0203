// Quant-info generation: the unit's integer post-processing parameters from
// the floating-point scales, zero points and bias of a convolution.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "kxtl/contiguous.h"
#include "kxtl/m25/intrinsic.h"
#include "kxtl/operand_separation.h"
#include "quant_info_steps.h"
#include "unit_common.h"

namespace kxtl::m25::intrinsic {

using namespace generation;

// The generation over inputs apart from its output: each channel's record
// is written before the next channel's bias is read.
static LogicalResult genQuantInfoApart(Tensor &, const Tensor &, const Tensor &, ude::ArrayRef<double>, long,
                                       ude::ArrayRef<double>, ude::ArrayRef<double>, long, long, ude::ArrayRef<double>,
                                       long, long);

// Adds no checks of its own: genQuantInfoApart does the work, and the call goes through
// callBesideOutputs because quantInfo rows are written while bias is still being read.
LogicalResult GenQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                           ude::ArrayRef<double> finScales, long finZeroPoint, ude::ArrayRef<double> weightScales,
                           ude::ArrayRef<double> foutScales, long foutZeroPoint, long foutBits,
                           ude::ArrayRef<double> suminScales, long suminZeroPoint, long suminBits) {
  return callBesideOutputs<InputReading::elements>(&genQuantInfoApart, quantInfo, bias, weight, finScales, finZeroPoint,
                                                   weightScales, foutScales, foutZeroPoint, foutBits, suminScales,
                                                   suminZeroPoint, suminBits);
}

// Turns the real-valued scales of a channel into the six-word record that ppLoop applies. With m =
// fin scale * weight scale as the real value of one partial-sum unit, the output rescale M = m /
// fout scale becomes a pre-shift, an integer scale and a post-shift, and the sum-in rescale
// becomes a scale and a shift. The shapes must pass before prepareIntegerChannels supplies the
// channel count, bias and corrections.
static LogicalResult genQuantInfoApart(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                                       ude::ArrayRef<double> finScales, long finZeroPoint,
                                       ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                       long foutZeroPoint, long foutBits, ude::ArrayRef<double> suminScales,
                                       long suminZeroPoint, long suminBits) {
  const bool quantInfoKnown = quantInfo.type != ElementType::invalid;
  if (quantInfoKnown && quantInfo.type != ElementType::si64)
    return LogicalResult::failure("quantInfo must be si64");
  if (quantInfoKnown && quantInfo.rank >= 1 && quantInfo.rank != 2)
    return LogicalResult::failure("quantInfo must be rank of 2");
  if (bias.type != ElementType::invalid && bias.rank > 1)
    return LogicalResult::failure("bias must be rank of 1");
  // A quantInfo axis 0 size of -1 agrees with a bias of any length; only a stated size is
  // compared.
  if (quantInfoKnown && quantInfo.rank >= 1 && bias.type != ElementType::invalid && bias.rank == 1 &&
      quantInfo.shape[0] != -1 && quantInfo.shape[0] != bias.shape[0])
    return LogicalResult::failure("quantInfo and bias axis 0 size must be identical");
  // Unlike the quantInfo checks above, this one also applies when its element type is unset, since
  // rows are addressed below as six words per channel.
  if (quantInfo.rank < 2 || quantInfo.shape[1] != 6)
    return LogicalResult::failure("quantInfo axis 1 size must be 6");
  if (LogicalResult widths = checkWidthsAndZeroPoint(foutBits, suminBits, finZeroPoint, weight); widths.failed())
    return widths;

  IntegerChannels prepared;
  if (LogicalResult ready = prepareIntegerChannels(prepared, quantInfo, bias, weight, finScales, finZeroPoint,
                                                   weightScales, foutScales, foutZeroPoint, suminScales,
                                                   suminZeroPoint);
      ready.failed())
    return ready;
  const long channels = prepared.count;
  const std::vector<double> &correction = prepared.correction;
  const BiasValues &biasValues = prepared.bias;
  Tensor target = toContiguous(quantInfo);
  auto *rows = target.getMutableData<std::int64_t>().data();

  for (long c = 0; c < channels; ++c) {
    std::int64_t *row = rows + c * 6;
    const double m = finScales[c] * weightScales[c];
    const double M = m / foutScales[c];
    // A scale of no finite value has no integer parameters.
    const std::optional<ScaleSplit> split = splitScale(M);
    if (!split)
      return LogicalResult::failure(fmt::format("rescale of channel {} is not a finite number", c));
    const std::int64_t q = split->mantissa;
    const int e = split->exponent;
    std::int64_t scale = 0, preRShift = 0, postRShift = 0;
    if (foutBits == 32) {
      // Both branches read M as q * 2^(e - 15), so q == 16384 means a pure power of two, which a
      // shift alone can apply. M = 0.25 gives e = -1 and a post-shift of 2.
      if (q != 16384)
        return LogicalResult::failure("si32 conv does not support rescale, check fout scale");
      scale = 1;
      preRShift = 0;
      postRShift = 1 - e;
    } else {
      // The smallest pre-shift after which the partial sum that maps to the
      // largest output still fits the 16-bit clamp.
      const double target = std::ldexp(1.0, static_cast<int>(foutBits - 1)) * foutScales[c];
      // Stands when no n from 0 to 16 reaches the target. For m = 2^-14, fout scale 1/8 and 8
      // bits, the target is 16 and v is 2 * 2^n, so n = 3 is chosen.
      preRShift = 17;
      for (int n = 0; n <= 16; ++n) {
        const double v = (std::ldexp(1.0, n) * m) * 32768;
        if (std::fabs(v - target) < std::ldexp(1.0, -52) || target < v) {
          preRShift = n;
          break;
        }
      }
      scale = q;
      // The total shift 15 - e is split between the two stages. Continuing with M = 2^-11 (q =
      // 16384, e = -10) and a pre-shift of 3, this gives 22.
      postRShift = 15 - e - preRShift;
    }
    if (postRShift < 0)
      return LogicalResult::failure("conv post process does not support left shift");
    if (postRShift > 31)
      postRShift = 31;
    // Expresses the bias in partial-sum units: 0.5 at m = 2^-14 becomes 8192 before the correction
    // is added.
    const double rounded = roundAway(biasValues.at(c) / m + correction[c]);
    if (!inInt32(rounded))
      return LogicalResult::failure(fmt::format("can not get bias in range of int32 on channel {}", c));
    std::int64_t B = static_cast<std::int64_t>(rounded);
    // Folds half of the pre-shift's divisor into the bias, so that the plain right shift in ppLoop
    // rounds to nearest; a pre-shift of 3 adds 4. Where the sum would pass the int32 maximum, the
    // bias stays as it was.
    if (preRShift > 0) {
      const std::int64_t raised = B + (std::int64_t{1} << (preRShift - 1));
      if (raised <= 2147483647)
        B = raised;
    }
    row[0] = B;
    row[3] = preRShift;
    row[4] = scale;
    row[5] = postRShift;

    // Words 1 and 2 are not written without sum-in scales; ppLoop leaves them out of its
    // arithmetic when there is no sum-in.
    if (suminScales.empty())
      continue;
    const double Ms = suminScales[c] / m;
    if (!std::isfinite(Ms))
      return LogicalResult::failure(fmt::format("sumin rescale of channel {} is not a finite number", c));
    int es = 0;
    // Ms = 3 splits into 0.75 * 2^2, giving qs = 24576 and rs = 13, and 24576 / 2^13 is 3 again.
    const double fs = std::frexp(Ms, &es);
    const double qs = roundAway(fs * 32768);
    std::int64_t rs = 15 - es;
    std::int64_t suminScale = 0, suminRShift = 0;
    // A fraction just under 1 can round up to 32768, one more than a signed 16-bit scale holds.
    // Halving it to 16384 and shifting one less keeps the same ratio, and rs >= -8 keeps the
    // reduced shift at -9 or above.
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
      // At rs = -9 halving would need a shift of -10, so the largest 16-bit scale is used instead,
      // slightly below the wanted ratio.
      suminScale = 32767;
      suminRShift = -9;
    } else if (suminBits == 32) {
      if (qs != 16384)
        return LogicalResult::failure("si32 sumin does not support rescale, check sumin scale");
      // ppLoop applies only the shift to an si32 sum-in. Ms = 4 gives es = 3 and a shift of -2,
      // which is a left shift by 2.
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
  // Carries the rows back when target is a buffer of its own. The failure returns above skip this
  // step.
  fillIfNotSameView(quantInfo, target);
  return LogicalResult::success();
}

} // namespace kxtl::m25::intrinsic
