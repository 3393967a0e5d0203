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

#include "kxtl/strides.h"
#include "kxtl/tensor.h"
#include "tarsk_f16_element.h"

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
  const Tensor &finView = ctx.finView;
  const Tensor &foutView = ctx.foutView;
  const long length = finView.shape[finView.rank - 1];
  // An empty tensor has no data pointer to step from.
  if (length <= 0)
    return;
  if (foutView.rank == 1) {
    const InT *in = finView.getRef<InT, 1, true>().data.data();
    OutT *out = foutView.getMutableRef<OutT, 1, true>().getMutableData();
    for (long i = 0; i < length; ++i) {
      const std::uint16_t result = tarskF16Evaluate<S, F, Traced>(element, tarskF16Narrow(in[i]), {}, 0, i);
      out[i] = tarskF16Widen<OutT>(result);
      if constexpr (Traced) {
        if (element.trace.matched)
          tarsk_f16::traceLine(fmt::format("fout{} = half({})", formatDims({i}), static_cast<unsigned>(result)));
      }
    }
    return;
  }
  const ude::ArrayRef<long> leading(foutView.shape, static_cast<std::size_t>(foutView.rank - 2));
  const std::vector<long> leadingStrides = getStrides(leading, 1);
  long blocks = 1;
  for (long extent : leading)
    blocks *= extent;
  for (long k = 0; k < blocks; ++k) {
    const std::vector<long> prefix = getCoord(k, leading, leadingStrides);
    const auto inBlock = finView.getRef<InT, 2, true>(prefix);
    const auto outBlock = foutView.getMutableRef<OutT, 2, true>(prefix);
    const long rows = inBlock.getDim(0);
    for (long r = 0; r < rows; ++r) {
      const InT *in = reinterpret_cast<const InT *>(reinterpret_cast<const char *>(inBlock.data.data()) +
                                                     r * inBlock.getStride(0));
      OutT *out = reinterpret_cast<OutT *>(reinterpret_cast<char *>(outBlock.getMutableData()) +
                                           r * outBlock.getStride(0));
      for (long c = 0; c < length; ++c) {
        const std::uint16_t result = tarskF16Evaluate<S, F, Traced>(element, tarskF16Narrow(in[c]), prefix, r, c);
        out[c] = tarskF16Widen<OutT>(result);
        if constexpr (Traced) {
          if (element.trace.matched)
            tarsk_f16::traceLine(fmt::format("fout{} = half({})", formatCoordOfIndex(prefix, {r}, {c}),
                                             static_cast<unsigned>(result)));
        }
      }
    }
  }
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
