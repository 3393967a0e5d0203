#pragma once
// The selection of the ND scatter walks of one index type, for the units
// that compile them; the entries see only its declaration.

#include "scatter/nd_scatter_walk.h"

namespace kxtl::native::scatter {

template <ElementType I>
NDScatterWalk selectNDScatterWalk(ElementType value, ScatterReduceMode mode, bool halfUpdates) {
  NDScatterWalk walk = nullptr;
  selectElementType(value, ElementValueTypes{}, [&](auto v) {
    constexpr ElementType V = decltype(v)::value;
    selectMode(mode, NDModes{}, [&](auto m) {
      constexpr ScatterReduceMode M = decltype(m)::value;
      if constexpr (V == ElementType::f32 && M == ScatterReduceMode::add)
        walk = halfUpdates ? &NDScatterRows<I, V, M, ElementType::f16> : &NDScatterRows<I, V, M, V>;
      else if constexpr (admitsMode<V, M>())
        walk = halfUpdates ? nullptr : &NDScatterRows<I, V, M, V>;
    });
  });
  return walk;
}

} // namespace kxtl::native::scatter
