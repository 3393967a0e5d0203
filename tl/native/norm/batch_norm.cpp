// BatchNormChannelLast: per-channel statistics given by the caller, one
// binary32 step at a time per element; the affine form scales a value
// already rounded to fout's type.
#include <cmath>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "common/tensor_helpers.h"
#include "kxtl/native/norm.h"
#include "kxtl/operand_separation.h"
#include "kxtl/trace.h"
#include "norm/batch_norm_checks.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

// Every span is indexed by the channel, the position within a row, so one that is not empty must
// hold at least as many elements as a row. The spans own nothing.
template <typename T>
struct ChannelParameters {
  ude::ArrayRef<T> mean;
  ude::ArrayRef<T> var;
  ude::ArrayRef<T> weight; // empty in the no-affine form
  ude::ArrayRef<T> bias;   // empty when no bias holds data: a shift by 0
};

// T is the element type of fin, fout and the parameters alike. Traced is a template argument so
// that the untraced loop carries no comparison per element.
template <typename T, bool Traced>
void batchNormRows(Tensor &fout, const Tensor &fin, const ChannelParameters<T> &p, float eps,
                   const TraceRecord &trace) {
  // The empty span is the only mark of the no-affine form here, so a caller must leave weight
  // empty to get it.
  const bool affine = !p.weight.empty();
  norm::forEachRowPair<T, T>(fout, fin, [&](ude::ArrayRef<long> outer, auto out, auto in) {
    for (std::size_t c = 0; c < out.size(); ++c) {
      const float x = static_cast<float>(in[c]);
      const float mean = static_cast<float>(p.mean[c]);
      const float var = static_cast<float>(p.var[c]);
      // eps joins the variance before the root, which keeps the divisor above 0 for a constant
      // channel when eps is positive. With x 5, mean 1, var 3 and eps 1, s is 4, d is 4, r is 2
      // and q is 2; weight 3 and bias 0.5 then give 6.5.
      const float s = var + eps;
      const float d = x - mean;
      const float r = std::sqrt(s);
      float q = d / r;
      // Reading the stored value back makes the rounding count in the affine step. A q of 2048.5
      // becomes 2048 in f16; with weight 1 and bias 0.75 the sum 2048.75 is stored as 2048, where
      // the unrounded q would have given 2050.
      if constexpr (std::is_same_v<T, half>) {
        out[c] = half(q);
        q = static_cast<float>(out[c]);
      } else {
        out[c] = q;
      }
      const float weight = affine ? static_cast<float>(p.weight[c]) : 1.0f;
      const float bias = affine && !p.bias.empty() ? static_cast<float>(p.bias[c]) : 0.0f;
      // Without a weight the value stored above is final. Otherwise it is overwritten, and for
      // half this store rounds a second time.
      if (affine)
        out[c] = static_cast<T>(q * weight + bias);
      if constexpr (Traced) {
        const long index = static_cast<long>(c);
        // The traced position is the row's outer coordinates followed by the channel.
        if (matchesTracePoint(trace.point, outer, ude::ArrayRef<long>(index)))
          spdlog::info("fout{} = batchnorm(fin{} - mean{}) / sqrt(var{} + eps) * weight{} + "
                       "bias{} -> {}",
                       formatCoord(outer, ude::ArrayRef<long>(index)), x, mean, var, weight, bias,
                       static_cast<float>(out[c]));
      }
    }
  });
}

// Expects operands that checkBatchNormOperands has accepted, with T matching fout's type.
template <typename T>
void batchNormLoop(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var, const Tensor &weight,
                   const Tensor &bias, bool affine, float eps) {
  const TraceRecord trace = TraceRecord::read();
  // Made contiguous once per call; the spans live as long as these tensors.
  const Tensor meanDense = toInnerContiguous(mean);
  const Tensor varDense = toInnerContiguous(var);
  // An absent weight becomes a default tensor, whose empty span batchNormRows reads as the
  // no-affine form.
  const Tensor weightDense = affine ? toInnerContiguous(weight) : Tensor();
  // A bias counts only beside a weight; given alone it is ignored.
  const Tensor biasDense = affine && bias.hasData() ? toInnerContiguous(bias) : Tensor();
  const ChannelParameters<T> parameters{meanDense.getData<T>(), varDense.getData<T>(), weightDense.getData<T>(),
                                        biasDense.getData<T>()};
  if (trace.traced())
    batchNormRows<T, true>(fout, fin, parameters, eps, trace);
  else
    batchNormRows<T, false>(fout, fin, parameters, eps, trace);
}

// An untyped tensor stands for an absent operand, so its rank is not looked at. Ranks 0 and 1 both
// pass.
bool rankAbove1(const Tensor &tensor) { return tensor.type != ElementType::invalid && tensor.rank > 1; }

} // namespace

// The affine operands count where they hold data; without the data, where
// they are typed (a host gives a typed operand its data).
LogicalResult norm::checkBatchNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &mean,
                                           const Tensor &var, const Tensor &weight, const Tensor &bias,
                                           OperandData data) {
  const auto given = [data](const Tensor &tensor) {
    return data == OperandData::checked ? tensor.hasData() : tensor.type != ElementType::invalid;
  };
  if (LogicalResult checked = norm::checkNormOperands(fout, fin); checked.failed())
    return checked;
  if (rankAbove1(mean) || rankAbove1(var))
    return LogicalResult::failure("parameters rank miss");
  // Either operand being given puts both ranks under the check, even for a bias that is not read
  // for want of a weight.
  if ((given(weight) || given(bias)) && (rankAbove1(weight) || rankAbove1(bias)))
    return LogicalResult::failure("weight and bias rank miss");
  // The kernel treats every type other than f32 as half, so other types must be refused here.
  if (!norm::isF32OrF16(fout.type))
    return unknownElementType(fout.type);
  if (LogicalResult checked = norm::checkRowOperands(fout, fin, "input and output shape miss", data);
      checked.failed())
    return checked;
  // The rows read one element of each parameter per channel.
  const std::int64_t channels = fin.rank > 0 ? fin.shape[fin.rank - 1] : 1;
  const bool affine = given(weight);
  // An output without elements reads no parameter, so their lengths do not matter then. A count
  // that cannot be represented differs from 0 and still leads to the checks.
  if (checkedElementCount(fout) != 0) {
    // A null pointer marks a parameter that the rows will not read. For fin of shape [2, 3, 4],
    // each of the others is checked against 4 channels.
    const std::pair<const Tensor *, const char *> read[] = {{&mean, "mean"},
                                                            {&var, "var"},
                                                            {affine ? &weight : nullptr, "weight"},
                                                            {affine && given(bias) ? &bias : nullptr, "bias"}};
    for (const auto &[parameter, name] : read)
      if (parameter != nullptr)
        if (LogicalResult checked = norm::checkParameter(*parameter, name, fin.type, channels, true, data);
            checked.failed())
          return checked;
  }
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult batchNormChannelLastApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const Tensor &,
                                               const Tensor &, float);

LogicalResult BatchNormChannelLast(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                   const Tensor &weight, const Tensor &bias, float eps) {
  return callBesideOutputs<InputReading::elements>(&batchNormChannelLastApart, fout, fin, mean, var, weight, bias, eps);
}

// fout is first written after all checks have passed, so a refused call leaves it as it was.
static LogicalResult batchNormChannelLastApart(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                               const Tensor &weight, const Tensor &bias, float eps) {
  if (LogicalResult checked =
          norm::checkBatchNormOperands(fout, fin, mean, var, weight, bias, OperandData::checked);
      checked.failed())
    return checked;
  // This must stay the same test that the checks apply to weight, or the loop could read a weight
  // that was not checked.
  const bool affine = weight.hasData();
  if (fout.type == ElementType::f32)
    batchNormLoop<float>(fout, fin, mean, var, weight, bias, affine, eps);
  else
    batchNormLoop<half>(fout, fin, mean, var, weight, bias, affine, eps);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult batchNormChannelLastNoAffineApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, float);

LogicalResult BatchNormChannelLastNoAffine(Tensor &fout, const Tensor &fin, const Tensor &mean, const Tensor &var,
                                           float eps) {
  return callBesideOutputs<InputReading::elements>(&batchNormChannelLastNoAffineApart, fout, fin, mean, var, eps);
}

static LogicalResult batchNormChannelLastNoAffineApart(Tensor &fout, const Tensor &fin, const Tensor &mean,
                                                       const Tensor &var, float eps) {
  // The default tensors hold no data, which selects the no-affine form. Going through the exported
  // function applies the same operand checks as the affine call.
  return BatchNormChannelLast(fout, fin, mean, var, Tensor(), Tensor(), eps);
}

} // namespace kxtl::native
