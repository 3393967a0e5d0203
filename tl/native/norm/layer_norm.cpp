// LayerNorm: the block means and variances come from ReduceMean, Sub, Mul and
// Cast on binary32 temporaries; only the last per-element step is computed
// here. Normalised axes that are not trailing and ascending are brought there
// by permuted views.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "kxtl/native/binary.h"
#include "kxtl/native/eltwise.h"
#include "kxtl/native/make_view.h"
#include "kxtl/native/norm.h"
#include "kxtl/native/reduce.h"
#include "kxtl/operand_separation.h"
#include "kxtl/strides.h"
#include "kxtl/trace.h"
#include "norm/layer_norm_checks.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

// A parameter read flat, as contiguous elements of its own row-major order.
Tensor flatParameter(const Tensor &parameter) { return toContiguous(flattenDims(parameter, 0, -1)); }

// The normalised value of one element: the row's statistics applied, then
// the weight and the bias when given.
template <typename T>
T normalisedElement(float x, float m, float s, bool affine, float scale, float shift) {
  const float y = (x - m) / s;
  if constexpr (std::is_same_v<T, half>) {
    // Rounded to f16 before the scale, and once more after the shift.
    const half normalised(y);
    return affine ? half(static_cast<float>(normalised) * scale + shift) : normalised;
  } else {
    return affine ? y * scale + shift : y;
  }
}

// The untraced rows over packed X and Y: each row's mean and variance as
// ReduceMean computes them over the binary32 temporaries (x * (1 / n) summed
// in order, then (x - mean)^2 * (1 / n) summed in order), without the
// temporaries. Rows go eight at a time, so that their sums, each a chain in
// its fixed order, overlap.
template <typename T>
void layerNormPackedRows(const T *xs, T *ys, long rows, long n, float eps, const T *w, const T *b, bool affine,
                         bool shifted) {
  constexpr long group = 8;
  const float divisor = 1.0f / static_cast<float>(n);
  for (long first = 0; first < rows; first += group) {
    const long count = std::min(group, rows - first);
    const T *x = xs + first * n;
    float mean[group] = {};
    float var[group] = {};
    for (long j = 0; j < n; ++j)
      for (long r = 0; r < count; ++r)
        mean[r] = mean[r] + static_cast<float>(x[r * n + j]) * divisor;
    for (long j = 0; j < n; ++j) {
      for (long r = 0; r < count; ++r) {
        const float d = static_cast<float>(x[r * n + j]) - mean[r];
        var[r] = var[r] + (d * d) * divisor;
      }
    }
    for (long r = 0; r < count; ++r) {
      const float s = std::sqrt(var[r] + eps);
      T *y = ys + (first + r) * n;
      for (long j = 0; j < n; ++j) {
        const float scale = affine ? static_cast<float>(w[j]) : 1.0f;
        const float shift = shifted ? static_cast<float>(b[j]) : 0.0f;
        y[j] = normalisedElement<T>(static_cast<float>(x[r * n + j]), mean[r], s, affine, scale, shift);
      }
    }
  }
}

template <typename T>
void LayerNormImpl(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias, std::int64_t kept,
                   float eps) {
  const std::int64_t last = fin.rank - 1;
  const Tensor X = flattenDims(fin, kept, last);
  Tensor Y = flattenDims(fout, kept, last);
  const TraceRecord trace = TraceRecord::read();
  const bool affine = weight.hasData();
  const Tensor weightFlat = affine ? flatParameter(weight) : Tensor();
  // A weight without a bias shifts by 0.
  const bool shifted = affine && bias.hasData();
  const Tensor biasFlat = shifted ? flatParameter(bias) : Tensor();
  const ude::ArrayRef<T> w = weightFlat.getData<T>();
  const ude::ArrayRef<T> b = biasFlat.getData<T>();

  // A traced call runs the kernels its statistics come from, which trace
  // too; an untraced one computes the same values row by row.
  // The rows go into a packed working output that is written into fout at
  // once (or into fout itself where Y is its packed view and nothing is
  // allocated between the rows): the copies taken on the way may fail for
  // want of memory, which then leaves fout as it was.
  const bool packedRows = !trace.traced() && X.hasData() && Y.hasData() && X.isContiguous() && Y.isContiguous() &&
                          X.rank >= 1;
  const bool inFout =
      packedRows && Y.storage == fout.storage && Y.offset == fout.offset && fout.isContiguous();
  const Tensor work = inFout ? Y : allocateContiguousTensor(Y.getShape(), Y.type);
  const Tensor workAsFout = inFout ? fout : makeView(work, work.type, fout.getShape());
  if (packedRows) {
    const long n = X.shape[X.rank - 1];
    layerNormPackedRows<T>(X.getData<T>().data(), work.getMutableData<T>().data(),
                           checkedElementCount(X).value_or(0) / n, n, eps, w.data(), b.data(), affine,
                           shifted);
    fillIfNotSameView(fout, workAsFout);
    return;
  }
  std::vector<long> shape = X.getShape().vec();
  std::vector<long> statisticShape = shape;
  statisticShape.back() = 1;
  const std::vector<long> lastAxis = {-1};

  // Checked above: with these shapes and types the calls succeed.
  Tensor mean = createF32Tensor(statisticShape);
  (void)ReduceMean(mean, X, lastAxis, true);
  Tensor widened = createF32Tensor(shape);
  (void)Cast(widened, X, true);
  Tensor centred = createF32Tensor(shape);
  (void)Sub(centred, widened, mean);
  Tensor squares = createF32Tensor(shape);
  (void)Mul(squares, centred, centred);
  Tensor var = createF32Tensor(statisticShape);
  (void)ReduceMean(var, squares, lastAxis, true);

  forEachLine(work, [&](ude::ArrayRef<long> outer) {
    const Tensor yRow = work.getSubTensor(outer);
    const Tensor xRow = toContiguous(X.getSubTensor(outer));
    const float m = toContiguous(mean.getSubTensor(outer)).getData<float>()[0];
    const float v = toContiguous(var.getSubTensor(outer)).getData<float>()[0];
    const ude::MutableArrayRef<T> out = yRow.getMutableData<T>();
    const ude::ArrayRef<T> in = xRow.getData<T>();
    const float s = std::sqrt(v + eps);
    for (std::size_t j = 0; j < out.size(); ++j) {
      const float x = static_cast<float>(in[j]);
      const float scale = affine ? static_cast<float>(w[j]) : 1.0f;
      const float shift = shifted ? static_cast<float>(b[j]) : 0.0f;
      out[j] = normalisedElement<T>(x, m, s, affine, scale, shift);
      if (trace.traced()) {
        const long index = static_cast<long>(j);
        if (matchesTracePoint(trace.point, outer, ude::ArrayRef<long>(index)))
          spdlog::info("fout{} = layernorm(fin{} - mean{}) / sqrt(var{} + eps) * weight{} + "
                       "bias{} -> {}",
                       formatCoord(outer, ude::ArrayRef<long>(index)), x, m, v, scale, shift,
                       static_cast<float>(out[j]));
      }
    }
  });
  fillIfNotSameView(fout, workAsFout);
}

} // namespace

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult layerNormApart(Tensor &, const Tensor &, const Tensor &, const Tensor &, const std::vector<long> &,
                                    float);

LogicalResult LayerNorm(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                        const std::vector<long> &axes, float eps) {
  return callBesideOutputs<InputReading::elements>(&layerNormApart, fout, fin, weight, bias, axes, eps);
}

LogicalResult norm::checkLayerNormOperands(const Tensor &fout, const Tensor &fin, const Tensor &weight,
                                           const Tensor &bias, const std::vector<long> &axes, OperandData data,
                                           std::vector<long> &normalised, std::int64_t &blockSize) {
  const auto given = [data](const Tensor &tensor) {
    return data == OperandData::checked ? tensor.hasData() : tensor.type != ElementType::invalid;
  };
  if (LogicalResult checked = norm::checkNormOperands(fout, fin); checked.failed())
    return checked;
  if (given(weight) || given(bias)) {
    for (const Tensor *parameter : {&weight, &bias})
      if (parameter->type != ElementType::invalid && parameter->rank >= 1 && parameter->rank != fin.rank)
        return LogicalResult::failure("weights or bias rank miss");
  }
  if (LogicalResult checked = norm::checkBlockOperands(fout, fin, axes, normalised, blockSize, data); checked.failed())
    return checked;
  // Only the first blockSize elements are read, whatever the shape.
  if (given(weight)) {
    if (LogicalResult checked = norm::checkParameter(weight, "weight", fin.type, blockSize, false, data);
        checked.failed())
      return checked;
    if (given(bias))
      if (LogicalResult checked = norm::checkParameter(bias, "bias", fin.type, blockSize, false, data);
          checked.failed())
        return checked;
  }
  return LogicalResult::success();
}

static LogicalResult layerNormApart(Tensor &fout, const Tensor &fin, const Tensor &weight, const Tensor &bias,
                                    const std::vector<long> &axes, float eps) {
  std::vector<long> normalised;
  std::int64_t blockSize = 0;
  if (LogicalResult checked =
          norm::checkLayerNormOperands(fout, fin, weight, bias, axes, OperandData::checked, normalised, blockSize);
      checked.failed())
    return checked;

  const norm::TrailingAxes arranged = norm::arrangeTrailing(fin.rank, normalised);
  if (!arranged.identity) {
    Tensor foutView = fout.permute(arranged.permutation);
    return LayerNorm(foutView, fin.permute(arranged.permutation), weight, bias, arranged.trailing, eps);
  }
  const std::int64_t kept = fin.rank - static_cast<std::int64_t>(normalised.size());
  if (checkedElementCount(fout) == 0)
    return LogicalResult::success();
  if (fout.type == ElementType::f32)
    LayerNormImpl<float>(fout, fin, weight, bias, kept, eps);
  else
    LayerNormImpl<half>(fout, fin, weight, bias, kept, eps);
  return LogicalResult::success();
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult layerNormNoAffineApart(Tensor &, const Tensor &, const std::vector<long> &, float);

LogicalResult LayerNormNoAffine(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps) {
  return callBesideOutputs<InputReading::elements>(&layerNormNoAffineApart, fout, fin, axes, eps);
}

static LogicalResult layerNormNoAffineApart(Tensor &fout, const Tensor &fin, const std::vector<long> &axes, float eps) {
  return LayerNorm(fout, fin, Tensor(), Tensor(), axes, eps);
}

} // namespace kxtl::native
