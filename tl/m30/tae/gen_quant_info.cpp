// Quant-info generation for the tensor engine: the integer post-processing
// records of each output channel from the floating-point scales, zero
// points and bias of a convolution. The steps the older unit's generation
// shares are its; the engine's shift ranges and sumin rules are here.
#include <algorithm>
#include <optional>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "../../m25/conv/quant_info_steps.h"
#include "../../m25/conv/unit_common.h"
#include "generation_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/tae.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

namespace {

using namespace m25::generation;

// Fields in order: bias, suminScale, suminRShift, preRShift, scale, postRShift.
constexpr long recordWidth = 6;

// Record fields 0 and 3 to 5: the bias in accumulator units and the output
// rescale as preRShift, scale and postRShift.
LogicalResult outputRecord(std::int64_t *record, long c, double s, double foutScale, double biasValue,
                           double correction, long foutBits) {
  // The ratio is used as scale * 2^(e - 15), so the two right shifts together should make up 15 -
  // e.
  const std::optional<ScaleSplit> split = splitScale(s / foutScale);
  if (!split)
    return LogicalResult::failure(fmt::format("rescale of channel {} is not a finite number", c));
  std::int64_t scale = split->mantissa;
  const int e = split->exponent;
  std::int64_t preRShift = 0;
  std::int64_t p0 = 0;
  // A 32-bit output has no multiplier, only a shift, so the ratio must be a power of two, which
  // shows as a mantissa of 16384. A ratio of 0.25 has e = -1 and becomes scale 1 with a shift of
  // 2.
  if (foutBits == 32) {
    if (scale != 16384)
      return LogicalResult::failure("si32 conv does not support rescale, check fout scale");
    scale = 1;
    p0 = 1 - e;
  } else {
    // The smallest pre-shift after which the partial sum that maps to the
    // largest output still fits the 16-bit clamp.
    const double limit = std::ldexp(1.0, static_cast<int>(foutBits - 1)) * foutScale;
    // 25 is the fallback when no shift from 0 to 24 reaches the limit. Example: 8 bits, foutScale
    // 1 and s = 2^-16 give a limit of 128 and v = 2^p * 0.5, so p = 8 is the first to match, and
    // p0 becomes 15 + 15 - 8 = 22.
    preRShift = 25;
    for (int p = 0; p <= 24; ++p) {
      const double v = (std::ldexp(1.0, p) * s) * 32768.0;
      if (std::fabs(v - limit) < std::ldexp(1.0, -52) || v > limit) {
        preRShift = p;
        break;
      }
    }
    p0 = 15 - e - preRShift;
  }
  if (p0 < 0)
    spdlog::info("conv post process does not support left shift: {}, adjust to 0", p0);
  const std::int64_t postRShift = std::max<std::int64_t>(std::min<std::int64_t>(p0, 40), 0);
  // Dividing by s expresses the bias in accumulator steps. The range is checked while the value is
  // still a double, because casting one that does not fit the integer type is undefined.
  const double rounded = roundAway(biasValue / s + correction);
  if (!inInt32(rounded))
    return LogicalResult::failure(fmt::format("can not get bias in range of int32 on channel {}", c));
  auto bias = static_cast<std::int64_t>(rounded);
  // Adds half of the pre-shift divisor so that the shift rounds instead of truncating: with
  // preRShift 8, a bias of 1000 becomes 1128. It is left out when the sum would exceed int32, and
  // for a mantissa of 16384 unless p0 is 14.
  if (preRShift != 0 && (scale != 16384 || p0 == 14)) {
    const std::int64_t raised = bias + (std::int64_t{1} << (preRShift - 1));
    if (raised <= 2147483647)
      bias = raised;
  }
  record[0] = bias;
  record[3] = preRShift;
  record[4] = scale;
  record[5] = postRShift;
  return LogicalResult::success();
}

// Limits the shift in place to -9 through 22 and leaves the matching scale alone, so an adjusted
// pair no longer equals the requested ratio.
void logAdjustedShift(std::int64_t &suminRShift) {
  if (suminRShift > 22) {
    spdlog::info("suminRShift cannot greater than 22: {}, adjust to 22", suminRShift);
    suminRShift = 22;
  } else if (suminRShift < -9) {
    spdlog::info("suminRShift cannot less than -9: {}, adjust to -9", suminRShift);
    suminRShift = -9;
  }
}

// Record fields 1 and 2: the sumin rescale suminScale x 2^-suminRShift.
LogicalResult suminRecord(std::int64_t *record, long c, double ratio, long suminBits) {
  // Also catches a zero product of input and weight scales, for which the caller's division yields
  // infinity or NaN.
  if (!std::isfinite(ratio))
    return LogicalResult::failure(fmt::format("sumin rescale of channel {} is not a finite number", c));
  const char *noRescale = "si32 sumin does not support rescale, check sumin scale";
  int e2 = 0;
  // For a positive ratio frexp returns a fraction from 0.5 up to but not including 1, so the scale
  // lies between 16384 and 32768. A ratio of 0.75 gives 24576 with shift 15.
  const double fraction = std::frexp(ratio, &e2);
  std::int64_t suminScale = static_cast<std::int64_t>(roundAway(fraction * 32768.0));
  std::int64_t suminRShift = 15 - e2;
  // A fraction just below 1 can round up to 32768. Halving it would lower the shift by one, which
  // is impossible at the -9 limit, so the scale saturates at 32767 instead.
  if (suminScale == 32768 && suminRShift <= -9) {
    if (suminBits == 32)
      return LogicalResult::failure(noRescale);
    suminScale = 32767;
    logAdjustedShift(suminRShift);
  } else if (suminScale == 32768) {
    // Renormalises 32768 to half the scale with one less shift. A ratio of 0.99999 goes from 32768
    // with shift 15 to 16384 with shift 14, which is exactly 1; for si32 sumin the same value is
    // scale 1 with shift 0.
    e2 = e2 + 1;
    suminRShift = suminRShift - 1;
    if (suminBits == 32) {
      suminScale = 1;
      suminRShift = 1 - e2;
    } else {
      suminScale = 16384;
      logAdjustedShift(suminRShift);
    }
  } else if (suminBits == 32) {
    if (suminScale != 16384)
      return LogicalResult::failure(noRescale);
    suminScale = 1;
    suminRShift = 1 - e2;
  } else {
    logAdjustedShift(suminRShift);
  }
  record[1] = suminScale;
  record[2] = suminRShift;
  return LogicalResult::success();
}

} // namespace

// Builds six integers per channel: outputRecord fills fields 0 and 3 to 5, and suminRecord fills 1
// and 2 when there is a sumin.
LogicalResult GenQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                           ude::ArrayRef<double> finScales, long finZeroPoint, ude::ArrayRef<double> weightScales,
                           ude::ArrayRef<double> foutScales, long foutZeroPoint, long foutBits,
                           ude::ArrayRef<double> suminScales, long suminZeroPoint, long suminBits) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, quantInfo}}, {{0, bias}, {1, weight}}); refused.failed())
    return refused;
  if (LogicalResult head = tae::checkGenerationHead(quantInfo, bias, ElementType::si64, "quantInfo must be si64");
      head.failed())
    return head;
  if (LogicalResult widths = checkWidthsAndZeroPoint(foutBits, suminBits, finZeroPoint, weight); widths.failed())
    return widths;

  if (quantInfo.rank == 2 && quantInfo.shape[1] != recordWidth)
    return LogicalResult::failure("quantInfo axis 1 size must be 6");
  IntegerChannels prepared;
  if (LogicalResult ready = prepareIntegerChannels(prepared, quantInfo, bias, weight, finScales, finZeroPoint,
                                                   weightScales, foutScales, foutZeroPoint, suminScales,
                                                   suminZeroPoint);
      ready.failed())
    return ready;
  const long channels = prepared.count;
  const std::vector<double> &correction = prepared.correction;
  const BiasValues &biasValues = prepared.bias;

  // The records are built aside: a channel that fails leaves quantInfo as
  // it was.
  std::vector<std::int64_t> records(static_cast<std::size_t>(channels * recordWidth));
  for (long c = 0; c < channels; ++c) {
    std::int64_t *record = records.data() + c * recordWidth;
    // The real value of one accumulator step, to which bias, output and sumin scales are all
    // related.
    const double s = finScales[c] * weightScales[c];
    if (LogicalResult output = outputRecord(record, c, s, foutScales[c], biasValues.at(c), correction[c], foutBits);
        output.failed())
      return output;
    // Neutral sumin rescale, 1 * 2^0, which stays in place when no sumin scales are given.
    record[1] = 1;
    record[2] = 0;
    if (!suminScales.empty())
      if (LogicalResult sumin = suminRecord(record, c, suminScales[c] / s, suminBits); sumin.failed())
        return sumin;
  }
  Tensor target = toContiguous(quantInfo, 0);
  std::copy(records.begin(), records.end(), target.getMutableData<std::int64_t>().data());
  fillIfNotSameView(quantInfo, target);
  return LogicalResult::success();
}

} // namespace kxtl::m30::intrinsic
