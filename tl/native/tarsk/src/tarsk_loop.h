#pragma once
// The element loops of the integer Tarsk kernel: one template over the
// output and input code types, the symmetry family and the trace flag. The
// admitted type pairs are listed once, below; the dispatch and the two
// instantiation units take every loop from that list.

#include <tuple>

#include "common/element_types.h"
#include "tarsk_element.h"
#include "tarsk_walk.h"

namespace kxtl::native {

struct TarskLoopParams {
  const TarskElementCtx &element;
  const Tensor &foutView;
  const Tensor &finView;
};

template <ElementType Out, ElementType In>
struct TarskTypePair {
  static constexpr ElementType out = Out;
  static constexpr ElementType in = In;
};
using TarskTypePairs =
    std::tuple<TarskTypePair<ElementType::si8, ElementType::si8>, TarskTypePair<ElementType::si8, ElementType::si16>,
               TarskTypePair<ElementType::si16, ElementType::si8>, TarskTypePair<ElementType::si16, ElementType::si16>>;

template <typename OutT, typename InT, bool Symmetric, bool Traced>
void tarskLoop(const TarskLoopParams &params) {
  walkTarskElements<OutT, InT>(params.foutView, params.finView,
                               [&](OutT &out, const InT &in, ude::ArrayRef<long> prefix, long row, long column) {
                                 tarskEvaluate<OutT, InT, Symmetric, Traced>(params.element, out, in, prefix, row,
                                                                             column);
                               });
}

inline bool isTarskTypePair(ElementType out, ElementType in) {
  return std::apply([&](auto... pair) { return ((out == pair.out && in == pair.in) || ...); }, TarskTypePairs{});
}

// Runs the loop of the views' type pair in one symmetry family. The
// caller has admitted the pair.
template <bool Traced, bool Symmetric>
void runTarskLoops(const TarskLoopParams &params) {
  const ElementType out = params.foutView.type;
  const ElementType in = params.finView.type;
  std::apply(
      [&](auto... pair) {
        (
            [&] {
              using Pair = decltype(pair);
              if (out == Pair::out && in == Pair::in)
                tarskLoop<ElementOf<Pair::out>, ElementOf<Pair::in>, Symmetric, Traced>(params);
            }(),
            ...);
      },
      TarskTypePairs{});
}

// The traced loops of each family have a unit of their own: their step
// lines make them the heavy part.
extern template void runTarskLoops<false, false>(const TarskLoopParams &);
extern template void runTarskLoops<false, true>(const TarskLoopParams &);
extern template void runTarskLoops<true, false>(const TarskLoopParams &);
extern template void runTarskLoops<true, true>(const TarskLoopParams &);

// The loop of the views' type pair and the context's symmetry.
inline void runTarskLoops(const TarskLoopParams &params, bool traced) {
  const bool symmetric = params.element.symmetry != TarskSymmetry::ASYM;
  if (traced)
    symmetric ? runTarskLoops<true, true>(params) : runTarskLoops<true, false>(params);
  else
    symmetric ? runTarskLoops<false, true>(params) : runTarskLoops<false, false>(params);
}

} // namespace kxtl::native
