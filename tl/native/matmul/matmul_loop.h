#pragma once
// The typed loops of MatMul: one template over the operands' and the
// output's element types, instanced for the 25 pairs over a few files.

#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "common/element_types.h"
#include "kxtl/element_count.h"
#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "kxtl/trace.h"

namespace kxtl::native {

// The element types MatMul and its loops take, in the dispatch's order.
using MatMulTypes = ElementTypes<ElementType::si8, ElementType::si16, ElementType::si32, ElementType::f32,
                                 ElementType::f16>;

// Computes every product matrix: out [batch..., M, N], lhs [batch..., M, K]
// and rhs [batch..., K, N] with dense innermost axes (batch axes may have
// stride 0); K is the contraction length. One output element is traced when
// the trace point names it.
template <ElementType In, ElementType Out>
void matMulLoop(const Tensor &out, const Tensor &lhs, const Tensor &rhs, long K, const std::vector<long> &tracePoint);

namespace matmul_detail {

template <typename T>
constexpr bool isFloat = std::is_same_v<T, float> || std::is_same_v<T, half>;

// A float product taken into an integer sum: truncated toward zero,
// saturating at the 32-bit limits, NaN giving 0.
inline std::int32_t truncateToInt32(float value) {
  if (value != value)
    return 0;
  if (value >= 2147483648.0f)
    return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f)
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// The product of two operand elements: f32 for float operands, the low 32
// bits of the sign-extended product for integer ones.
template <typename T>
auto product(T a, T b) {
  if constexpr (isFloat<T>) {
    return static_cast<float>(a) * static_cast<float>(b);
  } else {
    const auto wide = static_cast<std::uint32_t>(static_cast<std::int32_t>(a)) *
                      static_cast<std::uint32_t>(static_cast<std::int32_t>(b));
    return static_cast<std::int32_t>(wide);
  }
}

// The running element after one more product.
template <typename O, typename P>
O accumulate(O element, P product) {
  if constexpr (isFloat<O>) {
    const float sum = static_cast<float>(element) + static_cast<float>(product);
    return O(sum);
  } else {
    std::int32_t term;
    if constexpr (std::is_same_v<P, float>)
      term = truncateToInt32(product);
    else
      term = product;
    const std::uint32_t sum = static_cast<std::uint32_t>(static_cast<std::int32_t>(element)) +
                              static_cast<std::uint32_t>(term);
    return static_cast<O>(static_cast<std::make_unsigned_t<O>>(sum));
  }
}

// Trace values: floats as f32, integers as decimal.
template <typename T>
std::string traceValue(T value) {
  if constexpr (isFloat<T>)
    return fmt::format("{}", static_cast<float>(value));
  else
    return fmt::format("{}", static_cast<long>(value));
}

template <typename T>
T *elementAt(const Tensor &view, long row) {
  auto *base = static_cast<char *>(view.storage->data) + view.offset;
  return reinterpret_cast<T *>(base + row * view.strides[view.rank - 2]);
}

template <ElementType In, ElementType Out, bool Traced>
void matMulWalk(const Tensor &out, const Tensor &lhs, const Tensor &rhs, long K, const std::vector<long> &tracePoint) {
  using I = ElementOf<In>;
  using O = ElementOf<Out>;
  const long batchRank = out.rank - 2;
  const std::vector<long> batchShape(out.shape, out.shape + batchRank);
  const std::vector<long> batchStrides = getStrides(batchShape, 1);
  const long M = out.shape[out.rank - 2];
  const long N = out.shape[out.rank - 1];
  if (M <= 0 || N <= 0)
    return;
  const std::int64_t batchCount = outerWalkCount(out.getShape(), static_cast<std::size_t>(batchRank));
  for (std::int64_t b = 0; b < batchCount; ++b) {
    const std::vector<long> coord = getCoord(b, batchShape, batchStrides);
    const Tensor o = out.getSubTensor(coord);
    const Tensor l = lhs.getSubTensor(coord);
    const Tensor r = rhs.getSubTensor(coord);
    for (long row = 0; row < M; ++row) {
      O *orow = elementAt<O>(o, row);
      for (long c = 0; c < N; ++c)
        orow[c] = O();
    }
    if (K <= 0)
      continue;
    for (long row = 0; row < M; ++row) {
      O *orow = elementAt<O>(o, row);
      const I *lrow = elementAt<I>(l, row);
      for (long k = 0; k < K; ++k) {
        const I a = lrow[k];
        const I *rrow = elementAt<I>(r, k);
        for (long c = 0; c < N; ++c) {
          orow[c] = accumulate(orow[c], product(a, rrow[c]));
          if constexpr (Traced) {
            const long rc[2] = {row, c};
            if (matchesTracePoint(tracePoint, coord, rc)) {
              const long rk[2] = {row, k};
              const long kc[2] = {k, c};
              spdlog::info("fout[{}] = lhs[{}] * rhs[{}] // {} * {} -> {}",
                           formatCoordOfIndex(coord, {&row, 1}, {&c, 1}), formatCoordOfIndex(coord, {&rk[0], 1}, {&rk[1], 1}),
                           formatCoordOfIndex(coord, {&kc[0], 1}, {&kc[1], 1}), traceValue(a), traceValue(rrow[c]),
                           traceValue(orow[c]));
            }
          }
        }
      }
    }
  }
}

} // namespace matmul_detail

template <ElementType In, ElementType Out>
void matMulLoop(const Tensor &out, const Tensor &lhs, const Tensor &rhs, long K, const std::vector<long> &tracePoint) {
  if (tracePoint.empty())
    matmul_detail::matMulWalk<In, Out, false>(out, lhs, rhs, K, tracePoint);
  else
    matmul_detail::matMulWalk<In, Out, true>(out, lhs, rhs, K, tracePoint);
}

// The five instances of one output type.
#define KXTL_MATMUL_LOOPS_INTO(Out)                                                                                    \
  template void matMulLoop<ElementType::si8, Out>(const Tensor &, const Tensor &, const Tensor &, long,                \
                                                   const std::vector<long> &);                                         \
  template void matMulLoop<ElementType::si16, Out>(const Tensor &, const Tensor &, const Tensor &, long,               \
                                                    const std::vector<long> &);                                        \
  template void matMulLoop<ElementType::si32, Out>(const Tensor &, const Tensor &, const Tensor &, long,               \
                                                    const std::vector<long> &);                                        \
  template void matMulLoop<ElementType::f32, Out>(const Tensor &, const Tensor &, const Tensor &, long,                \
                                                   const std::vector<long> &);                                         \
  template void matMulLoop<ElementType::f16, Out>(const Tensor &, const Tensor &, const Tensor &, long,                \
                                                   const std::vector<long> &);

} // namespace kxtl::native
