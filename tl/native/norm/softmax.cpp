// Softmax, LogSoftmax and SoftmaxTail: the axis brought last by exchanging it
// with the last one, then one row at a time in binary32.
#include <cerrno>
#include <cfenv>
#include <cmath>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "common/binary_checks.h"
#include "kxtl/context.h"
#include "kxtl/native/norm.h"
#include "kxtl/shape_helpers.h"
#include "kxtl/trace.h"
#include "norm/norm_frame.h"

namespace kxtl::native {

namespace {

enum class SoftmaxKind { softmax, logSoftmax, tail };

// The exponentials e_i = expf(x_i - m) of a row summed in index order from
// +0; with store, e_i is kept there too. The maths library's range errors
// are reported through errno, which it sets and never clears: one look
// after the row finds whether any element set it, and only then is the row
// gone through again to warn once for each such element.
template <typename T>
float sumOfExponentials(ude::ArrayRef<T> in, float m, float *store) {
  std::feclearexcept(FE_ALL_EXCEPT);
  errno = 0;
  float sum = 0.0f;
  for (std::size_t i = 0; i < in.size(); ++i) {
    const float e = std::exp(static_cast<float>(in[i]) - m);
    if (store != nullptr)
      store[i] = e;
    sum = sum + e;
  }
  if (errno != 0) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      errno = 0;
      static_cast<void>(std::exp(static_cast<float>(in[i]) - m));
      if (errno != 0)
        Context::get().warn("Softmax internal exp func call error");
    }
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

template <SoftmaxKind Kind, typename T>
void SoftmaxLoop(Tensor &fout, const Tensor &fin, const TraceRecord &trace) {
  if (trace.traced())
    norm::forEachRowPair<T, T>(fout, fin, [&](ude::ArrayRef<long> outer, auto out, auto in) {
      SoftmaxRow<Kind, T, true>(outer, out, in, trace);
    });
  else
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
  if (!getCommonShape(fout, fin))
    return LogicalResult::failure("shape mismatch");
  if (fout.type != ElementType::invalid && fin.type != ElementType::invalid && fout.type != fin.type)
    return LogicalResult::failure("type mismatch");
  if (LogicalResult checked = norm::normaliseAxis(axis, fout.rank); checked.failed())
    return checked;
  if (!norm::isF32OrF16(fout.type))
    return unknownElementType(fout.type);
  if (LogicalResult checked = norm::checkRowOperands(fout, fin, "shape mismatch"); checked.failed())
    return checked;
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

LogicalResult Softmax(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::softmax>(fout, fin, axis);
}

LogicalResult LogSoftmax(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::logSoftmax>(fout, fin, axis);
}

LogicalResult SoftmaxTail(Tensor &fout, const Tensor &fin, long axis) {
  return SoftmaxImpl<SoftmaxKind::tail>(fout, fin, axis);
}

} // namespace kxtl::native
