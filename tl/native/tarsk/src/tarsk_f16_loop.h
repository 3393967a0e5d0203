#pragma once
// The element loop of the half-precision Tarsk kernel: one template over
// the output and input types, the symmetry, the function and the trace
// flag. The admitted type pairs are listed once, below; the dispatch and
// the two instantiation units take every loop from that list.

#include <array>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>

#include "kxtl/tensor.h"
#include "tarsk_f16_element.h"
#include "tarsk_walk.h"

namespace kxtl::native {

// The views the loops work on: innermost dense, rank 1 or more, one shape.
struct TarskFltF16LoopCtx {
  const TarskFltF16ElementCtx &element;
  const Tensor &foutView;
  const Tensor &finView;
};

struct TarskFltF16Params {
  TarskSymmetry symmetry;
  TarskSpecialFunc function;
  TarskFltF16LoopCtx loop;
};

template <typename Out, typename In>
struct TarskF16TypePair {
  using OutT = Out;
  using InT = In;
};
using TarskF16TypePairs = std::tuple<TarskF16TypePair<float, float>, TarskF16TypePair<float, half>,
                                     TarskF16TypePair<half, float>, TarskF16TypePair<half, half>>;

template <typename T>
inline constexpr ElementType tarskF16ElementType = std::is_same_v<T, float> ? ElementType::f32 : ElementType::f16;

// An f32 input is narrowed by the IEEE conversion, ties to even; an f32
// output receives the exact IEEE widening (a NaN made quiet, payload kept).
template <typename T>
std::uint16_t tarskF16Narrow(const T &value) {
  if constexpr (std::is_same_v<T, float>)
    return half(value).bits;
  else
    return value.bits;
}
template <typename T>
T tarskF16Widen(std::uint16_t bits) {
  if constexpr (std::is_same_v<T, float>)
    return static_cast<float>(half::fromBits(bits));
  else
    return half::fromBits(bits);
}

template <typename OutT, typename InT, TarskSymmetry S, TarskSpecialFunc F, bool Traced>
void tarskF16Loop(const TarskFltF16LoopCtx &ctx) {
  const TarskFltF16ElementCtx &element = ctx.element;
  const bool wholeRow = ctx.foutView.rank == 1;
  walkTarskElements<OutT, InT>(
      ctx.foutView, ctx.finView, [&](OutT &out, const InT &in, ude::ArrayRef<long> prefix, long row, long column) {
        const std::uint16_t result = tarskF16Evaluate<S, F, Traced>(element, tarskF16Narrow(in), prefix, row, column);
        out = tarskF16Widen<OutT>(result);
        if constexpr (Traced) {
          if (element.trace.active)
            tarsk_f16::traceLine(fmt::format(
                "fout{} = half({})", wholeRow ? formatDims({column}) : formatCoordOfIndex(prefix, {row}, {column}),
                static_cast<unsigned>(result)));
        }
      });
}

// The nine loops of a type pair, indexed by symmetry * 3 + function.
template <typename OutT, typename InT, bool Traced, std::size_t... Index>
constexpr auto tarskF16LoopTable(std::index_sequence<Index...>) {
  return std::array<void (*)(const TarskFltF16LoopCtx &), sizeof...(Index)>{
      &tarskF16Loop<OutT, InT, static_cast<TarskSymmetry>(Index / 3), static_cast<TarskSpecialFunc>(Index % 3),
                    Traced>...};
}

inline bool isTarskF16TypePair(ElementType out, ElementType in) {
  return std::apply(
      [&](auto... pair) {
        return ((out == tarskF16ElementType<typename decltype(pair)::OutT> &&
                 in == tarskF16ElementType<typename decltype(pair)::InT>) ||
                ...);
      },
      TarskF16TypePairs{});
}

// Runs the loop of the views' type pair, symmetry and function. The caller
// has admitted the pair and the symmetry.
template <bool Traced>
void runTarskF16Loops(const TarskFltF16Params &params) {
  const ElementType out = params.loop.foutView.type;
  const ElementType in = params.loop.finView.type;
  const std::size_t index = static_cast<std::size_t>(params.symmetry) * 3 + static_cast<std::size_t>(params.function);
  std::apply(
      [&](auto... pair) {
        (
            [&] {
              using Pair = decltype(pair);
              if (out != tarskF16ElementType<typename Pair::OutT> || in != tarskF16ElementType<typename Pair::InT>)
                return;
              static constexpr auto table =
                  tarskF16LoopTable<typename Pair::OutT, typename Pair::InT, Traced>(std::make_index_sequence<9>{});
              table[index](params.loop);
            }(),
            ...);
      },
      TarskF16TypePairs{});
}

extern template void runTarskF16Loops<false>(const TarskFltF16Params &);
extern template void runTarskF16Loops<true>(const TarskFltF16Params &);

} // namespace kxtl::native
