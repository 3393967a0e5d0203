#pragma once
// The selection of the element scatter loops of one index type, for the
// units that compile them; the entry sees only its declaration.

#include "scatter/scatter_element_loop.h"

namespace kxtl::native::scatter {

template <ElementType I>
ElementScatterLoop selectScatterElementLoop(ElementType value, ScatterReduceMode mode) {
  ElementScatterLoop loop = nullptr;
  selectElementType(value, ElementValueTypes{}, [&](auto v) {
    constexpr ElementType V = decltype(v)::value;
    selectMode(mode, ReduceModes{}, [&](auto m) {
      if constexpr (admitsMode<V, decltype(m)::value>())
        loop = &ScatterElementLoop<I, V, decltype(m)::value>;
    });
  });
  return loop;
}

} // namespace kxtl::native::scatter
