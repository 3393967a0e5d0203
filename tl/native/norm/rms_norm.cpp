// RmsNorm: the squares from Mul and their row means from ReduceMean, in
// fout's element type; each row then divided by sqrt(mean + eps) and scaled.
#include <cmath>

#include "common/binary_checks.h"
#include "kxtl/contiguous.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/make_view.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "norm/layer_norm_checks.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

template <typename T>
void rmsNormRows(Tensor &fout, const Tensor &fin, const Tensor &weight, std::int64_t lead, float eps) {
  const std::int64_t last = fin.rank - 1;
  const Tensor fin2 = flattenDims(fin, lead, last);
  Tensor fout2 = flattenDims(fout, lead, last);
  std::vector<long> shape = fin2.getShape().vec();
  Tensor sq = allocateContiguousTensor(shape, fout.type);
  (void)Mul(sq, fin2, fin2);
  shape.back() = 1;
  Tensor mean = allocateContiguousTensor(shape, fout.type);
  (void)ReduceMean(mean, sq, {-1}, true);

  const bool affine = weight.hasData();
  const Tensor weightFlat = affine ? toContiguous(flattenDims(weight, 0, -1)) : Tensor();
  const ude::ArrayRef<T> w = weightFlat.getData<T>();
  // The rows go into a packed working output that is written into fout at
  // once: the copies each row takes may fail for want of memory, which then
  // leaves fout as it was.
  const Tensor work = allocateContiguousTensor(fout2.getShape(), fout2.type);
  const Tensor workAsFout = makeView(work, work.type, fout.getShape());
  forEachLine(work, [&](ude::ArrayRef<long> outer) {
    const Tensor outRow = work.getSubTensor(outer);
    const Tensor inRow = toContiguous(fin2.getSubTensor(outer));
    const float m = static_cast<float>(toContiguous(mean.getSubTensor(outer)).getData<T>()[0]);
    const ude::MutableArrayRef<T> out = outRow.getMutableData<T>();
    const ude::ArrayRef<T> in = inRow.getData<T>();
    for (std::size_t j = 0; j < out.size(); ++j) {
      const float inv = 1.0f / std::sqrt(m + eps);
      const float y = static_cast<float>(in[j]) * inv;
      if (!affine)
        out[j] = static_cast<T>(y);
      else if constexpr (std::is_same_v<T, half>)
        // The product of two halves is exact in binary32: one rounding.
        out[j] = half(static_cast<float>(w[j]) * static_cast<float>(half(y)));
      else
        out[j] = w[j] * y;
    }
  });
  fillIfNotSameView(fout, workAsFout);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rmsNormApart(Tensor &, const Tensor &, const Tensor &, const std::vector<long> &, float);

LogicalResult RmsNorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &axes, float eps) {
  return callBesideOutputs<InputReading::elements>(&rmsNormApart, fout, fin, weight, axes, eps);
}

LogicalResult norm::checkRmsNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                         const std::vector<long> &axes, OperandData data,
                                         std::vector<long> &normalised, std::int64_t &rowLength) {
  if (LogicalResult checked = norm::checkNormOperands(fout, fin); checked.failed())
    return checked;
  const bool affine = data == OperandData::checked ? weight.hasData() : weight.type != ElementType::invalid;
  if (affine && weight.rank > 0 && weight.rank != fin.rank)
    return LogicalResult::failure("weights rank miss");
  if (LogicalResult checked = norm::checkBlockOperands(fout, fin, axes, normalised, rowLength, data); checked.failed())
    return checked;
  if (affine)
    if (LogicalResult checked = norm::checkParameter(weight, "weight", fin.type, rowLength, false, data);
        checked.failed())
      return checked;
  return LogicalResult::success();
}

static LogicalResult rmsNormApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const std::vector<long> &axes,
                                  float eps) {
  std::vector<long> normalised;
  std::int64_t rowLength = 0;
  if (LogicalResult checked =
          norm::checkRmsNormOperands(fout, fin, weight, axes, OperandData::checked, normalised, rowLength);
      checked.failed())
    return checked;

  const norm::TrailingAxes arranged = norm::arrangeTrailing(fin.rank, normalised);
  if (!arranged.identity) {
    Tensor foutView = fout.permute(arranged.permutation);
    return RmsNorm(foutView, fin.permute(arranged.permutation), weight, arranged.trailing, eps);
  }
  const std::int64_t lead = fin.rank - static_cast<std::int64_t>(normalised.size());
  if (checkedElementCount(fout) == 0)
    return LogicalResult::success();
  if (fout.type == ElementType::f32)
    rmsNormRows<float>(fout, fin, weight, lead, eps);
  else
    rmsNormRows<half>(fout, fin, weight, lead, eps);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult rmsNormNoAffineApart(Tensor &, const Tensor &, const std::vector<long> &, float);

LogicalResult RmsNormNoAffine(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps) {
  return callBesideOutputs<InputReading::elements>(&rmsNormNoAffineApart, fout, fin, axes, eps);
}

static LogicalResult rmsNormNoAffineApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps) {
  return RmsNorm(fout, fin, Tensor(), axes, eps);
}

} // namespace kxtl::native
