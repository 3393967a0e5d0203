// Float quant-info generation for the tensor engine's fp24 post-processing:
// per channel the bias in output units with the zero points folded in, and
// the output and sumin scales divided by the output scale.
#include <algorithm>

#include "../../m25/conv/quant_info_steps.h"
#include "generation_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/m30/tae.h"
#include "kxtl/rank_check.h"

namespace kxtl::m30::intrinsic {

// Fills one {bias, outputScale, suminScale} record per channel, the three floats that fp24Result
// reads as q[0] to q[2]. The arithmetic is done in double and narrowed to float once per field.
LogicalResult GenFloatQuantInfo(Tensor &quantInfo, const Tensor &bias, const Tensor &weight,
                                ude::ArrayRef<double> finScales, long finZeroPoint,
                                ude::ArrayRef<double> weightScales, ude::ArrayRef<double> foutScales,
                                long foutZeroPoint, long foutBits, ude::ArrayRef<double> suminScales,
                                long suminZeroPoint, long suminBits) {
  if (LogicalResult refused = refuseRanksNoTensorHas({{0, quantInfo}}, {{0, bias}, {1, weight}}); refused.failed())
    return refused;
  using namespace m25::generation;
  constexpr long recordWidth = 3;
  if (LogicalResult head = tae::checkGenerationHead(quantInfo, bias, ElementType::f32, "quantInfo must be f32");
      head.failed())
    return head;
  const auto width = [](long bits) { return bits == 8 || bits == 16 || bits == 32; };
  if (!width(suminBits))
    return LogicalResult::failure("sumin must be 8bit 16bit or 32bit");
  if (!width(foutBits))
    return LogicalResult::failure("fout must be 8bit 16bit or 32bit");
  // The zero-point correction is computed from the weights, so a nonzero input zero point can't be
  // handled without them.
  if (finZeroPoint != 0 && weight.type == ElementType::invalid)
    return LogicalResult::failure("when fin zero point not zero, weight must be valid");

  if (quantInfo.rank == 2 && quantInfo.shape[1] != recordWidth)
    return LogicalResult::failure("quantInfo axis 1 size must be 3");
  // Named in full: a unity batch may also see the vector engine's check of
  // that name through another file's using-directive.
  if (LogicalResult operands =
          m25::generation::checkChannelOperands(quantInfo, ElementType::f32, recordWidth,
                                                "quantInfo must be an f32 [C, 3] tensor with data", bias, weight,
                                                finScales, weightScales, foutScales, suminScales);
      operands.failed())
    return operands;
  // Read only after the operand checks, since it sizes the buffers and bounds the per-channel
  // loops below.
  const long channels = quantInfo.shape[0];

  // The input zero point in output units, through the engine's own
  // multiply-accumulate.
  std::vector<double> correction(static_cast<std::size_t>(channels), 0.0);
  // Without weight data the corrections stay zero. Otherwise the channel's sum is brought to
  // output units and subtracted: a sum of 40 with scales 0.5 and 0.25 and an output scale of 0.5
  // gives -10.
  if (weight.hasData()) {
    std::vector<std::int32_t> sums;
    if (LogicalResult run = inputZeroPointSums(weight, finZeroPoint, channels, sums); run.failed())
      return run;
    for (long c = 0; c < channels; ++c)
      correction[c] = correction[c] - ((sums[c] * finScales[c]) * weightScales[c]) / foutScales[c];
  }
  const BiasValues biasValues(bias);
  std::vector<float> records(static_cast<std::size_t>(channels * recordWidth));
  for (long c = 0; c < channels; ++c) {
    const double o = foutScales[c];
    float *record = records.data() + c * recordWidth;
    // Without sumin the zero point suminZeroPoint plays no part and the scale field is a neutral
    // 1.0.
    if (suminScales.empty()) {
      record[0] = static_cast<float>(((biasValues.at(c) / o) + correction[c]) + static_cast<double>(foutZeroPoint));
      record[1] = static_cast<float>((weightScales[c] * finScales[c]) / o);
      record[2] = 1.0f;
    } else {
      // Example: bias 2.0, output scale 0.5, no correction, sumin scale 0.25 with zero point 2,
      // and output zero point 3 give 4 - 1 + 3 = 6. The sumin zero point is removed here because
      // fp24Result multiplies the raw sumin element.
      record[0] = static_cast<float>((((biasValues.at(c) / o) + correction[c]) -
                                      (static_cast<double>(suminZeroPoint) * suminScales[c]) / o) +
                                     static_cast<double>(foutZeroPoint));
      record[1] = static_cast<float>((finScales[c] * weightScales[c]) / o);
      record[2] = static_cast<float>(suminScales[c] / o);
    }
  }
  // quantInfo is first touched here, after the last check that can fail. The target may be a
  // separate buffer, so its contents are copied back when it is not the same view.
  Tensor target = toContiguous(quantInfo, 0);
  std::copy(records.begin(), records.end(), target.getMutableData<float>().data());
  fillIfNotSameView(quantInfo, target);
  return LogicalResult::success();
}

} // namespace kxtl::m30::intrinsic
