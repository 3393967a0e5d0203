// Softmax, LogSoftmax and SoftmaxTail: the axis brought last by exchanging it
// with the last one, then one row at a time in binary32 (an untraced f32
// Softmax over packed rows takes four rows together, to the same values).
#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <math.h>
#include <type_traits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "common/float_exponentials.h"
#include "common/tensor_helpers.h"
#include "kxtl/context.h"
#include "kxtl/element_count.h"
#include "kxtl/native/norm.h"
#include "kxtl/negative_extent.h"
#include "kxtl/operand_separation.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "norm/norm_frame.h"
#include "norm/softmax_checks.h"

namespace kxtl::native {

namespace {

enum class SoftmaxKind { softmax, logSoftmax, tail };

// The maths library's expf, called through a pointer the optimiser cannot
// see through. Called directly for errno alone, its value unused, the call
// is skipped wherever the compiler's own bounds of expf's range errors say
// it cannot set errno, and those bounds take overflow only: the underflows
// to 0, which the library reports through errno too, went unwarned.
float (*volatile const libraryExponential)(float) = ::expf;

// Warns once for each element of the row whose exponential sets errno.
template <typename T>
void warnRangeErrors(ude::ArrayRef<T> in, float m) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    errno = 0;
    static_cast<void>(libraryExponential(static_cast<float>(in[i]) - m));
    if (errno != 0)
      Context::get().warn("Softmax internal exp func call error");
  }
}

// The exponentials e_i = expf(x_i - m) of a row summed in index order from
// +0; with store, e_i is kept there too. The maths library's range errors
// are reported through errno, which it sets and never clears: one look
// after the row finds whether any element set it (each value is used, so
// each call is made), and only then is the row gone through again to warn
// once for each such element.

// A store may be the input row itself: its exponentials are kept a block
// at a time, after the block's input has been looked at for warnings.
template <typename T>
float sumOfExponentials(ude::ArrayRef<T> in, float m, float *store) {
  std::feclearexcept(FE_ALL_EXCEPT);
  errno = 0;
  float sum = 0.0f;
  if (store == nullptr) {
    for (std::size_t i = 0; i < in.size(); ++i)
      sum = sum + std::exp(static_cast<float>(in[i]) - m);
    if (errno != 0)
      warnRangeErrors(in, m);
    return sum;
  }
  constexpr std::size_t block = 64;
  float kept[block];
  for (std::size_t first = 0; first < in.size(); first += block) {
    const std::size_t count = std::min(block, in.size() - first);
    for (std::size_t i = 0; i < count; ++i) {
      kept[i] = std::exp(static_cast<float>(in[first + i]) - m);
      sum = sum + kept[i];
    }
    if (errno != 0) {
      warnRangeErrors(in.slice(first, count), m);
      errno = 0;
    }
    std::copy(kept, kept + count, store + first);
  }
  return sum;
}

// The largest element by ordered comparison, the first of equal ones: a NaN
// never replaces it, and a NaN first element stays. Eight lanes take the
// maxima of their elements independently (a chain of comparisons per lane,
// not one for the row); the lanes' maxima give the row's value, the first
// element of that value (the sign of a zero maximum: +0 and -0 compare
// equal) is then looked up.
template <typename T>
float rowMaximum(ude::ArrayRef<T> in) {
  const std::size_t n = in.size();
  float m = static_cast<float>(in[0]);
  constexpr std::size_t lanes = 8;
  if (std::isnan(m) || n < 2 * lanes) {
    for (std::size_t i = 1; i < n; ++i) {
      const float x = static_cast<float>(in[i]);
      m = x > m ? x : m;
    }
    return m;
  }
  float lane[lanes];
  for (std::size_t l = 0; l < lanes; ++l)
    lane[l] = m;
  std::size_t i = 0;
  for (; i + lanes <= n; i += lanes) {
    for (std::size_t l = 0; l < lanes; ++l) {
      const float x = static_cast<float>(in[i + l]);
      lane[l] = x > lane[l] ? x : lane[l];
    }
  }
  for (; i < n; ++i) {
    const float x = static_cast<float>(in[i]);
    lane[0] = x > lane[0] ? x : lane[0];
  }
  for (std::size_t l = 0; l < lanes; ++l)
    m = lane[l] > m ? lane[l] : m;
  if (m == 0.0f) {
    for (std::size_t k = 0; k < n; ++k)
      if (static_cast<float>(in[k]) == 0.0f)
        return static_cast<float>(in[k]);
  }
  return m;
}

void traceLine(SoftmaxKind kind, const std::string &coord, float m, float sum, float x, float out) {
  switch (kind) {
  case SoftmaxKind::softmax:
    spdlog::info("fout{} = exp(fin{} - {}) / {} // ({} - {}) / {} -> {}", coord, coord, m, sum, x, m, sum, out);
    return;
  case SoftmaxKind::logSoftmax:
    spdlog::info("fout{} = (fin{} - {}) - log({}) // ({} - {}) - log({}) -> {}", coord, coord, m, sum, x, m, sum, out);
    return;
  case SoftmaxKind::tail:
    spdlog::info("fout{} = fin{} / {} // {} / {} -> {}", coord, coord, sum, x, sum, out);
    return;
  }
}

template <SoftmaxKind Kind, typename T, bool Traced>
void SoftmaxRow(ude::ArrayRef<long> outer, ude::MutableArrayRef<T> out, ude::ArrayRef<T> in, const TraceRecord &trace) {
  const std::size_t n = out.size();
  if (n == 0)
    return;
  float m = 0.0f;
  float sum = 0.0f;
  // An untraced f32 softmax keeps each exponential in its output element
  // until the division; the others compute it again there (the same value):
  // a traced row prints x, which an output over fin's own row would have
  // replaced.
  constexpr bool keepsExponentials = Kind == SoftmaxKind::softmax && std::is_same_v<T, float> && !Traced;
  if constexpr (Kind == SoftmaxKind::tail) {
    for (std::size_t i = 0; i < n; ++i)
      sum = sum + static_cast<float>(in[i]);
  } else {
    m = rowMaximum(in);
    float *store = nullptr;
    if constexpr (keepsExponentials)
      store = out.data();
    sum = sumOfExponentials(in, m, store);
  }
  float logOfSum = 0.0f;
  if constexpr (Kind == SoftmaxKind::logSoftmax)
    logOfSum = std::log(std::fmax(sum, 1e-20f)); // a NaN sum gives the bound
  for (std::size_t k = 0; k < n; ++k) {
    const float x = static_cast<float>(in[k]);
    float value;
    if constexpr (keepsExponentials)
      value = out[k] / sum;
    else if constexpr (Kind == SoftmaxKind::softmax)
      value = std::exp(x - m) / sum;
    else if constexpr (Kind == SoftmaxKind::logSoftmax)
      value = (x - m) - logOfSum;
    else
      value = x / sum;
    out[k] = static_cast<T>(value);
    if constexpr (Traced) {
      const long index = static_cast<long>(k);
      if (matchesTracePoint(trace.point, outer, ude::ArrayRef<long>(index)))
        traceLine(Kind, formatCoord(outer, ude::ArrayRef<long>(index)), m, sum, x, static_cast<float>(out[k]));
    }
  }
}

constexpr std::size_t rowGroup = 4;

// Four rows of n of an untraced f32 Softmax over packed operands: the values
// and warnings of four SoftmaxRow calls (the warnings a run of the four rows
// at a time). The exponentials are computed a run at a time, and the four
// sums, each in its own index order, advance side by side instead of one add
// waiting for the one before.
void softmaxFourRows(float *out, const float *in, std::size_t n, const FloatExponentials &exponentials) {
  float m[rowGroup];
  for (std::size_t g = 0; g < rowGroup; ++g)
    m[g] = rowMaximum(ude::ArrayRef<float>(in + g * n, n));
  std::feclearexcept(FE_ALL_EXCEPT);
  errno = 0;
  float sum[rowGroup] = {0.0f, 0.0f, 0.0f, 0.0f};
  float x[FloatExponentials::runLength];
  for (std::size_t start = 0; start < n; start += FloatExponentials::runLength) {
    const std::size_t length = std::min(FloatExponentials::runLength, n - start);
    for (std::size_t g = 0; g < rowGroup; ++g) {
      const float *row = in + g * n + start;
      for (std::size_t j = 0; j < length; ++j)
        x[j] = row[j] - m[g];
      exponentials(x, out + g * n + start, length);
      // The run's arguments, kept apart from an output over fin itself.
      if (errno != 0) {
        warnRangeErrors(ude::ArrayRef<float>(x, length), 0.0f);
        errno = 0;
      }
    }
    const float *e0 = out + start;
    const float *e1 = e0 + n;
    const float *e2 = e1 + n;
    const float *e3 = e2 + n;
    float s0 = sum[0], s1 = sum[1], s2 = sum[2], s3 = sum[3];
    for (std::size_t j = 0; j < length; ++j) {
      s0 = s0 + e0[j];
      s1 = s1 + e1[j];
      s2 = s2 + e2[j];
      s3 = s3 + e3[j];
    }
    sum[0] = s0, sum[1] = s1, sum[2] = s2, sum[3] = s3;
  }
  for (std::size_t g = 0; g < rowGroup; ++g)
    for (std::size_t k = 0; k < n; ++k)
      out[g * n + k] = out[g * n + k] / sum[g];
}

// An untraced f32 Softmax over packed operands, fout fin itself or apart
// from it: four rows at a time, the rows left over one by one. False, doing
// nothing, for other layouts.
bool softmaxPackedRows(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  if (fout.rank < 1 || !fout.isContiguous() || !fin.isContiguous() || !fout.hasData() || !fin.hasData())
    return false;
  const auto n = static_cast<std::size_t>(fout.shape[fout.rank - 1]);
  const auto count = static_cast<std::size_t>(checkedElementCount(fout).value_or(0));
  if (n == 0 || count == 0)
    return false;
  float *const out = fout.getMutableData<float>().data();
  const float *const in = fin.getData<float>().data();
  if (!sameOrApart(out, in, count * sizeof(float)))
    return false;
  const FloatExponentials exponentials;
  const std::size_t rows = count / n;
  std::size_t r = 0;
  for (; r + rowGroup <= rows; r += rowGroup)
    softmaxFourRows(out + r * n, in + r * n, n, exponentials);
  for (; r < rows; ++r)
    SoftmaxRow<SoftmaxKind::softmax, float, false>({}, ude::MutableArrayRef<float>(out + r * n, n),
                                                    ude::ArrayRef<float>(in + r * n, n), trace);
  return true;
}

template <SoftmaxKind Kind, typename T>
void SoftmaxLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  if (trace.traced()) {
    norm::forEachRowPair<T, T>(fout, fin, [&](ude::ArrayRef<long> outer, auto out, auto in) {
      SoftmaxRow<Kind, T, true>(outer, out, in, trace);
    });
    return;
  }
  if constexpr (Kind == SoftmaxKind::softmax && std::is_same_v<T, float>) {
    if (softmaxPackedRows(fout, fin, trace))
      return;
  }
  norm::forEachRowPair<T, T>(fout, fin, [&](ude::ArrayRef<long> outer, auto out, auto in) {
    SoftmaxRow<Kind, T, false>(outer, out, in, trace);
  });
}

template <SoftmaxKind Kind>
void SoftmaxDispatch(Tensor &fout, const Tensor &fin) {
  const TraceRecord trace = TraceRecord::read();
  if (fout.type == ElementType::f32)
    SoftmaxLoop<Kind, float>(fout, fin, trace);
  else
    SoftmaxLoop<Kind, half>(fout, fin, trace);
}

template <SoftmaxKind Kind>
LogicalResult SoftmaxImpl(Tensor &fout, const Tensor &fin, long axis) {
  if (LogicalResult checked = checkSoftmaxOperands(fout, fin, axis, OperandData::checked); checked.failed())
    return checked;
  norm::normaliseAxis(axis, fout.rank);
  if (fout.rank > 0 && axis != fout.rank - 1) {
    // Only the axis and the last one trade places; the views share storage.
    const std::vector<long> permutation = norm::swapWithLast(fout.rank, axis);
    Tensor foutView = fout.permute(permutation);
    return SoftmaxImpl<Kind>(foutView, fin.permute(permutation), fout.rank - 1);
  }
  SoftmaxDispatch<Kind>(fout, fin);
  return LogicalResult::success();
}

} // namespace

LogicalResult checkSoftmaxOperands(const Tensor &fout, const Tensor &fin, long axis, OperandData data) {
  if (!haveCommonShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("type mismatch");
  if (LogicalResult checked = norm::normaliseAxis(axis, fout.rank); checked.failed())
    return checked;
  if (!norm::isF32OrF16(fout.type))
    return unknownElementType(fout.type);
  return norm::checkRowOperands(fout, fin, "shape mismatch", data);
}

LogicalResult checkSoftmaxSized(const char *name, const Tensor &sized, const Tensor &fin, long axis) {
  const LogicalResult checked = checkSoftmaxOperands(roomView(sized), roomView(fin), axis, OperandData::unchecked);
  if (checked.failed())
    return LogicalResult::failure(fmt::format("{} config error: {}", name, checked.message));
  return checked;
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxApart(Tensor &, const Tensor &, long);

LogicalResult Softmax(Tensor &fout, const Tensor &fin, long axis) {
  return callBesideOutputs<InputReading::elementsInPlace>(&softmaxApart, fout, fin, axis);
}

static LogicalResult softmaxApart(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::softmax>(fout, fin, axis);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult logSoftmaxApart(Tensor &, const Tensor &, long);

LogicalResult LogSoftmax(Tensor &fout, const Tensor &fin, long axis) {
  return callBesideOutputs<InputReading::elementsInPlace>(&logSoftmaxApart, fout, fin, axis);
}

static LogicalResult logSoftmaxApart(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::logSoftmax>(fout, fin, axis);
}

// The kernel over inputs apart from its outputs; the exported function
// gives it them as its record does.
static LogicalResult softmaxTailApart(Tensor &, const Tensor &, long);

LogicalResult SoftmaxTail(Tensor &fout, const Tensor &fin, long axis) {
  return callBesideOutputs<InputReading::elementsInPlace>(&softmaxTailApart, fout, fin, axis);
}

static LogicalResult softmaxTailApart(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::tail>(fout, fin, axis);
}

} // namespace kxtl::native
